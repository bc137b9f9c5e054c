"""Clients on another host find the printer application by DNS-SD, print to
it over IPPS and IPP, and cannot change it without signing in.

Two hosts: the test's own network namespace (the server) and a second one
(the client), joined by a veth pair on a private range that exists only
inside the test. Each runs a private D-Bus system bus and an Avahi daemon of
its own (configuration in the work directory, runtime directories the
host's own: the client has a /run of its own, in a mount namespace of its
own, which also resolves .local names through nss-mdns). The app listens on
every address of the server, with sign-in through a PAM service of the
test's (pam_userdb with a database the test makes, passwords hashed as the
documentation says) and throw-away accounts in copies of /etc/passwd and
/etc/group bound over them; the administrator is a supplementary member of
the admin group only. A printer is added to the running server. On the client:

- ippfind finds it as _ipp._tcp and _ipps._tcp with the _print and
  _universal subtypes, with the TXT keys clients look for, adminurl leading
  to the https:// page;
- ipptool prints over ipps:// and ipp:// without credentials, and the
  uri-*-supported lists agree with printer-uri-supported for the client and
  for one on the server's loopback;
- without credentials (and with a wrong password, or as a user who is no
  administrator) ipptool is refused Set-Printer-Attributes, Create-Printer,
  Delete-Printer and cancelling a job it does not own, and nothing changes;
  the administrator does each;
- the web interface: a stranger cannot pause the printer from its page or
  save a default; the administrator's form with a forged token or from
  another site's page is refused; headless Chromium signs in and saves a
  default (screenshots of the sign-in page and the saved page in
  screenshots/);
- a private cupsd adds the printer it found by DNS-SD (lpadmin -m
  everywhere with its dnssd:// URI) and prints a PDF;
- a certificate of the test's own certificate authority, installed where
  the documentation says, is the one the server then shows;
- a second server with print-sign-in=yes asks the client to sign in to
  print, and a signed-in job is its user's."""

import json
import grp
import os
import re
import shutil
import ssl
import subprocess
import sys

from harness import (GS, HANG, check, ipp_test, job_attributes, log, print_job, printer_attributes,
                     run_test, wait_for, wait_job, wait_output, wait_printing, write_document, App,
                     Failure, Proc)
from cups_client_test import CUPS_CLIENT_DIR, error_log

SUITE = os.path.dirname(os.path.abspath(__file__))
SERVER, CLIENT_HOST = "ostrel-server", "ostrel-client"
HOST = SERVER + ".local"
SERVER_ADDRESS, CLIENT_ADDRESS = "10.255.1.1", "10.255.1.2"
SERVER_LINK, CLIENT_LINK = "ostrel-srv", "ostrel-cli"
PORT = 8631
PAM_SERVICE = "ostrel-network-test"
ADMIN_GROUP = "ostrel-admins"
ADMIN, ADMIN_PASSWORD = "ostrel-admin", "Admin-Pass-1"
USER, USER_PASSWORD = "ostrel-user", "User-Pass-1"
DEVTOOLS_PORT = 9222
CUPS_PORT = 8632
FOREVER_PS = "%!PS\n{} loop\n"
PAGE_PS = "%!PS\n/Helvetica findfont 40 scalefont setfont 100 700 moveto (Network) show showpage\n"
# The TXT keys of the IPP and IPPS records that clients look for.
TXT_KEYS = ("rp", "ty", "pdl", "URF", "Color", "Duplex", "kind", "PaperMax", "UUID", "TLS",
            "adminurl", "note")

DBUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
host-name=%(host)s
use-ipv4=yes
use-ipv6=no
allow-interfaces=%(link)s
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


# --- The two hosts ---------------------------------------------------------

def make_link(ctx):
    for argv in (["ip", "link", "add", SERVER_LINK, "type", "veth", "peer", "name", CLIENT_LINK],
                 ["ip", "netns", "add", "client"],
                 ["ip", "link", "set", CLIENT_LINK, "netns", "client"],
                 ["ip", "addr", "add", SERVER_ADDRESS + "/24", "dev", SERVER_LINK],
                 ["ip", "link", "set", SERVER_LINK, "up"],
                 ["ip", "netns", "exec", "client", "ip", "addr", "add", CLIENT_ADDRESS + "/24",
                  "dev", CLIENT_LINK],
                 ["ip", "netns", "exec", "client", "ip", "link", "set", CLIENT_LINK, "up"],
                 ["ip", "netns", "exec", "client", "ip", "link", "set", "lo", "up"]):
        ctx.run(argv)


def bind_copy(ctx, path, extra):
    """Binds a copy of the file at path, with extra appended, over it."""
    copy = ctx.path("etc", os.path.basename(path))
    with open(path) as f:
        text = f.read()
    with open(copy, "w") as f:
        f.write(text + extra)
    os.chmod(copy, 0o644)
    subprocess.run(["mount", "--bind", copy, path], check=True)


def make_accounts(ctx):
    """Throw-away accounts and their passwords, and the PAM service that
    checks them; the machine's own accounts are not used."""
    os.makedirs(ctx.path("etc"), exist_ok=True)
    bind_copy(ctx, "/etc/passwd", "%s:x:4301:4301::/nonexistent:/usr/sbin/nologin\n"
                                  "%s:x:4302:4302::/nonexistent:/usr/sbin/nologin\n" % (ADMIN, USER))
    # The administrator is a member of the admin group, not by its primary group.
    bind_copy(ctx, "/etc/group", "%s:x:4301:\n%s:x:4302:\n%s:x:4300:%s\n" %
              (ADMIN, USER, ADMIN_GROUP, ADMIN))
    pam = ctx.path("pam")
    os.makedirs(pam)
    # Hashed as the documentation says (crypt=crypt).
    with open(os.path.join(pam, "users.txt"), "w") as f:
        for user, password in ((ADMIN, ADMIN_PASSWORD), (USER, USER_PASSWORD)):
            _code, hashed = ctx.run(["openssl", "passwd", "-6", "-stdin"], input_bytes=password.encode())
            f.write("%s\n%s\n" % (user, hashed.strip()))
    ctx.run(["db_load", "-T", "-t", "hash", "-f", os.path.join(pam, "users.txt"),
             os.path.join(pam, "users.db")])
    pam_d = ctx.path("pam.d")
    shutil.copytree("/etc/pam.d", pam_d, symlinks=True)
    database = os.path.join(pam, "users")
    with open(os.path.join(pam_d, PAM_SERVICE), "w") as f:
        f.write("auth required pam_userdb.so db=%s crypt=crypt\n"
                "account required pam_userdb.so db=%s crypt=crypt\n" % (database, database))
    subprocess.run(["mount", "--bind", pam_d, "/etc/pam.d"], check=True)


def start_bus_and_avahi(ctx, name, prefix, host, link):
    """A D-Bus system bus and an Avahi daemon of the host (prefix enters it)."""
    conf = ctx.path("%s-dbus.conf" % name)
    with open(conf, "w") as f:
        f.write(DBUS_CONF)
    bus = Proc(ctx, name + "-dbus", list(prefix) + ["dbus-daemon", "--config-file=" + conf, "--nofork",
                                                    "--nopidfile"])

    def listening():
        check(bus.running(), "the %s's dbus-daemon ended:\n%s" % (name, bus.output()[-2000:]))
        return ctx.run(list(prefix) + ["test", "-S", "/run/dbus/system_bus_socket"], check_status=False)[0] == 0
    wait_for("the %s's D-Bus socket" % name, listening, HANG)
    avahi_conf = ctx.path("%s-avahi.conf" % name)
    with open(avahi_conf, "w") as f:
        f.write(AVAHI_CONF % {"host": host, "link": link})
    avahi = Proc(ctx, name + "-avahi", list(prefix) + ["avahi-daemon", "-f", avahi_conf, "--no-drop-root",
                                                       "--no-chroot", "--no-rlimits", "--no-proc-title"])

    def started():
        check(avahi.running(), "the %s's avahi-daemon ended:\n%s" % (name, avahi.output()[-2000:]))
        return "Server startup complete" in avahi.output()
    wait_for("the %s's avahi-daemon" % name, started, HANG)
    return bus, avahi


def make_client_host(ctx):
    """The client host: a process in the client's network namespace and a
    mount namespace of its own, where its /run (with /run/dbus and
    /run/avahi-daemon) and name resolution are its own. Returns the prefix that runs a command
    there, and the process."""
    holder = Proc(ctx, "client-host", ["ip", "netns", "exec", "client", "unshare", "--mount",
                                       "--propagation", "private", "--", "sleep", "infinity"])
    own = os.stat("/proc/self/ns/mnt").st_ino

    def entered():
        check(holder.running(), "the client host ended:\n%s" % holder.output())
        try:
            with open("/proc/%d/comm" % holder.pid) as f:
                return f.read().strip() == "sleep" and os.stat("/proc/%d/ns/mnt" % holder.pid).st_ino != own
        except OSError:
            return False
    wait_for("the client host's namespaces", entered, HANG)
    # Entering a mount namespace sets the root to the namespace's own; the
    # holder's root is kept, so that a test run in a chroot stays in it.
    prefix = ["nsenter", "--target", str(holder.pid), "--net", "--mount", "--root", "--wd", "--"]
    nsswitch = ctx.path("etc", "client-nsswitch.conf")
    with open("/etc/nsswitch.conf") as f:
        lines = [line for line in f if not line.startswith("hosts:")]
    with open(nsswitch, "w") as f:
        f.write("".join(lines) + "hosts: files mdns4_minimal [NOTFOUND=return]\n")
    # A /run of its own, as a machine of its own has: the runtime
    # directories are made there, whatever the server's /run holds.
    for argv in (["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run"],
                 ["mkdir", "/run/dbus", "/run/avahi-daemon"],
                 ["mount", "--bind", nsswitch, "/etc/nsswitch.conf"]):
        ctx.run(prefix + argv)
    return prefix, holder


# --- IPP from the client ----------------------------------------------------

def signed_in(uri, user, password):
    return uri.replace("://", "://%s:%s@" % (user, password), 1)


def refused(ctx, prefix, uri, name, operation, operation_attrs=(), job_attrs=(),
            group="job-attributes-tag", target="printer-uri"):
    """An IPP request that the server must refuse: unauthorized (sign in),
    forbidden or upgrade-required, as ipptool reports them."""
    try:
        ipp_test(ctx, uri, name, operation, operation_attrs, job_attrs, group=group, prefix=prefix,
                 target=target)
    except Failure as failure:
        check(re.search(r"not-authorized|forbidden|Unauthorized|Forbidden|upgrade", str(failure)),
              "%s was not refused for want of a sign-in: %s" % (name, failure))
        return
    raise Failure("%s on %s was not refused" % (name, uri))


def find_services(ctx, client):
    """ippfind on the client: each service type and subtype finds the
    printer; returns {service: {IPPFIND_* variable: value}}."""
    found = {}
    for service in ("_ipp._tcp,_print", "_ipp._tcp,_universal", "_ipps._tcp,_print",
                    "_ipps._tcp,_universal"):
        def lookup():
            _code, out = ctx.run(client + ["ippfind", "-T", "5", service, "--name", "^p1$",
                                           "-x", "env", ";"], check_status=False, input_bytes=b"")
            values = dict(line.split("=", 1) for line in out.splitlines()
                          if line.startswith("IPPFIND_") and "=" in line)
            return values if values.get("IPPFIND_SERVICE_URI") else None
        found[service] = wait_for("ippfind to find p1 as %s" % service, lookup, HANG, interval=1)
    return found


def check_txt(found, uuid):
    for service, values in found.items():
        txt = {key[len("IPPFIND_TXT_"):]: value for key, value in values.items()
               if key.startswith("IPPFIND_TXT_")}
        missing = [key for key in TXT_KEYS if key.upper() not in txt]
        check(not missing, "%s lacks TXT keys %s: %s" % (service, missing, txt))
        pdl = txt["PDL"].split(",")
        expected = {"RP": "ipp/print/p1", "TLS": "1.2", "UUID": uuid,
                    "ADMINURL": "https://%s:%d/p1/" % (HOST, PORT)}
        for key, value in expected.items():
            check(txt[key] == value, "%s: TXT %s is %r, not %r" % (service, key, txt[key], value))
        for key, seen in (("pdl image/urf", "image/urf" in pdl), ("pdl image/pwg-raster", "image/pwg-raster" in pdl),
                          ("URF", txt["URF"].startswith("V1.")), ("Color", txt["COLOR"] in ("T", "F")),
                          ("Duplex", txt["DUPLEX"] in ("T", "F")), ("kind", "document" in txt["KIND"]),
                          ("PaperMax", txt["PAPERMAX"] in ("<legal-A4", "legal-A4", "tabloid-A3")),
                          ("ty", "LX6000" in txt["TY"])):
            check(seen, "%s: TXT %s is not as clients need it: %s" % (service, key, txt))
        scheme = "ipps" if service.startswith("_ipps") else "ipp"
        check(values["IPPFIND_SERVICE_URI"] == "%s://%s:%d/ipp/print/p1" % (scheme, HOST, PORT),
              "%s resolves to %s" % (service, values["IPPFIND_SERVICE_URI"]))
        log("%s: %s" % (service, " ".join("%s=%s" % (k, txt[k.upper()]) for k in TXT_KEYS)))


def uri_lists_agree(ctx, prefix, uri, scheme_security):
    """printer-uri-supported, uri-security-supported and
    uri-authentication-supported have one value per URI, in that order."""
    path = ctx.path("ipp", "uri-lists-%d.test" % len(os.listdir(ctx.path("ipp"))))
    with open(path, "w") as f:
        f.write("""{
  NAME "URI lists"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-uri-supported,uri-security-supported,uri-authentication-supported
  STATUS successful-ok
}
""")
    _code, out = ctx.run(list(prefix) + ["ipptool", "-T", str(HANG), "-tv", uri, path], input_bytes=b"")
    lists = {}
    for name in ("printer-uri-supported", "uri-security-supported", "uri-authentication-supported"):
        m = re.search(r"^\s+%s \([^)]*\) = (.*)$" % name, out, re.M)
        check(m is not None, "%s: no %s:\n%s" % (uri, name, out[-2000:]))
        lists[name] = m.group(1).split(",")
    uris = lists["printer-uri-supported"]
    check(len(uris) == len(lists["uri-security-supported"]) == len(lists["uri-authentication-supported"]),
          "%s: the URI lists are not parallel: %s" % (uri, lists))
    for index, printer_uri in enumerate(uris):
        scheme = printer_uri.split(":", 1)[0]
        check(lists["uri-security-supported"][index] == scheme_security[scheme],
              "%s: %s has security %s" % (uri, printer_uri, lists["uri-security-supported"][index]))
        check(lists["uri-authentication-supported"][index] == "none",
              "%s: printing needs no sign-in, but %s asks for %s" %
              (uri, printer_uri, lists["uri-authentication-supported"][index]))
    return uris


def client_prints(ctx, client, local, uri, document, name):
    """Print-Job from the client, without credentials; the job must complete
    and reach the printer's device."""
    values = ipp_test(ctx, uri, "Print-Job " + name, "Print-Job",
                      [("name", "requesting-user-name", "guest"),
                       ("mimeMediaType", "document-format", "application/postscript"), ("name", "job-name", name)],
                      file=document, displays=("job-id",), prefix=client)
    job = int(values["job-id"])
    check(wait_job(ctx, local % "p1", job)["state"] == "completed", "the job over %s did not complete" % uri)
    wait_output(ctx.path("out", "p1"), name)


def quality_default(ctx, uri):
    return printer_attributes(ctx, uri, ["print-quality-default"]).get("print-quality-default")


def printer_id(ctx, uri, name):
    return int(printer_attributes(ctx, uri % name, ["printer-id"])["printer-id"])


def administration(ctx, app, client, local):
    """Set-Printer-Attributes, Create-Printer, Delete-Printer and Cancel-Job
    from the client: refused without a sign-in, done by the administrator."""
    printer = "ipps://%s:%d/ipp/print/%%s" % (HOST, PORT)
    system = "ipps://%s:%d/ipp/system" % (HOST, PORT)
    plain_printer = "ipp://%s:%d/ipp/print/%%s" % (HOST, PORT)
    app.add_printer("p2", ctx.path("out", "p2"))
    os.makedirs(ctx.path("out", "p3"))
    p2_id = printer_id(ctx, local, "p2")
    before = quality_default(ctx, local % "p1")
    change = 5 if before != "high" else 4
    busy = print_job(ctx, local % "p1", write_document(ctx, "forever.ps", FOREVER_PS),
                     "application/postscript", "busy", user="alice")
    wait_printing(ctx, local % "p1", busy)

    def requests(printer_uri, system_uri):
        return [
            (printer_uri % "p1", "Set-Printer-Attributes", "Set-Printer-Attributes",
             [("name", "requesting-user-name", "mallory")], [("enum", "print-quality-default", change)],
             "printer-attributes-tag", "printer-uri"),
            (system_uri, "Create-Printer", "Create-Printer",
             [("name", "requesting-user-name", "mallory"), ("keyword", "printer-service-type", "print"),
              ("keyword", "smi55357-driver", "ostrel_lx6000"),
              ("uri", "smi55357-device-uri", "file://" + ctx.path("out", "p3"))],
             [("name", "printer-name", "p3")], "printer-attributes-tag", "system-uri"),
            (system_uri, "Delete-Printer", "Delete-Printer",
             [("name", "requesting-user-name", "mallory"), ("integer", "printer-id", p2_id)], (),
             "job-attributes-tag", "system-uri"),
            (printer_uri % "p1", "Cancel-Job", "Cancel-Job",
             [("name", "requesting-user-name", "mallory"), ("integer", "job-id", busy)], (),
             "job-attributes-tag", "printer-uri"),
        ]

    log("without a sign-in (over ipps and ipp), with a wrong password or as a user who is not an "
        "administrator, the client changes nothing")
    strangers = (requests(printer, system) + requests(plain_printer, system.replace("ipps:", "ipp:")) +
                 [(signed_in(uri, ADMIN, "Wrong-1"), *rest) for uri, *rest in requests(printer, system)] +
                 [(signed_in(uri, USER, USER_PASSWORD), *rest) for uri, *rest in requests(printer, system)
                  if rest[1] != "Cancel-Job"])
    for uri, name, operation, operation_attrs, job_attrs, group, target in strangers:
        refused(ctx, client, uri, name, operation, operation_attrs, job_attrs, group, target)
    check(quality_default(ctx, local % "p1") == before, "the quality default changed without a sign-in")
    _code, out = app.command("printers")
    check(set(out.split()) == {"p1", "p2"}, "the printers changed without a sign-in: %s" % out.split())
    check(job_attributes(ctx, local % "p1", busy).get("job-state") in ("processing", "5"),
          "job %d was cancelled without a sign-in" % busy)

    log("the administrator (a supplementary member of the admin group) does each")
    for uri, name, operation, operation_attrs, job_attrs, group, target in requests(printer, system):
        ipp_test(ctx, signed_in(uri, ADMIN, ADMIN_PASSWORD), name, operation, operation_attrs, job_attrs,
                 group=group, prefix=client, target=target)
    check(quality_default(ctx, local % "p1") != before, "the administrator's Set-Printer-Attributes did not take")
    _code, out = app.command("printers")
    check(set(out.split()) == {"p1", "p3"}, "the administrator's Create- and Delete-Printer: %s" % out.split())
    check(wait_job(ctx, local % "p1", busy)["state"] == "canceled", "the administrator's cancel did not end the job")
    log("the server's log names no failed group lookup")
    check("Unable to lookup groups" not in app.log_text(), "the server's log names a failed group lookup")


def web_forms(ctx, app, client, local):
    """The web interface from the client: no pause or saved default without
    a sign-in, no form with a forged token or from another site's page."""
    web = [sys.executable, os.path.join(SUITE, "web_form.py")]

    def form(url, fields=(), extra=()):
        _code, out = ctx.run(client + web + [url] + list(extra) + ["%s=%s" % f for f in fields])
        return json.loads(out.strip().splitlines()[-1])
    log("a stranger cannot pause the printer from its page or save a default")
    before = quality_default(ctx, local % "p1")
    change = "draft" if before != "draft" else "normal"
    for scheme in ("http", "https"):
        page = "%s://%s:%d/p1" % (scheme, HOST, PORT)
        answer = form(page, (("action", "pause-printer"),), ("--token-from", page))
        check(answer["status"] in (401, 403, 426), "the stranger's pause over %s was answered %d" %
              (scheme, answer["status"]))
        answer = form(page + "/printing", (("print-quality", change),), ("--token-from", page))
        check(answer["status"] in (401, 403, 426), "the stranger's default over %s was answered %d" %
              (scheme, answer["status"]))
    state = printer_attributes(ctx, local % "p1", ["printer-state"]).get("printer-state")
    check(state not in ("stopped", "5"), "the stranger paused the printer (printer-state %s)" % state)
    check(quality_default(ctx, local % "p1") == before, "the stranger saved a default")

    log("the administrator's form with a forged token, or from another site's page, is refused")
    page = "https://%s:%d/p1/printing" % (HOST, PORT)
    admin = ("--user", "%s:%s" % (ADMIN, ADMIN_PASSWORD))
    forged = form(page, (("print-quality", change), ("session", "0" * 64)), admin + ("--token-from", page))
    check("Invalid form submission" in forged["body"] or forged["status"] in (400, 403),
          "a forged form token was taken: %d %s" % (forged["status"], forged["body"][-300:]))
    other = form(page, (("print-quality", change),),
                 admin + ("--token-from", page, "--origin", "https://printer-prank.example"))
    check(other["status"] == 403, "a form from another site's page was answered %d" % other["status"])
    check(quality_default(ctx, local % "p1") == before, "a forged or foreign form saved a default")


def browser_signs_in(ctx, client, local):
    log("headless Chromium on the client signs in and saves a default")
    browser = shutil.which("chromium")
    check(browser is not None, "chromium is missing (scripts/install-deps.sh installs it)")
    profile = ctx.path("chromium-profile")
    os.makedirs(profile)
    shots = ctx.path("screenshots")
    os.makedirs(shots)
    chromium = Proc(ctx, "chromium", client + [
        browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage", "--ignore-certificate-errors", "--user-data-dir=" + profile,
        "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % DEVTOOLS_PORT,
        "about:blank"], env=dict(ctx.env, HOME=profile))
    try:
        _code, out = ctx.run(client + [sys.executable, os.path.join(SUITE, "sign_in_browser.py"),
                                       str(DEVTOOLS_PORT), "https://%s:%d/p1/printing" % (HOST, PORT),
                                       ADMIN, ADMIN_PASSWORD, shots, "print-color-mode", "monochrome"])
    finally:
        chromium.stop_group(timeout=HANG)
    result = json.loads(out.strip().splitlines()[-1])
    check("Sign In" in result["refused"], "the page without credentials is not the sign-in page: %s" %
          result["refused"][:300])
    check(result["chosen"], "the defaults form has no print-color-mode monochrome")
    check("Changes saved" in result["saved"], "saving the default showed: %s" % result["saved"][:300])
    mode = printer_attributes(ctx, local % "p1", ["print-color-mode-default"]).get("print-color-mode-default")
    check(mode == "monochrome", "the default saved in the browser is not the printer's: %s" % mode)
    for name in ("sign-in.png", "saved.png"):
        log("screenshot: %s" % os.path.join(shots, name))


def start_client_cupsd(ctx, client):
    """A cupsd of the client's, on its loopback."""
    root = ctx.path("cups")
    etc = os.path.join(root, "etc")
    os.makedirs(os.path.join(etc, "ppd"))
    os.makedirs(os.path.join(etc, "ssl"))
    lp = grp.getgrnam("lp").gr_gid
    for sub in ("spool", "spool/tmp", "cache", "state", "etc/ssl"):
        path = os.path.join(root, sub)
        os.makedirs(path, exist_ok=True)
        os.chown(path, 0, lp)
        os.chmod(path, 0o770)
    logs = ctx.path("logs")
    os.chmod(logs, 0o777)
    with open(os.path.join(etc, "cups-files.conf"), "w") as f:
        f.write("ServerRoot %(etc)s\nRequestRoot %(root)s/spool\nTempDir %(root)s/spool/tmp\n"
                "CacheDir %(root)s/cache\nStateDir %(root)s/state\nErrorLog %(logs)s/cupsd-error.log\n"
                "AccessLog %(logs)s/cupsd-access.log\nPageLog %(logs)s/cupsd-page.log\nSystemGroup root\n" %
                {"etc": etc, "root": root, "logs": logs})
    with open(os.path.join(etc, "cupsd.conf"), "w") as f:
        f.write("Listen 127.0.0.1:%d\nLogLevel debug\nBrowsing Off\nBrowseLocalProtocols none\n"
                "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n" % CUPS_PORT)
    proc = Proc(ctx, "cupsd", client + ["cupsd", "-f", "-c", os.path.join(etc, "cupsd.conf"),
                                        "-s", os.path.join(etc, "cups-files.conf")])
    path = "%s/usr/bin:%s/usr/sbin:%s" % (CUPS_CLIENT_DIR, CUPS_CLIENT_DIR, ctx.env["PATH"])
    env = dict(ctx.env, CUPS_SERVER="localhost:%d" % CUPS_PORT, PATH=path)

    def answers():
        check(proc.running(), "cupsd ended at start:\n%s%s" % (proc.output()[-3000:], error_log(ctx)))
        _status, out = ctx.run(client + ["lpstat", "-r"], env=env, check_status=False)
        return "scheduler is running" in out
    wait_for("the client's cupsd", answers, HANG)
    return proc, env


def cups_prints(ctx, app, client, found_uri):
    """found_uri: the printer's ipps:// URI as DNS-SD gave it (Debian's
    cupsd alone has no dnssd backend; the package cups brings it)."""
    log("a cupsd on the client adds the printer it found by DNS-SD (%s) and prints a PDF" % found_uri)
    for program in ("cupsd", CUPS_CLIENT_DIR + "/usr/sbin/lpadmin", CUPS_CLIENT_DIR + "/usr/bin/lp"):
        check(shutil.which(program) or os.path.exists(program),
              "%s is missing (scripts/install-deps.sh installs it)" % program)
    cupsd, env = start_client_cupsd(ctx, client)
    ctx.run(client + ["lpadmin", "-p", "lan", "-E", "-v", found_uri, "-m", "everywhere"], env=env)
    pdf = ctx.path("docs", "network.pdf")
    ctx.run(GS + ["-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, write_document(ctx, "network.ps", PAGE_PS)])
    _code, out = ctx.run(client + ["lp", "-d", "lan", "-t", "from-cups", pdf], env=env)
    check(re.search(r"request id is lan-\d+", out), "lp gave no request id: %s" % out)
    try:
        wait_output(ctx.path("out", "p1"), "from-cups")
    except Failure as failure:
        raise Failure("%s%s" % (failure, error_log(ctx)))
    cupsd.stop(timeout=HANG)


def installed_certificate(ctx, app, client):
    log("a certificate installed in the tls directory is the one the server shows")
    tls = os.path.join(app.state, "tls")
    made = sorted(os.listdir(tls))
    check(made == [HOST + ".crt", HOST + ".key"], "the server's own certificate: %s" % made)
    ca = ctx.path("ca")
    os.makedirs(ca)
    openssl = ["openssl"]
    ctx.run(openssl + ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
                       "-keyout", os.path.join(ca, "ca.key"), "-out", os.path.join(ca, "ca.crt")])
    ctx.run(openssl + ["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + HOST,
                       "-keyout", os.path.join(ca, "server.key"), "-out", os.path.join(ca, "server.csr")])
    with open(os.path.join(ca, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\n" % HOST)
    ctx.run(openssl + ["x509", "-req", "-in", os.path.join(ca, "server.csr"), "-CA", os.path.join(ca, "ca.crt"),
                       "-CAkey", os.path.join(ca, "ca.key"), "-CAcreateserial", "-days", "2",
                       "-extfile", os.path.join(ca, "san.ext"), "-out", os.path.join(ca, "server.crt")])
    shutil.copy(os.path.join(ca, "server.crt"), os.path.join(tls, HOST + ".crt"))
    shutil.copy(os.path.join(ca, "server.key"), os.path.join(tls, HOST + ".key"))
    os.chmod(os.path.join(tls, HOST + ".key"), 0o600)
    probe = ("import ssl, socket, sys\n"
             "context = ssl.create_default_context(cafile=sys.argv[1])\n"
             "with socket.create_connection((sys.argv[2], int(sys.argv[3])), 30) as raw:\n"
             "    with context.wrap_socket(raw, server_hostname=sys.argv[2]) as tls:\n"
             "        print(ssl.DER_cert_to_PEM_cert(tls.getpeercert(True)))\n")
    _code, out = ctx.run(client + [sys.executable, "-c", probe, os.path.join(ca, "ca.crt"), HOST, str(PORT)])
    with open(os.path.join(ca, "server.crt")) as f:
        installed = ssl.PEM_cert_to_DER_cert(f.read())
    check(ssl.PEM_cert_to_DER_cert(out.strip() + "\n") == installed,
          "the server does not show the installed certificate")
    client_prints(ctx, client, "ipp://localhost:%d/ipp/print/%%s" % PORT, "ipps://%s:%d/ipp/print/p1" % (HOST, PORT),
                  write_document(ctx, "cert.ps", PAGE_PS), "with-real-cert")


def printing_needs_sign_in(ctx, client):
    log("with print-sign-in=yes, printing from the client needs a sign-in")
    port = PORT + 2
    app = App(ctx, name="print-sign-in", port=port,
              options=["listen-hostname=*", "server-hostname=" + HOST, "auth-service=" + PAM_SERVICE,
                       "print-sign-in=yes"]).start()
    app.add_printer("p1", ctx.path("out", "signed-p1"))
    uri = "ipps://%s:%d/ipp/print/p1" % (HOST, port)
    document = write_document(ctx, "signed.ps", PAGE_PS)
    attrs = [("mimeMediaType", "document-format", "application/postscript"), ("name", "job-name", "signed")]
    for target in (uri, uri.replace("ipps:", "ipp:"), signed_in(uri, USER, "Wrong-1")):
        try:
            ipp_test(ctx, target, "Print-Job", "Print-Job", attrs + [("name", "requesting-user-name", "guest")],
                     file=document, prefix=client)
        except Failure as failure:
            check(re.search(r"not-authorized|Unauthorized|upgrade", str(failure)),
                  "Print-Job without a sign-in on %s was not asked to sign in: %s" % (target, failure))
        else:
            raise Failure("Print-Job without a sign-in on %s was taken" % target)
    values = ipp_test(ctx, signed_in(uri, USER, USER_PASSWORD), "Print-Job", "Print-Job",
                      attrs + [("name", "requesting-user-name", "guest")], file=document,
                      displays=("job-id",), prefix=client)
    owner = ipp_test(ctx, "ipp://localhost:%d/ipp/print/p1" % port, "Get-Job-Attributes", "Get-Job-Attributes",
                     [("integer", "job-id", int(values["job-id"]))], displays=("job-originating-user-name",))
    check(owner.get("job-originating-user-name") == USER,
          "the signed-in job belongs to %s" % owner.get("job-originating-user-name"))
    _code, out = ctx.run(client + ["ipptool", "-T", str(HANG), "-tv", uri,
                                   os.path.join(SUITE, "..", "get-attrs.test")],
                         check_status=False, input_bytes=b"")
    m = re.search(r"uri-authentication-supported \([^)]*\) = (\S+)", out)
    check(m and set(m.group(1).split(",")) == {"basic"},
          "with print-sign-in the printer does not ask for basic: %s" % (m.group(1) if m else out[-1500:]))
    app.stop()


def main(ctx):
    make_link(ctx)
    make_accounts(ctx)
    # The server's runtime directories, in the test's own /run.
    for path in ("/run/dbus", "/run/avahi-daemon"):
        os.makedirs(path, exist_ok=True)
    os.chmod(ctx.work, 0o755)
    start_bus_and_avahi(ctx, "server", (), SERVER, SERVER_LINK)
    client, _holder = make_client_host(ctx)
    start_bus_and_avahi(ctx, "client", client, CLIENT_HOST, CLIENT_LINK)
    # No server-hostname: on the network the server takes the machine's own
    # name, which its Avahi daemon announces (HOST).
    app = App(ctx, port=PORT, options=["listen-hostname=*", "auth-service=" + PAM_SERVICE,
                                       "admin-group=" + ADMIN_GROUP, "remote-admin=yes"]).start()
    local = "ipp://localhost:%d/ipp/print/%%s" % PORT
    # Added while the server runs: announced at once.
    app.add_printer("p1", ctx.path("out", "p1"))
    uuid = printer_attributes(ctx, local % "p1", ["printer-uuid"])["printer-uuid"]
    check(uuid.startswith("urn:uuid:"), "printer-uuid %s" % uuid)
    uuid = uuid[len("urn:uuid:"):]

    log("ippfind on the client finds the printer, with the TXT keys clients look for")
    found = find_services(ctx, client)
    check_txt(found, uuid)

    log("the client prints over ipps and ipp, without credentials")
    document = write_document(ctx, "page.ps", PAGE_PS)
    for scheme in ("ipps", "ipp"):
        client_prints(ctx, client, local, "%s://%s:%d/ipp/print/p1" % (scheme, HOST, PORT), document,
                      "over-" + scheme)

    log("the uri-*-supported lists agree for the client and for loopback")
    security = {"ipp": "none", "ipps": "tls"}
    remote_uris = uri_lists_agree(ctx, client, "ipps://%s:%d/ipp/print/p1" % (HOST, PORT), security)
    check(any(u.startswith("ipps://%s:%d/" % (HOST, PORT)) for u in remote_uris),
          "the client is given no ipps URI: %s" % remote_uris)
    uri_lists_agree(ctx, client, "ipp://%s:%d/ipp/print/p1" % (HOST, PORT), security)
    uri_lists_agree(ctx, (), local % "p1", security)

    administration(ctx, app, client, local)
    web_forms(ctx, app, client, local)
    browser_signs_in(ctx, client, local)
    cups_prints(ctx, app, client, found["_ipps._tcp,_print"]["IPPFIND_SERVICE_URI"])
    installed_certificate(ctx, app, client)
    app.stop()
    printing_needs_sign_in(ctx, client)


if __name__ == "__main__":
    run_test(main)
