"""Jobs through the printer application, sent with ipptool: every document
format, both papers, colour and grey, one- and two-sided, collated and
uncollated copies. Each device file is validated by the project's strict
reader, its PJL header must show the job's choices, and its pages, decoded
with libcups, must equal the input's own rendering.

The full product of the choices (6 formats x 2 papers x 2 colour modes x 3
sides x 3 copy settings, 216 jobs) is too slow at 600 dpi; the table covers
every pair of choices (18 jobs), and the raster rows also vary the client's
colour space (sRGB and sGray). The documents have two pages; the last rows
take a three-page one for two-sided collated copies, where each copy starts
on a new sheet (a blank back after its last page). Every job must report
the sides it printed, copies included, as job-impressions-completed.
"""

import os

from harness import (PAPERS, check, compare_pages, inspect, log, page_count, pjl_lines,
                     print_job, run_test, wait_job, wait_output, App)
from documents import Documents

FORMATS = {"pwg": "image/pwg-raster", "urf": "image/urf", "jpeg": "image/jpeg",
           "png": "image/png", "pdf": "application/pdf", "ps": "application/postscript"}
SIDES = {"one": "one-sided", "long": "two-sided-long-edge", "short": "two-sided-short-edge"}
COPIES = {"1": (1, None), "2u": (2, "separate-documents-uncollated-copies"),
          "2c": (2, "separate-documents-collated-copies")}

# format, paper, colour mode, sides, copies, client raster/picture in grey,
# pages of the document
CASES = [
    ("pwg", "A4", "color", "one", "1", False, 2),
    ("pwg", "Letter", "color", "long", "2u", False, 2),
    ("pwg", "A4", "monochrome", "short", "2c", True, 2),
    ("urf", "A4", "monochrome", "long", "1", False, 2),
    ("urf", "Letter", "monochrome", "short", "2u", True, 2),
    ("urf", "Letter", "color", "one", "2c", True, 2),
    ("jpeg", "A4", "color", "short", "1", False, 2),
    ("jpeg", "A4", "monochrome", "one", "2u", True, 2),
    ("jpeg", "Letter", "monochrome", "long", "2c", False, 2),
    ("png", "Letter", "monochrome", "one", "1", True, 2),
    ("png", "A4", "color", "long", "2u", False, 2),
    ("png", "Letter", "color", "short", "2c", False, 2),
    ("pdf", "Letter", "color", "long", "1", False, 2),
    ("pdf", "A4", "monochrome", "short", "2u", False, 2),
    ("pdf", "A4", "color", "one", "2c", False, 2),
    ("ps", "Letter", "monochrome", "short", "1", False, 2),
    ("ps", "Letter", "color", "one", "2u", False, 2),
    ("ps", "A4", "monochrome", "long", "2c", False, 2),
    ("pdf", "Letter", "monochrome", "long", "2c", False, 3),
    ("pwg", "A4", "color", "short", "2c", False, 3),
]


def comparison(docs, fmt, paper, colour, sides, copies, grey_input, pages):
    """(document, reference, page_compare options) of one case."""
    count, handling = COPIES[copies]
    options = ["--copies", str(count)]
    if handling and "uncollated" not in handling:
        options.append("--collate")
        if sides != "one":
            options.append("--new-sheet")
    if sides == "long":
        options.append("--duplex-long")
    if colour == "monochrome":
        options.append("--gray")
    width, height = PAPERS[paper]["raster"]
    options += ["--size", "%dx%d" % (width, height)]
    if fmt in ("pwg", "urf"):
        # The client's raster lands at the top left corner; what is over the
        # model's size is cut off, what is missing is white.
        document, reference = docs.raster(fmt, paper, grey_input, pages)
    elif fmt in ("jpeg", "png"):
        document, reference = docs.picture(fmt, paper, grey_input)
        # Scaling a picture to the page resamples it: a printed pixel may come
        # from a source pixel next to the one the reference scaler took.
        options += ["--window", "2"]
        if fmt == "jpeg":
            # PAPPL decodes and scales JPEG pictures with smoothing of its
            # own (and darkens the last few columns); the reference is
            # libjpeg's plain decoding.
            options += ["--tolerance", "32", "--max-bad", "0.01"]
        elif colour == "monochrome" and not grey_input:
            # PAPPL turns a colour picture grey with weights of its own
            # before the app sees it; they differ from the printer's by a few
            # levels.
            options += ["--tolerance", "8"]
    else:
        document = (docs.pdf if fmt == "pdf" else docs.ps)[pages]
        reference = docs.rendering(fmt, paper, pages)
    return document, reference, options


def expected_pjl(name, paper, colour, sides):
    lines = ['@PJL SET USERNAME="tester"', '@PJL SET JOBNAME="%s"' % name,
             '@PJL JOB NAME="%s"' % name, "@PJL SET PAPER=" + PAPERS[paper]["pjl"],
             "@PJL SET DUPLEX=" + ("OFF" if sides == "one" else "ON"), "@PJL SET HOLD=OFF"]
    if colour == "monochrome":
        lines += ["@PJL SET RENDERMODE=GRAYSCALE", "@PJL SET COLORADAPT=OFF"]
    else:
        lines += ["@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=OFF"]
    return lines


def main(ctx):
    app = App(ctx).start()
    device = ctx.path("device")
    uri = app.add_printer("lx6000", device)
    docs = Documents(ctx)
    failures = []
    # APP_TEST_CASES=3,7 runs only those rows (when looking into a failure).
    only = {int(n) for n in os.environ.get("APP_TEST_CASES", "").split(",") if n.strip()}
    for number, case in enumerate(CASES, 1):
        if only and number not in only:
            continue
        fmt, paper, colour, sides, copies, grey_input, pages = case
        name = "table-%02d-%s-%s-%s-%s-%s%s%s" % (number, fmt, paper, colour, sides, copies,
                                                  "-grey" if grey_input else "",
                                                  "-%dpages" % pages if pages != 2 else "")
        try:
            document, reference, options = comparison(docs, *case)
            count, handling = COPIES[copies]
            attrs = [("keyword", "media", PAPERS[paper]["ipp"]),
                     ("keyword", "print-color-mode", colour),
                     ("keyword", "sides", SIDES[sides]),
                     ("integer", "copies", count)]
            if handling:
                attrs.append(("keyword", "multiple-document-handling", handling))
            job_id = print_job(ctx, uri, document, FORMATS[fmt], name, attrs)
            result = wait_job(ctx, uri, job_id)
            check(result["state"] == "completed", "job %d ended %s: %s" %
                  (job_id, result["state"], result.get("job-state-message", "")))
            output = wait_output(device, name)
            report = inspect(ctx, output)
            lines = pjl_lines(report)
            for line in expected_pjl(name, paper, colour, sides):
                check(line in lines, "no PJL line %s in %s" % (line, lines))
            compare_pages(ctx, output, reference, options)
            # The document's pages times the copies; a blank back between
            # collated copies is no impression. Pictures are one page.
            impressions = (1 if fmt in ("jpeg", "png") else pages) * count
            check(result.get("job-impressions-completed") == str(impressions),
                  "job %d: job-impressions-completed %s, not %d" %
                  (job_id, result.get("job-impressions-completed"), impressions))
            log("ok %2d %-48s %d sides  (%.0f s)" % (number, name, page_count(report), ctx.elapsed()))
            ctx.large_files.append(output)
            app.assert_idle()
        except Exception as failure:  # go on with the other cases, fail at the end
            log("FAILED %2d %s: %s" % (number, name, failure))
            failures.append(name)
    app.stop()
    check(not failures, "%d cases failed: %s" % (len(failures), ", ".join(failures)))


if __name__ == "__main__":
    run_test(main)
