"""A printer's settings are what it answers, and nothing outside the app
changes:

- the server (as root here) leaves the machine's name alone: the host name
  and /etc/hostname as this test's namespaces see them (a private UTS
  namespace and a copy of /etc/hostname bound over it) are what they were,
  while the name given as server-hostname is the server's own (PAPPL takes
  it in the Host field);
- a default of a value the model does not offer, or of the wrong syntax, is
  refused with client-error-attributes-or-values-not-supported, and neither
  the printer's answers nor its resource file change, also after a restart;
- the printer's resource file stays 0600 when a default changes, and one
  that was emptied is made again from the printer's last known defaults
  (with a warning) before the next job, which prints;
- a job attribute of the wrong syntax is refused when the job is submitted;
  a number sent as a name (as CUPS sends options it knows no syntax for) is
  taken."""

import os
import socket
import stat
import subprocess

from harness import (check, ipp_test, log, print_job, printer_attributes, run_test, wait_for,
                     wait_job, App, HANG)

NOT_SUPPORTED = "client-error-attributes-or-values-not-supported"
ONE_PAGE_PS = """%!PS
/Helvetica findfont 60 scalefont setfont
0 setgray 100 700 moveto (Settings) show showpage
"""
NAMESPACE_HOST = "ostrel-uts-test"
ETC_HOSTNAME = "ostrel-etc-hostname-test\n"


def machine_name():
    """The host name and /etc/hostname as this test sees them."""
    with open("/etc/hostname") as f:
        return socket.gethostname(), f.read()


def check_machine_name(ctx, when):
    seen = machine_name()
    check(seen == (NAMESPACE_HOST, ETC_HOSTNAME),
          "%s the host name and /etc/hostname are %r, not %r" %
          (when, seen, (NAMESPACE_HOST, ETC_HOSTNAME)))


def host_field_answer(port, host):
    """The HTTP status line of GET / with the Host field given."""
    with socket.create_connection(("127.0.0.1", port), timeout=HANG) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n" %
                  (host.encode(), port))
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return reply.split(b"\r\n", 1)[0].decode("latin-1")


def set_defaults(ctx, uri, name, attrs, status="successful-ok"):
    ipp_test(ctx, uri, name, "Set-Printer-Attributes", job_attrs=attrs, status=status,
             group="printer-attributes-tag")


def rc_lines(path):
    with open(path) as f:
        return set(f.read().splitlines())


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def the_machine_keeps_its_name(ctx):
    log("the server leaves the machine's name alone")
    socket.sethostname(NAMESPACE_HOST)
    copy = ctx.path("etc-hostname")
    with open(copy, "w") as f:
        f.write(ETC_HOSTNAME)
    subprocess.run(["mount", "--bind", copy, "/etc/hostname"], check=True)
    check_machine_name(ctx, "before the server ran,")
    app = App(ctx, name="named", options=["server-hostname=printers.ostrel.test"]).start()
    own = host_field_answer(app.port, "printers.ostrel.test")
    other = host_field_answer(app.port, "other.ostrel.test")
    check(" 400 " not in own and " 400 " in other,
          "the server does not have the name it was given: Host printers.ostrel.test: %s; "
          "Host other.ostrel.test: %s" % (own, other))
    check_machine_name(ctx, "with the server running,")
    app.stop()
    check_machine_name(ctx, "after the server ran,")


def refused_defaults_change_nothing(ctx, app, uri, rc):
    log("defaults the model does not offer are refused and change nothing")
    shown = ("print-quality-default", "ostrel-brightness-default", "ostrel-reverse-default")
    before = printer_attributes(ctx, uri, shown)
    rc_before = rc_lines(rc)
    cases = [
        ("brightness out of range", ("integer", "ostrel-brightness-default", 100)),
        ("reverse not offered", ("keyword", "ostrel-reverse-default", "maybe")),
        ("quality not offered", ("enum", "print-quality-default", 99)),
        ("brightness as a keyword", ("keyword", "ostrel-brightness-default", "abc")),
        ("reverse as an integer", ("integer", "ostrel-reverse-default", 1)),
    ]
    for what, attr in cases:
        set_defaults(ctx, uri, "Set %s" % what, [attr], status=NOT_SUPPORTED)
        check(printer_attributes(ctx, uri, shown) == before,
              "%s: the printer's defaults changed: %s" % (what, printer_attributes(ctx, uri, shown)))
    # A default that is offered, as a mark: once it is in the file, every
    # change before it would be there too.
    set_defaults(ctx, uri, "Set toner-save-mode on", [("keyword", "ostrel-toner-save-mode-default", "on")])
    wait_for("the offered default in %s" % rc, lambda: "TonerSaveMode=ON" in rc_lines(rc), HANG)
    check(rc_lines(rc) ^ rc_before == {"TonerSaveMode=ON", "TonerSaveMode=OFF"},
          "the resource file changed by more than the offered default: %s" % (rc_lines(rc) ^ rc_before))
    check(mode_of(rc) == 0o600, "the resource file is %o after a change of a default" % mode_of(rc))
    app.stop()
    app.start()
    check(printer_attributes(ctx, uri, shown) == before,
          "after a restart the defaults are %s, not %s" % (printer_attributes(ctx, uri, shown), before))


def emptied_file_is_made_again(ctx, app, uri, rc, document, device):
    log("an emptied resource file is made again from the last known defaults")
    with open(rc, "w"):
        pass
    job = print_job(ctx, uri, document, "application/postscript", "after-emptied")
    values = wait_job(ctx, uri, job)
    check(values["state"] == "completed", "the job after the file was emptied ended %s: %s" %
          (values["state"], values.get("job-state-message")))
    lines = rc_lines(rc)
    check({"[LX6000]", "TonerSaveMode=ON", "ZVResolution=Fine"} <= lines,
          "the file made again lost the printer's defaults: %s" % sorted(lines))
    check(mode_of(rc) == 0o600, "the file made again is %o" % mode_of(rc))
    check("was empty, unreadable or not one of LX6000" in app.log_text(),
          "no warning about the emptied file in the server's log")
    check(any(name.startswith("after-emptied") for name in os.listdir(device)),
          "the job's output is not on the device")


def job_attributes_of_the_wrong_syntax_are_refused(ctx, app, uri, document):
    log("job attributes of the wrong syntax are refused at submission")
    op = [("name", "requesting-user-name", "tester"),
          ("mimeMediaType", "document-format", "application/postscript")]
    for what, attr in [("brightness as a keyword", ("keyword", "ostrel-brightness", "abc")),
                       ("reverse as an integer", ("integer", "ostrel-reverse", 1))]:
        ipp_test(ctx, uri, "Print-Job %s" % what, "Print-Job",
                 op + [("name", "job-name", what.replace(" ", "-"))], [attr], file=document,
                 status=NOT_SUPPORTED)
    job = print_job(ctx, uri, document, "application/postscript", "brightness-as-name",
                    attrs=[("name", "ostrel-brightness", "5"), ("keyword", "ostrel-reverse", "on")])
    values = wait_job(ctx, uri, job)
    check(values["state"] == "completed", "a job with brightness sent as a name ended %s: %s" %
          (values["state"], values.get("job-state-message")))


def main(ctx):
    the_machine_keeps_its_name(ctx)

    document = ctx.path("docs", "one-page.ps")
    with open(document, "w") as f:
        f.write(ONE_PAGE_PS)
    app = App(ctx).start()
    device = ctx.path("out", "lx")
    uri = app.add_printer("lx", device)
    rc = os.path.join(app.state, "printer-1.rc")
    check(mode_of(rc) == 0o600, "the resource file is %o after add" % mode_of(rc))
    refused_defaults_change_nothing(ctx, app, uri, rc)
    emptied_file_is_made_again(ctx, app, uri, rc, document, device)
    job_attributes_of_the_wrong_syntax_are_refused(ctx, app, uri, document)
    app.stop()
    check_machine_name(ctx, "after every server of the test ran,")


if __name__ == "__main__":
    run_test(main)
