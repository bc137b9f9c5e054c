"""Bad documents never take the printer application down: a truncated or
corrupt PWG or URF stream, a broken JPEG or PNG, a file that claims to be
PDF and isn't, PostScript that reads a file (refused by Ghostscript's
-dSAFER; the job's message names the refusal), an unsupported format and
absurd raster dimensions each end their job (refused at once, or aborted
with a job message), whatever reaches
the printer is still a well-formed PJL job, and the next job prints. No child
process or temporary file is left. Then a job cancelled in the middle of a
page: the printer gets the filter's termination block, the pages before it
and the end of the PJL job."""

import os
import random
import re
import struct
import time

from harness import (cancel_job, check, gs_raster, inspect, log, page_count, print_job, processes,
                     processing_job, run_test, wait_for, wait_job, wait_output, App, Failure, HANG)
from ipp_stream import StreamingPrintJob

ONE_PAGE_PS = """%!PS
/Helvetica findfont 60 scalefont setfont
0.8 0.2 0.1 setrgbcolor 80 300 400 300 rectfill
0 setgray 100 700 moveto (Next job) show showpage
"""

# The PWG page header's fields used here, as offsets after the sync word.
PWG_HEADER = {"HWResolution": 276, "Width": 372, "Height": 376, "BitsPerColor": 384,
              "BitsPerPixel": 388, "BytesPerLine": 392, "ColorSpace": 400, "NumColors": 420}


def set_fields(pwg, fields):
    data = bytearray(pwg)
    for name, value in fields.items():
        offset = 4 + PWG_HEADER[name]
        data[offset:offset + 4] = struct.pack(">I", value)
        if name == "HWResolution":
            data[offset + 4:offset + 8] = struct.pack(">I", value)
    return bytes(data)


def urf_fields(urf, width=None, height=None, bpp=None):
    # "UNIRAST\0", page count (4 bytes), then the 32-byte page header:
    # bpp, colour space, duplex, quality (1 byte each), 8 reserved bytes,
    # width, height, resolution, 8 reserved bytes.
    data = bytearray(urf)
    if bpp is not None:
        data[12] = bpp
    if width is not None:
        data[24:28] = struct.pack(">I", width)
    if height is not None:
        data[28:32] = struct.pack(">I", height)
    return bytes(data)


def make_bad_inputs(ctx):
    docs = ctx.path("docs")
    ps = os.path.join(docs, "two-pages.ps")
    with open(ps, "w") as f:
        f.write(ONE_PAGE_PS * 2)
    pwg = open(gs_raster(ctx, ps, "A4", os.path.join(docs, "good.pwg"), "pwgraster"), "rb").read()
    urf = open(gs_raster(ctx, ps, "A4", os.path.join(docs, "good.urf"), "urf"), "rb").read()
    ctx.run(["sh", "-c", "ppmmake rgb:20/80/c0 300 200 > '%s/p.ppm' && pnmtojpeg '%s/p.ppm' > '%s/good.jpg'"
             " && pnmtopng '%s/p.ppm' > '%s/good.png'" % ((docs,) * 5)])
    jpeg = open(os.path.join(docs, "good.jpg"), "rb").read()
    png = open(os.path.join(docs, "good.png"), "rb").read()
    rng = random.Random(12)
    garbage = bytes(rng.randrange(256) for _ in range(40000))
    idat = png.index(b"IDAT") + 8
    cases = [
        # name, document format, bytes
        ("pwg-truncated", "image/pwg-raster", pwg[:len(pwg) * 3 // 5]),
        ("pwg-bad-sync", "image/pwg-raster", b"RaS9" + pwg[4:]),
        ("pwg-garbage-lines", "image/pwg-raster", pwg[:4 + 1796] + garbage),
        ("pwg-16-bit", "image/pwg-raster", set_fields(pwg, {"BitsPerColor": 16, "BitsPerPixel": 48,
                                                            "BytesPerLine": 4958 * 6})),
        ("pwg-cmyk", "image/pwg-raster", set_fields(pwg, {"ColorSpace": 6, "NumColors": 4,
                                                          "BitsPerPixel": 32, "BytesPerLine": 4958 * 4})),
        ("pwg-300-dpi", "image/pwg-raster", set_fields(pwg, {"HWResolution": 300})),
        ("pwg-absurd-size", "image/pwg-raster", set_fields(pwg, {"Width": 1000000, "Height": 1000000,
                                                                 "BytesPerLine": 3000000})),
        ("pwg-zero-width", "image/pwg-raster", set_fields(pwg, {"Width": 0, "BytesPerLine": 0})),
        ("urf-truncated", "image/urf", urf[:len(urf) // 2]),
        ("urf-absurd-size", "image/urf", urf_fields(urf, width=0x7FFFFF, height=0x7FFFFF)),
        ("urf-bad-depth", "image/urf", urf_fields(urf, bpp=13)),
        ("jpeg-header-only", "image/jpeg", jpeg[:200]),
        ("jpeg-garbage", "image/jpeg", jpeg[:2] + garbage[:3000]),
        ("png-truncated", "image/png", png[:len(png) // 2]),
        ("png-bad-crc", "image/png", png[:idat] + bytes([png[idat] ^ 0xFF]) + png[idat + 1:]),
        ("pdf-not-pdf", "application/pdf", b"%PDF-1.7\nThis is a letter, not a PDF.\n" * 50),
        ("ps-not-ps", "application/postscript", b"%!PS\n" + garbage[:2000]),
        ("ps-reads-a-file", "application/postscript", b"%!PS\n(/etc/passwd) (r) file pop showpage\n"),
        ("text-unsupported", "text/plain", b"Plain text: not a format the printer takes.\n"),
        ("octet-stream-garbage", "application/octet-stream", garbage),
    ]
    paths = []
    for name, doc_format, data in cases:
        path = os.path.join(docs, name + ".bin")
        with open(path, "wb") as f:
            f.write(data)
        paths.append((name, doc_format, path))
    return ps, paths


# The cause that the message of an aborted job names, where the children
# said it: Ghostscript's -dSAFER refusal.
CAUSES = {"ps-reads-a-file": "Ghostscript could not render the document: /invalidfileaccess in --file--"}


def submit_bad(ctx, uri, name, doc_format, path):
    """Print-Job that may be refused: returns (job id or None, IPP status)."""
    test = ctx.path("ipp", name + ".test")
    with open(test, "w") as f:
        f.write("""{
  NAME "Print-Job %s"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format %s
  ATTR name job-name %s
  FILE "%s"
  STATUS successful-ok
  DISPLAY job-id
}
""" % (name, doc_format, name, path))
    deadline = time.monotonic() + HANG
    while True:
        code, out = ctx.run(["ipptool", "-T", "60", "-t", uri, test], check_status=False)
        if "server-error-busy" not in out or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    m = re.search(r"job-id \(integer\) = (\d+)", out)
    if code == 0 and m:
        return int(m.group(1)), "successful-ok"
    m = re.search(r"got ([a-z-]+)", out)
    check(m is not None, "Print-Job %s: no status in ipptool's output:\n%s" % (name, out))
    return None, m.group(1)


# Raster streams that end inside a page's lines. PAPPL reads PWG and URF
# straight from the client's connection and then waits for the rest of the
# page while the connection stays open, even after the request's body has
# ended; the app sees the end of the page only when the client goes. These
# cases stand for a client that died on the way: it sends what it has and
# drops the connection.
HANGS_UP = {"pwg-truncated", "pwg-garbage-lines"}


def submit_and_hang_up(ctx, app, uri, name, doc_format, path):
    """Sends the whole document, ends the request's body, and drops the
    connection once the app has started the job's first page: the job id."""
    stream = StreamingPrintJob(uri, name, doc_format)
    try:
        with open(path, "rb") as f:
            stream.send(f.read())
        stream.sock.sendall(b"0\r\n\r\n")
        job_id = wait_for("the job to be processing", lambda: processing_job(ctx, uri), HANG)
        started = re.compile(r"\[Job %d\] Page 1: " % job_id)
        wait_for("the app to start page 1", lambda: started.search(app.log_text()), HANG)
    finally:
        stream.abandon()
    return job_id


def next_job_prints(ctx, app, uri, device, ps, number):
    name = "next-after-%02d" % number
    job_id = print_job(ctx, uri, ps, "application/postscript", name)
    result = wait_job(ctx, uri, job_id)
    check(result["state"] == "completed", "the job after a bad one ended %s: %s%s" %
          (result["state"], result.get("job-state-message"), app.log_tail()))
    report = inspect(ctx, wait_output(device, name))
    check(page_count(report) == 2, "the job after a bad one has not 2 pages")


def filter_reads_page(app, page):
    """Whether the job's rasterfilter has read the pages before this one
    whole and the first lines of this one: it keeps each page in
    /tmp/ec_tmppage_PID_N, made once the page's first band has arrived."""
    table = processes()
    for pid in app.children():
        argv = table.get(pid, ("",))[0].split()
        if argv and os.path.basename(argv[0]) == "rasterfilter" and \
                os.path.exists("/tmp/ec_tmppage_%d_%d" % (pid, page)):
            return True
    return False


def cancel_mid_page(ctx, app, uri, device):
    """A streamed PWG job whose second page stops arriving half way; the job
    is cancelled while the app waits inside that page."""
    ps = ctx.path("docs", "cancel.ps")
    with open(ps, "w") as f:
        f.write(ONE_PAGE_PS * 3)
    pwg_path = gs_raster(ctx, ps, "A4", ctx.path("docs", "cancel.pwg"), "pwgraster")
    pwg = open(pwg_path, "rb").read()
    # The second page header: the next "PwgRaster" text after the first.
    second = pwg.index(b"PwgRaster", 10)
    cut = second + 1796 + (len(pwg) - second) // 6
    stream = StreamingPrintJob(uri, "cancel-mid-page", "image/pwg-raster")
    stream.send(pwg[:cut])

    job_id = wait_for("the streamed job to be processing", lambda: processing_job(ctx, uri), HANG)
    # The filter gets the first page and part of the second. It sends a page
    # on once the next one has been read whole, so the first page is still
    # held when the cancel comes, once the filter is inside the second page.
    output = wait_output(device, "cancel-mid-page")
    started = re.compile(r"\[Job %d\] Page 2: " % job_id)
    wait_for("the app to start page 2", lambda: started.search(app.log_text()), HANG)
    wait_for("the filter to read into page 2", lambda: filter_reads_page(app, 2), HANG)
    files = [os.path.join(root, n) for root, _d, names in os.walk(app.spool) for n in names]
    files += [os.path.join(root, n) for root, _d, names in os.walk(app.tmp) for n in names]
    loose = [p for p in files if os.stat(p).st_mode & 0o077]
    check(not loose, "job files readable by others while a job runs: %s" % loose)
    cancel_job(ctx, uri, job_id)
    result = wait_job(ctx, uri, job_id)
    stream.abandon()
    check(result["state"] == "canceled", "the cancelled job ended %s: %s" %
          (result["state"], result.get("job-state-message")))
    report = inspect(ctx, output)
    # The filter ends a page being read on SIGTERM with its termination
    # block, then sends the whole first page it held.
    check("Termination block" in report and "the job was cancelled" in report,
          "the cancelled job's device file shows no termination block:\n" + report)
    check(page_count(report) == 1, "the cancelled job should hold page 1 whole:\n" + report)
    with open(output, "rb") as f:
        check(f.read().endswith(b"\x1b%-12345X\n"), "the cancelled job does not end the PJL job")
    log("ok cancel: job %d canceled inside page 2; termination block, page 1, PJL trailer" % job_id)


def main(ctx):
    app = App(ctx).start()
    device = ctx.path("device")
    uri = app.add_printer("lx6000", device)
    ps, cases = make_bad_inputs(ctx)
    failures = []
    only = {int(n) for n in os.environ.get("APP_TEST_CASES", "").split(",") if n.strip()}
    for number, (name, doc_format, path) in enumerate(cases, 1):
        if only and number not in only:
            continue
        try:
            if name in HANGS_UP:
                job_id, status = submit_and_hang_up(ctx, app, uri, name, doc_format, path), None
            else:
                job_id, status = submit_bad(ctx, uri, name, doc_format, path)
            if job_id is None:
                # Refused at once (an unsupported or unrecognisable format).
                check(status.startswith("client-error"), "%s refused with %s" % (name, status))
                outcome = "refused: " + status
            else:
                result = wait_job(ctx, uri, job_id)
                message = result.get("job-state-message", "")
                check(result["state"] == "aborted", "%s ended %s (%s)" % (name, result["state"], message))
                check(message and message != "Job aborted.",
                      "%s aborted without a message of its own: '%s'" % (name, message))
                check(CAUSES.get(name, "") in message,
                      "%s: the message '%s' does not name the cause '%s'" % (name, message, CAUSES.get(name)))
                outcome = "aborted: " + message
                # Whatever reached the printer must still be a whole PJL job.
                printed = [os.path.join(device, n) for n in os.listdir(device)
                           if n.startswith(name + ".")]
                for output in printed:
                    if os.path.getsize(output) > 0:
                        inspect(ctx, output)
            check(app.proc.running(), "the server ended after %s%s" % (name, app.log_tail()))
            app.assert_idle()
            next_job_prints(ctx, app, uri, device, ps, number)
            app.assert_idle()
            log("ok %-22s %s" % (name, outcome))
        except Failure as failure:
            log("FAILED %s: %s" % (name, failure))
            failures.append(name)
            # The next cases need a server that is not stuck in this one.
            log("starting the server again for the next cases")
            app.restart()
    try:
        cancel_mid_page(ctx, app, uri, device)
        app.assert_idle()
    except Failure as failure:
        log("FAILED cancel in the middle of a page: %s" % failure)
        failures.append("cancel-mid-page")
    app.stop()
    check(not failures, "%d cases failed: %s" % (len(failures), ", ".join(failures)))


if __name__ == "__main__":
    run_test(main)
