"""CUPS as a real client: a private cupsd with IPP Everywhere queues made by
`lpadmin -m everywhere` from the printer application's own attributes. A PDF
printed with `lp` arrives as PDF while the app lists PDF (copies as an
attribute); with the app started with offer-pdf=no (a queue made again with
`lpadmin -m everywhere`), CUPS renders it itself and sends Apple raster (URF),
making the copies itself. The pages of both are checked against the document's own
rendering."""

import csv
import grp
import os
import re
import shutil

from harness import (GS, HANG, check, compare_pages, inspect, log, page_count, pjl_lines,
                     printer_attributes, render, run_test, wait_for, wait_job, wait_output, App,
                     Failure, Proc, SKIP)

CUPS_PORT = 8632
# CUPS' client programs: Debian's cups-client conflicts with LPRng (both ship
# lp and lpstat), so scripts/install-deps.sh unpacks it here.
CUPS_CLIENT_DIR = "/usr/local/lib/ostrel-test/cups-client"
DOC_PS = r"""%!PS
/Helvetica-Bold findfont 72 scalefont setfont
1 1 2 {
  /n exch def
  0.1 n 0.3 mul 0.8 setrgbcolor 60 300 470 300 rectfill
  0 setgray 80 700 moveto (CUPS page ) show n 1 string cvs show
  0.9 0.3 0.1 setrgbcolor newpath 200 150 80 0 360 arc fill
  showpage
} for
"""


def start_cupsd(ctx):
    """A cupsd of the test's own, on a private port, in the foreground."""
    root = ctx.path("cups")
    etc = os.path.join(root, "etc")
    os.makedirs(os.path.join(etc, "ppd"))
    lp = grp.getgrnam("lp").gr_gid
    for sub in ("spool", "spool/tmp", "cache", "state"):
        path = os.path.join(root, sub)
        os.makedirs(path, exist_ok=True)
        # cupsd refuses these unless they are root:lp and 770.
        os.chown(path, 0, lp)
        os.chmod(path, 0o770)
    logs = ctx.path("logs")
    with open(os.path.join(etc, "cups-files.conf"), "w") as f:
        f.write("""ServerRoot %(etc)s
RequestRoot %(root)s/spool
TempDir %(root)s/spool/tmp
CacheDir %(root)s/cache
StateDir %(root)s/state
ErrorLog %(logs)s/cupsd-error.log
AccessLog %(logs)s/cupsd-access.log
PageLog %(logs)s/cupsd-page.log
SystemGroup root
""" % {"etc": etc, "root": root, "logs": logs})
    with open(os.path.join(etc, "cupsd.conf"), "w") as f:
        f.write("""Listen 127.0.0.1:%d
LogLevel debug
Browsing Off
BrowseLocalProtocols none
WebInterface No
DefaultEncryption Never
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
""" % CUPS_PORT)
    # Only the error log is kept; the access and page logs are not needed.
    os.chmod(logs, 0o777)
    proc = Proc(ctx, "cupsd", ["cupsd", "-f", "-c", os.path.join(etc, "cupsd.conf"),
                               "-s", os.path.join(etc, "cups-files.conf")])
    path = "%s/usr/bin:%s/usr/sbin:%s" % (CUPS_CLIENT_DIR, CUPS_CLIENT_DIR, ctx.env["PATH"])
    env = dict(ctx.env, CUPS_SERVER="localhost:%d" % CUPS_PORT, PATH=path)

    def answers():
        check(proc.running(), "cupsd ended at start:\n%s%s" % (proc.output()[-3000:], error_log(ctx)))
        # lpstat exits 0 either way; only its words tell.
        status, out = ctx.run(["lpstat", "-r"], env=env, check_status=False)[:2]
        return status == 0 and "scheduler is running" in out
    wait_for("cupsd on port %d" % CUPS_PORT, answers, HANG)
    return proc, env


def error_log(ctx, lines=60):
    try:
        with open(ctx.path("logs", "cupsd-error.log"), errors="replace") as f:
            return "\n--- cupsd error log (end) ---\n" + "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def wait_cups_job(ctx, env, job, timeout=HANG):
    """Waits until CUPS has sent the job on (it leaves the not-completed list)."""
    def done():
        out = ctx.run(["lpstat", "-W", "not-completed", "-o"], env=env, check_status=False)[1]
        return job not in out
    try:
        wait_for("CUPS job %s" % job, done, timeout, interval=0.5)
    except Failure as failure:
        raise Failure("%s%s" % (failure, error_log(ctx)))
    out = ctx.run(["lpstat", "-W", "completed", "-o"], env=env, check_status=False)[1]
    check(job in out, "CUPS job %s did not complete:%s" % (job, error_log(ctx)))


def app_job_id(ctx, uri, job_name):
    """The id of the app's job of this name (CUPS sends the job's title as
    its job-name), or None while the app has none."""
    test = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "get-jobs.test")
    # One line per job: its id and name, as CSV.
    out = ctx.run(["ipptool", "-T", str(HANG), "-c", uri, test])[1]
    for row in csv.reader(out.splitlines()[1:]):
        if len(row) == 2 and row[0].isdigit() and row[1] == job_name:
            return int(row[0])
    return None


def arrived_format(app, job_name):
    """The document format of the app's job with this name, from its log."""
    text = app.log_text()
    m = re.search(r'Created job file "[^"]*-%s\.[a-z]+", format "([^"]+)"' %
                  re.escape(job_name.lower()), text)
    if m:
        return m.group(1)
    # Streamed raster jobs make no job file; the request names the format.
    for block in re.finditer(r"job-name nameWithoutLanguage %s\n(?:.*\n){0,12}" % re.escape(job_name),
                             text):
        m = re.search(r"document-format mimeMediaType (\S+)", block.group(0))
        if m:
            return m.group(1)
    m = re.search(r"Print-Job request:\s+document-format mimeMediaType (\S+)(?:.*\n){0,6}.*"
                  r"job-name nameWithoutLanguage %s\b" % re.escape(job_name), text)
    return m.group(1) if m else None


def main(ctx):
    if os.geteuid() != 0:
        log("SKIP: the CUPS client test runs a private cupsd and needs root")
        raise SystemExit(SKIP)
    for program in ("cupsd", CUPS_CLIENT_DIR + "/usr/sbin/lpadmin", CUPS_CLIENT_DIR + "/usr/bin/lp"):
        check(shutil.which(program) or os.path.exists(program),
              "%s is missing (scripts/install-deps.sh installs it)" % program)
    app = App(ctx).start()
    device = ctx.path("device")
    printer_uri = app.add_printer("lx6000", device)
    cupsd, env = start_cupsd(ctx)

    # Queue "pdfq": the app's attributes as they are (PDF listed).
    ctx.run(["lpadmin", "-p", "pdfq", "-E", "-v", printer_uri, "-m", "everywhere"], env=env)
    # cupsd asks the app for its attributes and writes the PPD after
    # lpadmin has returned.
    ppd_path = ctx.path("cups", "etc", "ppd", "pdfq.ppd")
    wait_for("the IPP Everywhere PPD of pdfq", lambda: os.path.exists(ppd_path) and ctx.run(
        ["lpstat", "-p", "pdfq"], env=env, check_status=False)[0] == 0, HANG)
    with open(ppd_path, errors="replace") as f:
        ppd = f.read()
    check("application/pdf" in ppd, "the app does not list PDF to CUPS")
    ps = ctx.path("docs", "cups.ps")
    with open(ps, "w") as f:
        f.write(DOC_PS)
    pdf = ctx.path("docs", "cups.pdf")
    ctx.run(GS + ["-sDEVICE=pdfwrite", "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-sOutputFile=" + pdf, ps])
    reference = render(ctx, pdf, "A4", ctx.path("refs", "cups-A4.ppm"))

    def make_urf_queue():
        # Queue "urfq": the same printer, served with offer-pdf=no, so that
        # its IPP Everywhere PPD has no PDF and CUPS renders the pages itself.
        app.stop()
        app.options = ["offer-pdf=no"]
        app.start()
        values = printer_attributes(ctx, printer_uri, ["document-format-supported"])
        formats = values.get("document-format-supported", "")
        check("application/pdf" not in formats and "application/postscript" not in formats,
              "offer-pdf=no still lists PDF or PostScript: %s" % formats)
        ctx.run(["lpadmin", "-p", "urfq", "-E", "-v", printer_uri, "-m", "everywhere"], env=env)
        urf_ppd = ctx.path("cups", "etc", "ppd", "urfq.ppd")
        wait_for("the IPP Everywhere PPD of urfq", lambda: os.path.exists(urf_ppd) and ctx.run(
            ["lpstat", "-p", "urfq"], env=env, check_status=False)[0] == 0, HANG)

    for queue, expected_format, options in (
            # CUPS rewrites the PDF (pdftopdf) with its own page transformation:
            # edges of shapes may move by a pixel.
            ("pdfq", "application/pdf", ["--window", "1"]),
            # CUPS renders the pages itself (a pixel short of the model's
            # height, and with its own rasteriser settings): small differences
            # at edges of shapes and glyphs.
            ("urfq", "image/urf", ["--window", "2", "--tolerance", "48", "--max-bad", "0.002"])):
        name = "cups-" + queue
        if queue == "urfq":
            make_urf_queue()
        out = ctx.run(["lp", "-d", queue, "-t", name, "-n", "2", "-o", "collate=true",
                       "-o", "media=A4", "-o", "sides=two-sided-long-edge", pdf], env=env)[1]
        m = re.search(r"request id is (\S+)", out)
        check(m is not None, "lp gave no request id: %s" % out)
        wait_cups_job(ctx, env, m.group(1))
        # CUPS may count its job done before the app's has ended.
        job_id = wait_for("the app's job %s" % name, lambda: app_job_id(ctx, printer_uri, name), HANG)
        result = wait_job(ctx, printer_uri, job_id)
        check(result["state"] == "completed", "%s: the app's job %d ended %s: %s" %
              (name, job_id, result["state"], result.get("job-state-message")))
        output = wait_output(device, name)
        fmt = arrived_format(app, name)
        check(fmt == expected_format, "%s: the app received %s, expected %s" % (name, fmt, expected_format))
        report = inspect(ctx, output)
        lines = pjl_lines(report)
        for line in ('@PJL SET JOBNAME="%s"' % name, "@PJL SET PAPER=A4", "@PJL SET DUPLEX=ON"):
            check(line in lines, "%s: no PJL line %s in %s" % (name, line, lines))
        check(page_count(report) == 4, "%s: %d sides, expected 2 copies of 2 pages" %
              (name, page_count(report)))
        compare_pages(ctx, output, reference, ["--size", "4960x7016", "--copies", "2", "--collate",
                                               "--duplex-long"] + options)
        log("ok %s: CUPS sent %s; 2 collated copies of 2 pages, long-edge duplex" % (queue, fmt))
    app.assert_idle(known_pids=[cupsd.pid])
    cupsd.stop(timeout=HANG)
    app.stop()


if __name__ == "__main__":
    run_test(main)
