"""A job the user cancels ends canceled, whenever the cancel comes, and is
listed once among the ended jobs; a raster job refused as busy says so.

Every job here is a PostScript document that never ends ("{} loop"): none
can complete or fail on its own, so each must end canceled, and each
Cancel-Job must find it not yet ended, however fast or slow the machine.
The cancels come
- right after the Print-Job's answer (both requests in one ipptool run),
  pair after pair: the job may be pending, handed to the worker that is
  about to print it, or printing;
- to a printing job and, at once, to each job queued behind it in turn:
  as each ends, the next is handed to a worker;
- to a job waiting behind a printing one;
- to a job that is printing.
A race shows itself only in some of the tries; none of the checks waits for
a moment or depends on one."""

import re

from harness import (cancel_job, check, ipp_test, job_attributes, job_ids, print_job, run_test,
                     wait_job, wait_printing, App, HANG)

FOREVER_PS = "%!PS\n{} loop\n"
PS = "application/postscript"
IMMEDIATE_TRIES = 60
HANDOVER_ROUNDS = 20
HANDOVER_QUEUE = 15

OPERATION_HEAD = """  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
"""


def print_and_cancel(ctx, uri, document, name):
    """Print-Job, then Cancel-Job of its job at once; returns the job id."""
    path = ctx.path("ipp", "print-cancel-%s.test" % name)
    with open(path, "w") as f:
        f.write("""{
  NAME "Print-Job %(name)s"
  OPERATION Print-Job
%(head)s  ATTR mimeMediaType document-format application/postscript
  ATTR name job-name %(name)s
  FILE "%(document)s"
  STATUS successful-ok
  EXPECT job-id
  DISPLAY job-id
}
{
  NAME "Cancel-Job %(name)s"
  OPERATION Cancel-Job
%(head)s  ATTR integer job-id $job-id
  STATUS successful-ok
}
""" % {"name": name, "head": OPERATION_HEAD, "document": document})
    code, out = ctx.run(["ipptool", "-T", str(HANG), "-t", uri, path], check_status=False)
    check(code == 0, "Print-Job and Cancel-Job of %s:\n%s" % (name, out[-3000:]))
    m = re.search(r"job-id \(integer\) = (\d+)", out)
    check(m is not None, "Print-Job %s gave no job-id:\n%s" % (name, out[-2000:]))
    return int(m.group(1))


def cancel_all(ctx, uri, jobs):
    """Cancel-Job of each job in turn, each request at once after the last."""
    path = ctx.path("ipp", "cancel-from-%d.test" % jobs[0])
    with open(path, "w") as f:
        for job in jobs:
            f.write("""{
  NAME "Cancel-Job %(job)d"
  OPERATION Cancel-Job
%(head)s  ATTR integer job-id %(job)d
  STATUS successful-ok
}
""" % {"job": job, "head": OPERATION_HEAD})
    code, out = ctx.run(["ipptool", "-T", str(HANG), "-t", uri, path], check_status=False)
    check(code == 0, "Cancel-Job of %s:\n%s" % (jobs, out[-3000:]))


def state_of(ctx, uri, job):
    return job_attributes(ctx, uri, job).get("job-state")


def check_canceled(ctx, uri, jobs):
    """Each job ends canceled; returns how many did not (with what they showed)."""
    wrong = []
    for job in jobs:
        values = wait_job(ctx, uri, job)
        if values["state"] != "canceled":
            wrong.append("%d %s (%s)" % (job, values["state"], values.get("job-state-message", "")))
    return wrong


def main(ctx):
    # At the debug level the log of some 400 jobs outgrows PAPPL's 1 MB and
    # is rotated: the early jobs' lines would be gone when a late one fails.
    app = App(ctx, options=["log-level=info"]).start()
    uri = app.add_printer("cancel", ctx.path("out", "cancel"))
    forever = ctx.path("docs", "forever.ps")
    with open(forever, "w") as f:
        f.write(FOREVER_PS)
    faults = []
    canceled = []

    # Print-Job and Cancel-Job back to back, one pair after the other: each
    # job comes while the one before may still be ending.
    jobs = [print_and_cancel(ctx, uri, forever, "now-%d" % n) for n in range(IMMEDIATE_TRIES)]
    wrong = check_canceled(ctx, uri, jobs)
    faults += ["cancelled at once: " + w for w in wrong]
    canceled += jobs

    # A printing job and the jobs queued behind it, cancelled in the order
    # they came: as each ends, the next is handed to a worker just as its
    # Cancel-Job comes.
    jobs = []
    for n in range(HANDOVER_ROUNDS):
        queue = [print_job(ctx, uri, forever, PS, "handover-%d-%d" % (n, k), timeout=HANG)
                 for k in range(HANDOVER_QUEUE)]
        wait_printing(ctx, uri, queue[0])
        cancel_all(ctx, uri, queue)
        jobs += queue
    wrong = check_canceled(ctx, uri, jobs)
    faults += ["cancelled as the job before it ended: " + w for w in wrong]
    canceled += jobs

    # Waiting behind a printing job, then the printing one.
    busy = print_job(ctx, uri, forever, PS, "busy", timeout=HANG)
    wait_printing(ctx, uri, busy)
    waiting = [print_job(ctx, uri, forever, PS, "waiting-%d" % n, timeout=HANG) for n in range(3)]
    for job in waiting:
        check(state_of(ctx, uri, job) in ("pending", "3"),
              "job %d is not pending behind printing job %d" % (job, busy))
        cancel_job(ctx, uri, job)
    cancel_job(ctx, uri, busy)
    wrong = check_canceled(ctx, uri, waiting + [busy])
    faults += ["cancelled while pending or printing: " + w for w in wrong]
    canceled += waiting + [busy]

    listed = job_ids(ctx, uri, "completed")
    twice = sorted({job for job in listed if listed.count(job) > 1})
    missing = sorted(set(canceled) - set(listed))
    check(not faults and not twice and not missing,
          "%d of %d cancelled jobs did not end canceled: %s; listed more than once among the "
          "ended jobs: %s; not listed: %s" %
          (len(faults), len(canceled), "; ".join(faults) or "none", twice or "none",
           missing or "none"))

    # A streamed raster job while a job prints: refused as busy, and what
    # the history keeps of it says why.
    busy = print_job(ctx, uri, forever, PS, "busy-for-raster", timeout=HANG)
    wait_printing(ctx, uri, busy)
    raster = ctx.path("docs", "tiny.pwg")
    with open(raster, "wb") as f:
        f.write(b"RaS2")
    values = ipp_test(ctx, uri, "Print-Job raster while busy", "Print-Job",
                      [("name", "requesting-user-name", "tester"),
                       ("mimeMediaType", "document-format", "image/pwg-raster"),
                       ("name", "job-name", "refused-raster")],
                      file=raster, status="server-error-busy", displays=("job-id",))
    cancel_job(ctx, uri, busy)
    wait_job(ctx, uri, busy)
    if "job-id" in values:
        refused = int(values["job-id"])
        if refused in job_ids(ctx, uri, "completed"):
            attrs = job_attributes(ctx, uri, refused)
            message = attrs.get("job-state-message", "")
            check("busy" in message.lower() and "again" in message.lower(),
                  "the raster job refused as busy is kept as %s with message %r" %
                  (attrs.get("job-state"), message))
    app.assert_idle()
    app.stop()


if __name__ == "__main__":
    run_test(main)
