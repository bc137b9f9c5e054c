"""Nothing is lost: not the printers when the disk is full, not the jobs when
the server is killed.

- With the state directory's file system full (a small tmpfs, the log on
  it too): a change of a default (Set-Printer-Attributes) and a new printer
  (Create-Printer) are answered server-error-internal-error naming the
  cause, and so is the web interface's defaults form; nothing changes: not the printer's answers, not the state file
  or the resource file (byte for byte), and after a restart (the disk still
  full) the printers and their defaults are there. Once there is room, the
  same change is stored and survives a restart.
- Raster sent to a busy printer (PAPPL's abort path, which holds the
  printer's lock and waits for the system's) while jobs are made and
  defaults changed (each stores the state, which takes the system's lock and
  then the printer's): every request is answered, none hangs.
- SIGKILL of the server (the server alone, not its children) with one job
  printing (a PostScript document that never ends) and two queued: the
  killed job's Ghostscript and rasterfilter die with the server; after the
  restart the job that was printing is aborted with a message that says
  so, the queued ones print, a job whose document the spool had but the
  state did not (the server died before it was stored) is listed as
  aborted with its id, no id is given again, and the spool is left with
  none of those jobs' files.
"""

import errno
import os
import re
import signal
import subprocess
import threading
import urllib.parse
import urllib.request

from harness import (check, Failure, gs_raster, ipp_test, job_attributes, log, print_job, printer_attributes, run_test,
                     wait_for, wait_job, wait_output, App, HANG)

INTERNAL = "server-error-internal-error"
ONE_PAGE_PS = """%!PS
/Helvetica findfont 60 scalefont setfont
0 setgray 100 700 moveto (Kept) show showpage
"""
# Keeps Ghostscript (and rasterfilter, waiting for its first page) busy
# until something ends them.
NEVER_ENDING_PS = "%!PS\n{} loop\n"
TONER = "ostrel-toner-save-mode-default"
STATE_FILE = "ostrel-printer-app.state"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def set_toner(ctx, uri, value, status="successful-ok"):
    ipp_test(ctx, uri, "Set %s=%s" % (TONER, value), "Set-Printer-Attributes",
             job_attrs=[("keyword", TONER, value)], status=status,
             group="printer-attributes-tag", displays=("status-message",))


def fill(directory):
    """Fills the file system of directory to its last byte; returns the file."""
    filler = os.path.join(directory, "filler")
    with open(filler, "wb", buffering=0) as f:
        block = b"\0" * 65536
        while True:
            try:
                f.write(block)
            except OSError as error:
                check(error.errno == errno.ENOSPC, "filling %s: %s" % (directory, error))
                break
        # The last bytes of the last page.
        for size in (4096, 512, 1):
            while True:
                try:
                    f.write(b"\0" * size)
                except OSError:
                    break
    return filler


def status_message(ctx, uri, value):
    """The status-message of a Set-Printer-Attributes that must fail."""
    path = ctx.path("ipp", "set-%s.test" % value)
    with open(path, "w") as f:
        f.write('{\n  NAME "Set on a full disk"\n  OPERATION Set-Printer-Attributes\n'
                "  GROUP operation-attributes-tag\n"
                "  ATTR charset attributes-charset utf-8\n"
                "  ATTR naturalLanguage attributes-natural-language en\n"
                "  ATTR uri printer-uri $uri\n"
                "  GROUP printer-attributes-tag\n"
                "  ATTR keyword %s %s\n"
                "  STATUS %s\n  DISPLAY status-message\n}\n" % (TONER, value, INTERNAL))
    code, out = ctx.run(["ipptool", "-T", str(HANG), "-tv", uri, path], check_status=False)
    check(code == 0, "Set-Printer-Attributes on a full disk was not answered %s:\n%s" %
          (INTERNAL, out[-3000:]))
    return out


def web_defaults_form(app, printer, toner):
    """Sends the web interface's "Printing Defaults" form with toner save
    mode changed; returns the page answered."""
    url = "http://localhost:%d/%s/printing" % (app.port, printer)
    with urllib.request.urlopen(url, timeout=HANG) as reply:
        page = reply.read().decode("utf-8", "replace")
    m = re.search(r'name="session" value="([^"]+)"', page)
    check(m is not None, "the defaults form has no session key")
    body = urllib.parse.urlencode({"session": m.group(1), "ostrel-toner-save-mode": toner}).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=body), timeout=HANG) as reply:
        return reply.read().decode("utf-8", "replace")


def full_disk_changes_nothing(ctx):
    log("a full disk: changes are refused with an error and nothing is lost")
    disk = ctx.path("small-disk")
    os.makedirs(disk)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=755", "tmpfs", disk], check=True)
    app = App(ctx, name="full")
    # State, spool and log on the small disk.
    app.state = os.path.join(disk, "state")
    app.spool = os.path.join(disk, "spool")
    app.log_file = os.path.join(disk, "server.log")
    app.start()
    uri = app.add_printer("p1", ctx.path("out", "p1"))
    set_toner(ctx, uri, "on")
    rc = os.path.join(app.state, "printer-1.rc")
    state = os.path.join(app.state, STATE_FILE)
    wait_for("the state file with printer p1", lambda: b'name="p1"' in read(state), HANG)
    wait_for("TonerSaveMode=ON in %s" % rc, lambda: b"TonerSaveMode=ON" in read(rc), HANG)
    good_state, good_rc = read(state), read(rc)
    check(b"ostrel-toner-save-mode-default on" in good_state,
          "the state file does not hold the default: %r" % good_state[-400:])

    filler = fill(disk)
    out = status_message(ctx, uri, "off")
    check("No space left on device" in out,
          "the error does not name the cause (no space):\n%s" % out[-2000:])
    shown = printer_attributes(ctx, uri, [TONER])
    check(shown.get(TONER) == "on", "the refused change is shown: %s" % shown)
    check(read(state) == good_state, "the state file changed on a full disk (%d bytes, was %d)" %
          (len(read(state)), len(good_state)))
    check(read(rc) == good_rc, "the resource file changed on a full disk")
    page = web_defaults_form(app, "p1", "off")
    check("Bad printer defaults." in page and "Changes saved." not in page,
          "the web defaults form on a full disk did not answer an error")
    shown = printer_attributes(ctx, uri, [TONER])
    check(shown.get(TONER) == "on", "the change refused in the web form is shown: %s" % shown)
    check(read(state) == good_state and read(rc) == good_rc,
          "the state or resource file changed after the web form on a full disk")

    code, out = app.command("add", "-d", "p2", "-m", "ostrel_lx6000",
                            "-v", "file://" + ctx.path("out", "p2"), check_status=False)
    check(code != 0, "Create-Printer on a full disk succeeded:\n%s" % out)
    _, listed = app.command("printers")
    check("p2" not in listed.split(), "a printer that cannot be stored is listed:\n%s" % listed)
    check(read(state) == good_state, "the state file changed after Create-Printer on a full disk")

    log("restart with the disk still full")
    app.restart()
    _, listed = app.command("printers")
    check("p1" in listed.split(), "after a restart on a full disk, no printer p1:\n%s" % listed)
    shown = printer_attributes(ctx, uri, [TONER])
    check(shown.get(TONER) == "on", "after a restart the default is %s" % shown)

    log("with room again the change is stored")
    os.remove(filler)
    page = web_defaults_form(app, "p1", "off")
    check("Changes saved." in page, "the web defaults form with room again did not save")
    wait_for("TonerSaveMode=OFF in %s" % rc, lambda: b"TonerSaveMode=OFF" in read(rc), HANG)
    set_toner(ctx, uri, "on")
    wait_for("TonerSaveMode=ON in %s" % rc, lambda: b"TonerSaveMode=ON" in read(rc), HANG)
    set_toner(ctx, uri, "off")
    wait_for("TonerSaveMode=OFF in %s" % rc, lambda: b"TonerSaveMode=OFF" in read(rc), HANG)
    check(b"ostrel-toner-save-mode-default off" in read(state),
          "the stored state does not hold the change answered as set")
    app.restart()
    shown = printer_attributes(ctx, uri, [TONER])
    check(shown.get(TONER) == "off", "after a restart the stored default is %s" % shown)
    app.stop()
    subprocess.run(["umount", disk], check=True)


def filters_alive(pids):
    """Those of pids that still run (not zombies)."""
    alive = []
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        if stat[stat.rindex(")") + 2:].split()[0] != "Z":
            alive.append(pid)
        else:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
    return alive


def job_state(ctx, uri, job):
    return job_attributes(ctx, uri, job).get("job-state")


def busy_raster_meets_saves(ctx, uri, one_page):
    """Raster sent to the busy printer is answered busy (PAPPL's abort path,
    which holds the printer's lock and waits for the system's) while every
    job made and every change stores the state (which holds the system's
    lock and takes the printer's): the server must go on answering."""
    log("raster to a busy printer while the state is stored")
    raster = gs_raster(ctx, one_page, "A4", ctx.path("docs", "busy.pwg"), "pwgraster", grey=True)
    errors = []

    def send_raster(number):
        try:
            for i in range(10):
                ipp_test(ctx, uri, "Print-Job raster %d-%d" % (number, i), "Print-Job",
                         [("name", "requesting-user-name", "tester"),
                          ("mimeMediaType", "document-format", "image/pwg-raster"),
                          ("name", "job-name", "busy-%d-%d" % (number, i))],
                         file=raster, status="server-error-busy", timeout=120)
        except Failure as failure:
            errors.append(str(failure))

    def change_defaults():
        try:
            for i in range(10):
                set_toner(ctx, uri, "on" if i % 2 else "off")
        except Failure as failure:
            errors.append(str(failure))
    threads = [threading.Thread(target=send_raster, args=(n,)) for n in range(6)]
    threads.append(threading.Thread(target=change_defaults))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    check(not errors, "with raster sent to the busy printer: %s" % errors[0][-2000:] if errors else "")
    # Answered at once by a server that is not stuck.
    ipp_test(ctx, uri, "Get-Printer-Attributes after the busy raster", "Get-Printer-Attributes",
             [("keyword", "requested-attributes", "printer-state")], displays=("printer-state",),
             timeout=60)


def killed_server_loses_no_job(ctx):
    log("a killed server: its children die with it, and no job is lost silently")
    app = App(ctx, name="killed", options=["job-time-limit=0"]).start()
    device = ctx.path("out", "k1")
    uri = app.add_printer("k1", device)
    endless = ctx.path("docs", "never-ending.ps")
    with open(endless, "w") as f:
        f.write(NEVER_ENDING_PS)
    one_page = ctx.path("docs", "one-page.ps")
    with open(one_page, "w") as f:
        f.write(ONE_PAGE_PS)
    done = print_job(ctx, uri, one_page, "application/postscript", "before")
    check(wait_job(ctx, uri, done)["state"] == "completed", "the first job did not print")

    printing = print_job(ctx, uri, endless, "application/postscript", "endless")
    wait_for("job %d to be processing" % printing,
             lambda: job_state(ctx, uri, printing) == "processing", HANG)

    def filters():
        table = app.children()
        found = {pid: text for pid, text in table.items()
                 if any(os.path.basename(word) in ("gs", "rasterfilter") for word in text.split()[1:2])}
        names = {os.path.basename(text.split()[1]) for text in found.values()}
        return found if {"gs", "rasterfilter"} <= names else None
    children = wait_for("Ghostscript and rasterfilter of job %d" % printing, filters, HANG)
    busy_raster_meets_saves(ctx, uri, one_page)
    queued = [print_job(ctx, uri, one_page, "application/postscript", "queued-%d" % i) for i in (1, 2)]
    for job in queued:
        state = job_state(ctx, uri, job)
        check(state == "pending", "job %d is %s, not pending behind the printing job" % (job, state))
    # A document that the spool has but the state never had: what a server
    # killed between receiving a document and storing its job leaves. (The
    # printer's number as PAPPL names its spool files: its printer-id
    # attribute is 0 in PAPPL 1.3.1's answers.)
    spooled = [n for n in os.listdir(app.spool) if re.match(r"p\d{5}j\d{9}-", n)]
    check(spooled, "the queued jobs have no files in the spool: %s" % os.listdir(app.spool))
    printer_id = int(spooled[0][1:6])
    lost_id = queued[-1] + 5
    lost = os.path.join(app.spool, "p%05dj%09d-lost.ps" % (printer_id, lost_id))
    with open(lost, "w") as f:
        f.write(ONE_PAGE_PS)

    log("SIGKILL to the server alone")
    os.kill(app.proc.pid, signal.SIGKILL)
    app.proc.popen.wait(timeout=HANG)
    app.proc.stop()
    try:
        wait_for("the killed job's children to end", lambda: not filters_alive(children), 60)
    except Failure:
        raise Failure("still running after the server was killed: %s" %
                             "; ".join(children[p] for p in filters_alive(children)))

    app.start()
    values = job_attributes(ctx, uri, printing)
    check(values.get("job-state") == "aborted",
          "the job that was printing is %s after the restart" % values.get("job-state"))
    check("stopped while this job was printing" in values.get("job-state-message", ""),
          "the interrupted job's message does not say why: %r" % values.get("job-state-message"))
    for job in queued:
        values = wait_job(ctx, uri, job)
        check(values["state"] == "completed", "queued job %d ended %s after the restart: %s" %
              (job, values["state"], values.get("job-state-message")))
        wait_output(device, "queued-%d" % (queued.index(job) + 1))
    values = job_attributes(ctx, uri, lost_id)
    check(values.get("job-state") == "aborted" and
          "stopped before this job was stored" in values.get("job-state-message", ""),
          "the job known only by its spool file is not reported: %s" % values)
    check(wait_job(ctx, uri, done)["state"] == "completed", "the completed job is gone")
    new = print_job(ctx, uri, one_page, "application/postscript", "after")
    check(new > lost_id, "the new job got id %d; ids up to %d were given before" % (new, lost_id))
    check(wait_job(ctx, uri, new)["state"] == "completed", "the job after the restart did not print")

    def spool_clean():
        left = [n for n in os.listdir(app.spool) if n.startswith("p") or n.startswith("ostrel-job-")]
        return not left
    try:
        wait_for("the spool to be empty of the jobs' files", spool_clean, HANG)
    except Failure:
        raise Failure("left in the spool: %s" % os.listdir(app.spool))
    app.stop()


def main(ctx):
    full_disk_changes_nothing(ctx)
    killed_server_loses_no_job(ctx)


if __name__ == "__main__":
    run_test(main)
