"""Jobs print in the order they came.

A job that never ends (PostScript "{} loop") holds the printer while six
more are sent, one after the other, from one client; when it is cancelled,
the six must start, and complete, in the order they were sent, and Get-Jobs
must list the active ones in that order too. The order they started in is
read from the server's log ("Starting job N.")."""

import re

from harness import check, cancel_job, job_ids, print_job, run_test, wait_job, wait_printing, App

FOREVER_PS = "%!PS\n{} loop\n"
PAGE_PS = "%!PS\n/Helvetica findfont 40 scalefont setfont 100 700 moveto (NUMBER) show showpage\n"


def main(ctx):
    app = App(ctx).start()
    device = ctx.path("out", "order")
    uri = app.add_printer("order", device)
    forever = ctx.path("docs", "forever.ps")
    with open(forever, "w") as f:
        f.write(FOREVER_PS)
    busy = print_job(ctx, uri, forever, "application/postscript", "busy")
    wait_printing(ctx, uri, busy)
    sent = []
    for n in range(1, 7):
        page = ctx.path("docs", "page-%d.ps" % n)
        with open(page, "w") as f:
            f.write(PAGE_PS.replace("NUMBER", str(n)))
        sent.append(print_job(ctx, uri, page, "application/postscript", "queued-%d" % n))
    waiting = job_ids(ctx, uri, "not-completed")
    check(waiting == [busy] + sent, "Get-Jobs lists the active jobs as %s, sent as %s" %
          (waiting, [busy] + sent))
    cancel_job(ctx, uri, busy)
    for job in sent:
        values = wait_job(ctx, uri, job)
        check(values["state"] == "completed", "job %d ended %s: %s" %
              (job, values["state"], values.get("job-state-message")))
    started = [int(n) for n in re.findall(r"Starting job (\d+)\.", app.log_text())]
    check(started == [busy] + sent, "jobs started in the order %s, sent as %s" % (started, [busy] + sent))
    app.stop()


if __name__ == "__main__":
    run_test(main)
