"""The limits of one job (server options): a PostScript loop that never ends
and one that draws pages for ever, a raster stream with more pages than the
limit, and a small PNG that declares 16384 x 16384 RGBA each end aborted with
a message naming the limit; within the page limit the pages print. The next
job prints, and the server keeps its memory."""

import os
import struct
import zlib

from harness import (check, gs_raster, inspect, log, page_count, print_job, run_test, wait_job,
                     wait_output, App)

PAGE = "0 0 1 setrgbcolor 100 100 200 200 rectfill showpage\n"
NEVER_ENDS = "%!PS\n{} loop\n"
PAGES_FOR_EVER = "%!PS\n{ 0 0 1 setrgbcolor 100 100 200 200 rectfill showpage } loop\n"
PAGE_LIMIT = 3
TIME_LIMIT = 5


def png_declaring(width, height):
    """A PNG whose header declares width x height RGBA, with one tiny IDAT."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 4096)) +
            chunk(b"IEND", b""))


def server_memory_kb(app):
    with open("/proc/%d/status" % app.proc.popen.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_cases(ctx, app, device, cases, failures):
    uri = "ipp://localhost:%d/ipp/print/lx6000" % app.port
    for name, doc_format, path, limit, pages in cases:
        try:
            job_id = print_job(ctx, uri, path, doc_format, name)
            result = wait_job(ctx, uri, job_id)
            message = result.get("job-state-message", "")
            check(result["state"] == "aborted", "%s ended %s: %s" % (name, result["state"], message))
            check(limit in message, "%s: the message '%s' does not name '%s'" % (name, message, limit))
            if pages is not None:
                printed = [n for n in os.listdir(device) if n.startswith(name + ".")]
                check(len(printed) == 1, "%s: device files %s" % (name, printed))
                count = page_count(inspect(ctx, os.path.join(device, printed[0])))
                check(count == pages, "%s printed %d pages, not %d" % (name, count, pages))
            app.assert_idle()
            log("ok %-16s aborted: %s" % (name, message))
        except Exception as failure:  # go on with the other cases, fail at the end
            log("FAILED %s: %s" % (name, failure))
            failures.append(name)


def main(ctx):
    docs = ctx.path("docs")
    os.makedirs(docs, exist_ok=True)

    def write(name, data):
        path = os.path.join(docs, name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    five_pages = write("five.ps", "%!PS\n" + PAGE * 5)
    five_pdf = five_pages.replace(".ps", ".pdf")
    ctx.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + five_pdf,
             five_pages])
    five_pwg = gs_raster(ctx, five_pages, "A4", os.path.join(docs, "five.pwg"), "pwgraster")
    failures = []

    # The time limit, on a server of its own without a page limit, so that
    # nothing but the time can end the job.
    device = ctx.path("device-timed")
    app = App(ctx, name="timed", options=("job-time-limit=%d" % TIME_LIMIT, "job-page-limit=0")).start()
    app.add_printer("lx6000", device)
    run_cases(ctx, app, device, [("never-ends", "application/postscript", write("never.ps", NEVER_ENDS),
                                  "limit of %d seconds (job-time-limit)" % TIME_LIMIT, None)], failures)
    app.stop()

    # The page limit (the default time limit), and the default picture limit.
    device = ctx.path("device")
    app = App(ctx, options=("job-page-limit=%d" % PAGE_LIMIT,)).start()
    uri = app.add_printer("lx6000", device)
    page_limit = "limit of %d (job-page-limit)" % PAGE_LIMIT
    run_cases(ctx, app, device, [
        # name, document format, file, the message's limit, pages printed (None: not checked)
        ("pages-for-ever", "application/postscript", write("forever.ps", PAGES_FOR_EVER), page_limit, PAGE_LIMIT),
        ("five-pages-pdf", "application/pdf", five_pdf, page_limit, PAGE_LIMIT),
        ("five-pages-pwg", "image/pwg-raster", five_pwg, page_limit, None),
        ("png-16384-rgba", "image/png", write("huge.png", png_declaring(16384, 16384)),
         "16384x16384 pixels is larger than the server's limit of 64 megapixels (picture-limit)", None),
    ], failures)

    # The server is well and took no picture's worth of memory.
    job_id = print_job(ctx, uri, write("one.ps", "%!PS\n" + PAGE), "application/postscript", "after")
    result = wait_job(ctx, uri, job_id)
    check(result["state"] == "completed", "the job after the limits ended %s" % result["state"])
    check(page_count(inspect(ctx, wait_output(device, "after"))) == 1, "the job after the limits")
    peak = server_memory_kb(app)
    check(peak < 600 * 1024, "the server's memory peaked at %d MB" % (peak // 1024))
    log("ok the next job prints; the server's memory peaked at %d MB" % (peak // 1024))
    app.stop()
    check(not failures, "%d cases failed: %s" % (len(failures), ", ".join(failures)))


if __name__ == "__main__":
    run_test(main)
