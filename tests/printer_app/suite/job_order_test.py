"""Jobs print in the order they came.

A job that never ends (PostScript "{} loop") holds the printer while six
more are sent, one after the other, from one client; when it is cancelled,
the six must start, and complete, in the order they were sent, and Get-Jobs
must list the active ones in that order too. The order they started in is
read from the server's log ("Starting job N.")."""

import re

from harness import (check, cancel_job, print_job, run_test, wait_for, wait_job, job_attributes,
                     App, HANG)

FOREVER_PS = "%!PS\n{} loop\n"
PAGE_PS = "%!PS\n/Helvetica findfont 40 scalefont setfont 100 700 moveto (NUMBER) show showpage\n"


def get_jobs(ctx, uri):
    """ipptool's verbose answer to Get-Jobs for the jobs not completed."""
    path = ctx.path("ipp", "get-jobs.test")
    with open(path, "w") as f:
        f.write("""{
  NAME "Get-Jobs"
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs not-completed
  ATTR keyword requested-attributes job-id
  STATUS successful-ok
}
""")
    _code, out = ctx.run(["ipptool", "-T", str(HANG), "-tv", uri, path])
    return out


def main(ctx):
    app = App(ctx).start()
    device = ctx.path("out", "order")
    uri = app.add_printer("order", device)
    forever = ctx.path("docs", "forever.ps")
    with open(forever, "w") as f:
        f.write(FOREVER_PS)
    busy = print_job(ctx, uri, forever, "application/postscript", "busy")
    wait_for("the busy job to print",
             lambda: job_attributes(ctx, uri, busy).get("job-state") in ("processing", "5"), HANG)
    sent = []
    for n in range(1, 7):
        page = ctx.path("docs", "page-%d.ps" % n)
        with open(page, "w") as f:
            f.write(PAGE_PS.replace("NUMBER", str(n)))
        sent.append(print_job(ctx, uri, page, "application/postscript", "queued-%d" % n))
    waiting = [int(n) for n in re.findall(r"job-id \(integer\) = (\d+)", get_jobs(ctx, uri))]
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
