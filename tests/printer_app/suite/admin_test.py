"""Only an administrator administers the printer application, no request
ends it, and file devices write only where the administrator said.

The server runs as root here, listening on every address of the test's
network namespace; a second host, joined to it by a veth pair on a private
range that exists only inside the test, is another network namespace. A
copy of /etc/group bound over it makes "daemon" a supplementary member of
the admin group. Then:

- a stranger (nobody) on the machine can neither add nor delete printers
  through the local socket, nor change defaults, disable the printer or
  cancel another's job through IPP on loopback, nor use any administration
  page of the web interface; a member of the admin group changes defaults;
  the stranger cancels its own job, and a spooler on the machine (lp) the
  job it sent for one of its users;
- from the other host, with remote-admin off, the web forms that change
  defaults and delete printers are refused, and another's job cannot be
  cancelled, while a client cancels its own;
- with remote-admin on and an access password, a wrong password is refused
  and changes nothing, the right one lets the change through;
- file:// devices outside file-device-directory (also through a symbolic
  link below it) are refused, and a root-only file outside is untouched;
- the web interface's device list, asked for without a DNS-SD daemon,
  leaves the server running;
- the server refuses to run as root unless allow-root=yes."""

import json
import os
import subprocess
import sys

from harness import (check, ipp_test, job_attributes, log, print_job, printer_attributes, run_test,
                     wait_for, wait_job, wait_printing, App, Failure, HANG, write_document)

STRANGER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
GROUP_MEMBER = ["setpriv", "--reuid=daemon", "--regid=daemon", "--init-groups", "--"]
# A spooler on the machine (CUPS' ipp backend runs as lp) forwards its users' jobs.
SPOOLER = ["setpriv", "--reuid=lp", "--regid=lp", "--clear-groups", "--"]
REMOTE = ["ip", "netns", "exec", "remote"]
HOST_ADDRESS, REMOTE_ADDRESS = "10.255.0.1", "10.255.0.2"
ADMIN_GROUP = "ostrel-admins"
FOREVER_PS = "%!PS\n{} loop\n"
ONE_PAGE_PS = "%!PS\n/Helvetica findfont 40 scalefont setfont 100 700 moveto (Admin) show showpage\n"
WEB_FORM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_form.py")


def refused(ctx, uri, name, operation, operation_attrs=(), job_attrs=(), prefix=(),
            group="job-attributes-tag"):
    """An IPP request that the server must refuse as forbidden (an HTTP
    403, which ipptool reports as client-error-forbidden)."""
    try:
        ipp_test(ctx, uri, name, operation, operation_attrs, job_attrs, group=group, prefix=prefix)
    except Failure as failure:
        check("client-error-forbidden" in str(failure), "%s was not refused as forbidden: %s" %
              (name, failure))
        return
    raise Failure("%s was not refused" % name)


def make_remote_host(ctx):
    for argv in (["ip", "link", "add", "ostrel-host", "type", "veth", "peer", "name", "ostrel-remote"],
                 ["ip", "netns", "add", "remote"],
                 ["ip", "link", "set", "ostrel-remote", "netns", "remote"],
                 ["ip", "addr", "add", HOST_ADDRESS + "/24", "dev", "ostrel-host"],
                 ["ip", "link", "set", "ostrel-host", "up"],
                 REMOTE + ["ip", "addr", "add", REMOTE_ADDRESS + "/24", "dev", "ostrel-remote"],
                 REMOTE + ["ip", "link", "set", "ostrel-remote", "up"],
                 REMOTE + ["ip", "link", "set", "lo", "up"]):
        ctx.run(argv)


def make_admin_group(ctx):
    copy = ctx.path("etc-group")
    with open("/etc/group") as f:
        text = f.read()
    with open(copy, "w") as f:
        f.write(text + "%s:x:4242:daemon\n" % ADMIN_GROUP)
    os.chmod(copy, 0o644)
    subprocess.run(["mount", "--bind", copy, "/etc/group"], check=True)


def web(ctx, prefix, url, fields=(), token_from=None, cookies=None):
    """Runs the web client as prefix says; returns its JSON answer."""
    argv = list(prefix) + [sys.executable, WEB_FORM, url]
    if token_from:
        argv += ["--token-from", token_from]
    if cookies:
        argv += ["--cookies", cookies]
    argv += ["%s=%s" % field for field in fields]
    _code, out = ctx.run(argv)
    return json.loads(out.strip().splitlines()[-1])


def remote_reaches(ctx, port):
    code, _out = ctx.run(REMOTE + [sys.executable, "-c",
                                   "import socket,sys; socket.create_connection((sys.argv[1], int(sys.argv[2])), 5)",
                                   HOST_ADDRESS, str(port)], check_status=False)
    return code == 0


def quality_default(ctx, uri):
    return printer_attributes(ctx, uri, ["print-quality-default"]).get("print-quality-default")


def set_quality(ctx, uri, quality, prefix=(), allowed=True):
    request = (ctx, uri, "Set print-quality-default", "Set-Printer-Attributes",
               [("name", "requesting-user-name", "someone")], [("enum", "print-quality-default", quality)])
    if allowed:
        ipp_test(*request, group="printer-attributes-tag", prefix=prefix)
    else:
        refused(*request, group="printer-attributes-tag", prefix=prefix)


def printer_names(app):
    _code, out = app.command("printers")
    return set(out.split())


def strangers_on_the_machine(ctx, app, uri, printers):
    log("a stranger on the machine administers nothing")
    before = quality_default(ctx, uri)
    # The local socket: the app's own sub-commands.
    secret = ctx.path("root-only")
    with open(secret, "w") as f:
        f.write("secret\n")
    os.chmod(secret, 0o600)
    for argv in (["delete", "-d", "p2"],
                 ["add", "-d", "evil", "-m", "ostrel_lx6000", "-v", "file://" + ctx.path("out", "p1")]):
        code, out = ctx.run(STRANGER + [ctx.app] + argv, check_status=False, env=app.env)
        check(code != 0, "the stranger's '%s' succeeded:\n%s" % (" ".join(argv), out))
    check(printer_names(app) == printers, "the stranger changed the printers: %s" % printer_names(app))
    # IPP on loopback.
    set_quality(ctx, uri, 5 if before != "high" else 4, prefix=STRANGER, allowed=False)
    refused(ctx, uri, "Disable-Printer", "Disable-Printer", [("name", "requesting-user-name", "nobody")],
            prefix=STRANGER)
    check(quality_default(ctx, uri) == before, "the stranger changed the quality default")
    accepting = printer_attributes(ctx, uri, ["printer-is-accepting-jobs"])
    check(accepting.get("printer-is-accepting-jobs") == "true", "the stranger disabled the printer")
    # The web interface's administration pages and the printer page's actions.
    base = "http://127.0.0.1:%d/p1" % app.port
    for url, fields, token_from in ((base + "/printing", (), None),
                                    (base + "/printing", (("print-quality", "high"),), base + "/printing"),
                                    ("http://127.0.0.1:%d/p2/delete" % app.port, (("x", "1"),), base),
                                    (base, (("action", "hold-new-jobs"),), base),
                                    ("http://127.0.0.1:%d/addprinter" % app.port, (), None)):
        answer = web(ctx, STRANGER, url, fields, token_from)
        check(answer["status"] == 403, "the stranger's %s of %s was answered %d" %
              ("POST" if fields else "GET", url, answer["status"]))
    check(quality_default(ctx, uri) == before, "the stranger changed the quality default on the web")
    reasons = printer_attributes(ctx, uri, ["printer-state-reasons"]).get("printer-state-reasons", "")
    check("hold-new-jobs" not in reasons, "the stranger held the printer's new jobs: %s" % reasons)
    check(printer_names(app) == printers, "the stranger deleted a printer on the web")

    log("a supplementary member of the admin group administers")
    set_quality(ctx, uri, 5 if before != "high" else 4, prefix=GROUP_MEMBER)
    check(quality_default(ctx, uri) != before, "the admin group member's change did not take")


def jobs_are_their_owners(ctx, app, uri, remote_uri):
    log("a job is cancelled by its owner or an administrator only")
    forever = write_document(ctx, "forever.ps", FOREVER_PS)
    page = write_document(ctx, "page.ps", ONE_PAGE_PS)
    busy = print_job(ctx, uri, forever, "application/postscript", "busy", user="tester")
    wait_printing(ctx, uri, busy)
    for prefix, target, user in ((STRANGER, uri, "tester"), (REMOTE, remote_uri, "mallory")):
        for operation, attrs in (("Cancel-Job", [("integer", "job-id", busy)]), ("Cancel-Current-Job", [])):
            refused(ctx, target, operation, operation, attrs + [("name", "requesting-user-name", user)],
                    prefix=prefix)
    check(job_attributes(ctx, uri, busy).get("job-state") in ("processing", "5"),
          "another's cancel ended job %d" % busy)
    # Their own jobs, queued behind the busy one; and a spooler's, sent for
    # one of its users.
    for prefix, target, user in ((STRANGER, uri, "nobody"), (REMOTE, remote_uri, "alice"),
                                 (SPOOLER, uri, "carol")):
        values = ipp_test(ctx, target, "Print-Job own", "Print-Job",
                          [("name", "requesting-user-name", user),
                           ("mimeMediaType", "document-format", "application/postscript"),
                           ("name", "job-name", "own-" + user)], file=page, displays=("job-id",),
                          prefix=prefix)
        own = int(values["job-id"])
        ipp_test(ctx, target, "Cancel-Job own", "Cancel-Job",
                 [("integer", "job-id", own), ("name", "requesting-user-name", user)], prefix=prefix)
        check(wait_job(ctx, uri, own)["state"] == "canceled", "%s's own job was not cancelled" % user)
    # The administrator (root, here on loopback) cancels any job.
    ipp_test(ctx, uri, "Cancel-Job busy", "Cancel-Job",
             [("integer", "job-id", busy), ("name", "requesting-user-name", "root")])
    check(wait_job(ctx, uri, busy)["state"] == "canceled", "the administrator's cancel did not end the job")


def strangers_from_another_host(ctx, app, uri):
    log("with remote-admin off, the other host administers nothing")
    before = quality_default(ctx, uri)
    base = "http://%s:%d" % (HOST_ADDRESS, app.port)
    for url, fields, token_from in ((base + "/p1/printing", (), None),
                                    (base + "/p1/printing", (("print-quality", "draft"),), base + "/p1/printing"),
                                    (base + "/p2/delete", (("x", "1"),), base + "/p2/delete"),
                                    (base + "/p1", (("action", "hold-new-jobs"),), base + "/p1")):
        answer = web(ctx, REMOTE, url, fields, token_from)
        check(answer["status"] == 403, "the other host's %s of %s was answered %d" %
              ("POST" if fields else "GET", url, answer["status"]))
    check(quality_default(ctx, uri) == before, "the other host changed the quality default")
    check("p2" in printer_names(app), "the other host deleted a printer")


def file_devices_stay_below_their_directory(ctx, app):
    log("file devices only below file-device-directory")
    outside = os.path.join(os.path.dirname(ctx.work), os.path.basename(ctx.work) + "-outside")
    os.makedirs(outside, exist_ok=True)
    secret = os.path.join(outside, "root-only")
    with open(secret, "w") as f:
        f.write("secret\n")
    os.chmod(secret, 0o600)
    link = ctx.path("out", "link-outside")
    if not os.path.islink(link):
        os.symlink(outside, link)
    for what, uri in (("a file outside", "file://" + secret), ("a directory outside", "file://" + outside),
                      ("a link below to outside", "file://" + link),
                      ("dot-dots out of it", "file://" + ctx.path("out", "..", "..", os.path.basename(outside)))):
        code, out = app.command("add", "-d", "f" + str(abs(hash(what)) % 1000), "-m", "ostrel_lx6000",
                                "-v", uri, check_status=False)
        check(code != 0, "a printer was added with %s (%s):\n%s" % (what, uri, out))
    with open(secret) as f:
        check(f.read() == "secret\n", "the root-only file outside changed")
    app.add_printer("inside", ctx.path("out", "inside"))


def the_device_list_without_dns_sd(ctx, app, uri):
    log("the web interface's device list without a DNS-SD daemon")
    answer = web(ctx, (), "http://127.0.0.1:%d/addprinter" % app.port)
    check(answer["status"] == 200, "GET /addprinter was answered %d" % answer["status"])
    check(app.proc.running(), "the server ended on GET /addprinter:\n%s" % app.log_tail())
    printer_attributes(ctx, uri, ["printer-state"])


def passwords_from_another_host(ctx):
    log("with remote-admin on, a wrong access password is refused")
    app = App(ctx, name="remote-admin", port=8632,
              options=["listen-hostname=*", "remote-admin=yes"]).start()
    uri = app.add_printer("p1", ctx.path("out", "ra-p1"))
    local = "http://127.0.0.1:%d/security" % app.port
    answer = web(ctx, (), local, (("old_password", ""), ("new_password", "Secret123"),
                                  ("new_password2", "Secret123")), token_from=local)
    check("Password changed." in answer["body"], "the access password was not set: %d %s" %
          (answer["status"], answer["body"][-500:]))
    wait_for("the other host to reach port %d" % app.port, lambda: remote_reaches(ctx, app.port), HANG)
    # PAPPL's sign-in cookie is a secure one: over TLS, as a browser would.
    page = "https://%s:%d/p1/printing" % (HOST_ADDRESS, app.port)
    cookies = ctx.path("remote-cookies.txt")
    before = quality_default(ctx, uri)
    change = "draft" if before != "draft" else "high"
    wrong = web(ctx, REMOTE, page, (("password", "Wrong1234"),), token_from=page, cookies=cookies)
    check("Password incorrect." in wrong["body"], "a wrong password was not refused: %d %s" %
          (wrong["status"], wrong["body"][-500:]))
    web(ctx, REMOTE, page, (("print-quality", change),), token_from=page, cookies=cookies)
    check(quality_default(ctx, uri) == before, "a wrong password changed the quality default")
    right = web(ctx, REMOTE, page, (("password", "Secret123"),), token_from=page, cookies=cookies)
    check("Password incorrect." not in right["body"], "the right password was refused")
    web(ctx, REMOTE, page, (("print-quality", change),), token_from=page, cookies=cookies)
    check(quality_default(ctx, uri) == change, "the right password did not let the change through")
    app.stop()


def no_root_unless_allowed(ctx):
    log("the server refuses to run as root unless allowed")
    if os.geteuid() != 0:
        log("note: not root here; the refusal is not checked")
        return
    state = ctx.path("root-state")
    os.makedirs(state, exist_ok=True)
    code, out = ctx.run([ctx.app, "server", "-o", "state-directory=" + state, "-o", "server-port=8633",
                         "-o", "allow-root=no"], check_status=False)
    check(code != 0 and "does not run as root" in out,
          "the server as root without allow-root: status %d\n%s" % (code, out))


def main(ctx):
    no_root_unless_allowed(ctx)
    make_remote_host(ctx)
    make_admin_group(ctx)
    os.chmod(ctx.work, 0o755)
    app = App(ctx, options=["listen-hostname=*", "admin-group=" + ADMIN_GROUP]).start()
    uri = app.add_printer("p1", ctx.path("out", "p1"))
    app.add_printer("p2", ctx.path("out", "p2"))
    printers = printer_names(app)
    wait_for("the other host to reach port %d" % app.port, lambda: remote_reaches(ctx, app.port), HANG)
    remote_uri = "ipp://%s:%d/ipp/print/p1" % (HOST_ADDRESS, app.port)
    strangers_on_the_machine(ctx, app, uri, printers)
    jobs_are_their_owners(ctx, app, uri, remote_uri)
    strangers_from_another_host(ctx, app, uri)
    file_devices_stay_below_their_directory(ctx, app)
    the_device_list_without_dns_sd(ctx, app, uri)
    app.stop()
    passwords_from_another_host(ctx)


if __name__ == "__main__":
    run_test(main)
