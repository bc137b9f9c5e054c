"""A network printer that takes the connection and then stops reading: a
job's output backs up in the socket, the filter's pipe and the filter. A
cancel still ends the job within a bound, canceled, with no child left, and
the printer's next job prints once the printer reads again; with
printer-stall-limit, a job the printer stops taking is aborted with a
message that names the limit, and the server goes on.

Cases: a PostScript job (Ghostscript into the filter), a PWG raster job
(PAPPL's raster callbacks into the filter) and a raw job in the printers'
own format (no filter), each canceled once its output is stuck."""

import os
import platform
import re
import subprocess
import threading

from harness import (cancel_job, check, gs_raster, log, print_job, processes, processing_job,
                     run_test, wait_for, wait_job, App, DRIVER, Failure, HANG, NetworkPrinter)

# A page of grey noise: at 600 dpi it makes many megabytes of raster, far
# more than the socket's and the pipes' buffers hold.
NOISE_PS = """%!PS
/line 2048 string def
/noise { 0 1 2047 { line exch rand -16 bitshift 255 and put } for line } def
0 0 translate 595 842 scale
2048 1024 8 [2048 0 0 -1024 0 1024] {noise} image
showpage
"""
SMALL_PS = "%!PS\n0 0 1 setrgbcolor 100 100 200 200 rectfill showpage\n"
UEL = b"\x1b%-12345X"


def output_backed_up(port):
    """Whether a connection to the printer's port holds a megabyte or more
    that the printer has not let in (its receive buffer is a few kilobytes),
    as `ss` reports the socket: the sender is as full as it gets."""
    out = subprocess.run(["ss", "-tniH", "state", "established", "( dport = :%d )" % port],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False).stdout.decode()
    return any(int(n) >= 1 << 20 for n in re.findall(r"\bnotsent:(\d+)", out))


# System calls by which the filter writes its standard output: write, writev
# and sendfile (of a page file), by their numbers on each machine.
WRITES = {"x86_64": {"1", "20", "40"}, "aarch64": {"64", "66", "71"}}.get(platform.machine(), set())


def filter_stuck(app):
    """Whether the job's rasterfilter sleeps in a write to its standard
    output: its pipe to the server is full."""
    table = processes()
    for pid in app.children():
        name, state, _ppid = table.get(pid, ("", "", 0))
        if not name or os.path.basename(name.split()[0]) != "rasterfilter" or state != "S":
            continue
        try:
            with open("/proc/%d/syscall" % pid) as f:
                call = f.read().split()
        except OSError:
            continue
        if len(call) > 1 and call[0] in WRITES and int(call[1], 16) == 1:
            return True
    return False


def filters(app):
    table = processes()
    return [pid for pid in app.children()
            if os.path.basename(table.get(pid, ("?",))[0].split()[0]) == "rasterfilter"]


def submit_in_background(ctx, uri, path, doc_format, name):
    """Print-Job from a thread of its own: a raster job is read from the
    client's connection while it prints, so its request lasts as long as the
    job. Its answer does not matter here; the job's state does."""
    def send():
        try:
            print_job(ctx, uri, path, doc_format, name)
        except Failure as failure:
            log("note: Print-Job %s: %s" % (name, str(failure).splitlines()[0]))
    thread = threading.Thread(target=send, daemon=True)
    thread.start()
    return thread


def main(ctx):
    docs = ctx.path("docs")
    noise_ps = os.path.join(docs, "noise.ps")
    with open(noise_ps, "w") as f:
        f.write(NOISE_PS)
    small_ps = os.path.join(docs, "small.ps")
    with open(small_ps, "w") as f:
        f.write(SMALL_PS)
    noise_pwg = gs_raster(ctx, noise_ps, "A4", os.path.join(docs, "noise.pwg"), "pwgraster", grey=True)
    ctx.large_files.append(noise_pwg)
    raw = os.path.join(docs, "raw.prn")
    with open(raw, "wb") as f:
        f.write(UEL + b"@PJL\n" + bytes(32 << 20) + UEL)
    ctx.large_files.append(raw)

    # No stall limit: only the cancel can end these jobs.
    app = App(ctx, options=("printer-stall-limit=0",)).start()
    cases = (("postscript", noise_ps, "application/postscript", True),
             ("pwg", noise_pwg, "image/pwg-raster", True),
             ("raw", raw, "application/vnd.ostrel-pjl", False))
    for number, (name, path, doc_format, filtered) in enumerate(cases, 1):
        printer = NetworkPrinter(reading=False)
        queue = "stuck%d" % number
        app.command("add", "-d", queue, "-m", DRIVER, "-v", "socket://127.0.0.1:%d" % printer.port)
        uri = "ipp://localhost:%d/ipp/print/%s" % (app.port, queue)
        sender = submit_in_background(ctx, uri, path, doc_format, "stuck-" + name)
        job_id = wait_for("the job to be processing", lambda: processing_job(ctx, uri), HANG)
        wait_for("the output to back up", lambda: output_backed_up(printer.port), HANG)
        if filtered and WRITES:
            wait_for("the filter to be stuck writing", lambda: filter_stuck(app), HANG)
        cancel_job(ctx, uri, job_id)
        result = wait_job(ctx, uri, job_id)
        message = result.get("job-state-message", "")
        check(result["state"] == "canceled", "%s: the canceled job ended %s: %s" %
              (name, result["state"], message))
        check("take data" not in message and "no data" not in message,
              "%s: the canceled job's message blames the printer: %s" % (name, message))
        check(not filters(app), "%s: rasterfilter left after the cancel: %s" % (name, app.children()))
        sender.join(HANG)
        check(not sender.is_alive(), "%s: the job's Print-Job request did not end" % name)
        app.assert_idle()
        log("ok %s: job %d on a printer that does not read ended canceled" % (name, job_id))

        # The printer reads again: its next job prints, whole.
        printer.start_reading()
        marker = ("after-" + name).encode()
        next_id = print_job(ctx, uri, small_ps, "application/postscript", marker.decode())
        result = wait_job(ctx, uri, next_id)
        check(result["state"] == "completed", "%s: the next job ended %s: %s" %
              (name, result["state"], result.get("job-state-message")))
        job = wait_for("the next job's bytes at the printer", lambda: printer.job_containing(marker), HANG)
        check(job.rstrip(b"\r\n").endswith(UEL), "%s: the next job does not end the PJL job" % name)
        app.assert_idle()
        log("ok %s: the printer's next job printed once it read again" % name)
        printer.close()
    app.stop()

    # A stall limit that is not a whole number of seconds: the server does
    # not start, and says why.
    for bad in ("abc", "-5", "1.5", "99999999999"):
        app = App(ctx, name="bad-limit")
        code, out = ctx.run([ctx.app, "server", "-o", "state-directory=" + app.state,
                             "-o", "spool-directory=" + app.spool, "-o", "printer-stall-limit=" + bad,
                             "-o", "allow-root=yes"],
                            check_status=False, env=app.env)
        check(code == 1 and "printer-stall-limit must be a whole number" in out,
              "printer-stall-limit=%s: status %d, %s" % (bad, code, out[-500:]))
    log("ok a stall limit that is not a whole number is refused")

    # A printer that stops taking data with no cancel: past the stall limit
    # the job is aborted with a message naming it, and the server goes on.
    app = App(ctx, name="stall", port=8632, options=("printer-stall-limit=2",)).start()
    printer = NetworkPrinter(reading=False)
    app.command("add", "-d", "stalled", "-m", DRIVER, "-v", "socket://127.0.0.1:%d" % printer.port)
    uri = "ipp://localhost:%d/ipp/print/stalled" % app.port
    good = ctx.path("good")
    good_uri = app.add_printer("good", good)
    # The printer's queue goes on: its next job, on a new connection that the
    # printer does not read either, ends the same way.
    for name in ("stalled", "stalled-again"):
        job_id = print_job(ctx, uri, noise_ps, "application/postscript", name)
        result = wait_job(ctx, uri, job_id)
        message = result.get("job-state-message", "")
        check(result["state"] == "aborted" and "printer-stall-limit" in message,
              "%s: the job ended %s: %s" % (name, result["state"], message))
        app.assert_idle()
    next_id = print_job(ctx, good_uri, small_ps, "application/postscript", "after-stall")
    result = wait_job(ctx, good_uri, next_id)
    check(result["state"] == "completed", "the job after the stall ended %s: %s" %
          (result["state"], result.get("job-state-message")))
    log("ok a printer that stops reading: the job is aborted (%s)" % message)
    app.stop()
    printer.close()


if __name__ == "__main__":
    run_test(main)
