"""Eight clients submit at the same moment, each its own document, format,
paper, colour mode and user; every job must complete and print exactly its
own pages with its own choices (nothing of another job leaks in)."""

import os
import threading

from harness import (PAPERS, check, compare_pages, decode_raster, gs_raster, inspect, log,
                     page_count, pjl_lines, print_job, render, run_test, wait_job, wait_output,
                     App, GS)

PAGE_PS = """%%!PS
/Helvetica-Bold findfont 200 scalefont setfont
%s setrgbcolor 60 120 480 560 rectfill
0 setgray 180 330 moveto (%d) show
0 0 1 setrgbcolor 6 setlinewidth 60 760 moveto 540 %d lineto stroke
showpage
"""

# client: format, paper, colour mode
CLIENTS = [
    ("pdf", "A4", "color"), ("ps", "Letter", "monochrome"), ("pwg", "A4", "color"),
    ("urf", "Letter", "color"), ("png", "A4", "color"), ("pdf", "Letter", "monochrome"),
    ("ps", "A4", "color"), ("pwg", "Letter", "monochrome"),
]
MIME = {"pdf": "application/pdf", "ps": "application/postscript", "pwg": "image/pwg-raster",
        "urf": "image/urf", "png": "image/png"}


def make_case(ctx, number, fmt, paper):
    """(document, reference, compare options) of one client."""
    colour = "%.2f %.2f %.2f" % ((number * 0.13) % 1, (0.9 - number * 0.1) % 1, (number * 0.31) % 1)
    ps = ctx.path("docs", "client-%d.ps" % number)
    with open(ps, "w") as f:
        f.write(PAGE_PS % (colour, number, 500 + 30 * number))
    width, height = PAPERS[paper]["raster"]
    options = ["--size", "%dx%d" % (width, height)]
    if fmt == "pdf":
        doc = ctx.path("docs", "client-%d.pdf" % number)
        ctx.run(GS + ["-sDEVICE=pdfwrite", "-sPAPERSIZE=" + PAPERS[paper]["gs"],
                      "-sOutputFile=" + doc, ps])
        return doc, render(ctx, doc, paper, ctx.path("refs", "client-%d.ppm" % number)), options
    if fmt == "ps":
        return ps, render(ctx, ps, paper, ctx.path("refs", "client-%d.ppm" % number)), options
    if fmt in ("pwg", "urf"):
        doc = gs_raster(ctx, ps, paper, ctx.path("docs", "client-%d.%s" % (number, fmt)),
                        "pwgraster" if fmt == "pwg" else "urf")
        return doc, decode_raster(ctx, doc, ctx.path("refs", "client-%d.pnm" % number)), options
    # A PNG of the rendering at 100 dpi, printed to fit the printable area.
    small = ctx.path("docs", "client-%d.ppm" % number)
    ctx.run(GS + ["-sDEVICE=ppmraw", "-r100", "-sPAPERSIZE=" + PAPERS[paper]["gs"],
                  "-sOutputFile=" + small, ps])
    doc = ctx.path("docs", "client-%d.png" % number)
    ctx.run(["sh", "-c", "pnmtopng '%s' > '%s'" % (small, doc)])
    return doc, None, options


def main(ctx):
    app = App(ctx).start()
    device = ctx.path("device")
    uri = app.add_printer("lx6000", device)
    cases = [make_case(ctx, n, fmt, paper) for n, (fmt, paper, _c) in enumerate(CLIENTS, 1)]
    results, errors = {}, {}

    def client(number):
        fmt, paper, colour = CLIENTS[number - 1]
        try:
            job_id = print_job(ctx, uri, cases[number - 1][0], MIME[fmt], "client-%d" % number,
                               [("keyword", "media", PAPERS[paper]["ipp"]),
                                ("keyword", "print-color-mode", colour)],
                               user="user%d" % number)
            results[number] = wait_job(ctx, uri, job_id, timeout=600)
        except Exception as failure:  # reported below, with the other clients'
            errors[number] = str(failure)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(1, len(CLIENTS) + 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=700)
    check(not any(t.is_alive() for t in threads), "a client did not end")
    check(not errors, "clients failed: %s" % errors)
    log("all %d jobs ended after %.0f s" % (len(CLIENTS), ctx.elapsed()))
    app.assert_idle()

    for number, (fmt, paper, colour) in enumerate(CLIENTS, 1):
        name = "client-%d" % number
        result = results[number]
        check(result["state"] == "completed", "%s ended %s: %s" %
              (name, result["state"], result.get("job-state-message")))
        output = wait_output(device, name)
        report = inspect(ctx, output)
        lines = pjl_lines(report)
        for line in ('@PJL SET USERNAME="user%d"' % number, '@PJL SET JOBNAME="%s"' % name,
                     "@PJL SET PAPER=" + PAPERS[paper]["pjl"],
                     "@PJL SET RENDERMODE=" + ("GRAYSCALE" if colour == "monochrome" else "COLOR")):
            check(line in lines, "%s: no PJL line %s in %s" % (name, line, lines))
        check(page_count(report) == 1, "%s: not one page" % name)
        document, reference, options = cases[number - 1]
        if reference:
            if colour == "monochrome":
                options = options + ["--gray"]
            compare_pages(ctx, output, reference, options)
        log("ok %s (%s, %s, %s): its own page and choices" % (name, fmt, paper, colour))
        ctx.large_files.append(output)
    app.stop()


if __name__ == "__main__":
    run_test(main)
