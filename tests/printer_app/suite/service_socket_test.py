"""The installed service's control socket. Where a service file names one,
the sub-commands reach the server listening there (-o control-socket),
whatever their TMPDIR, and that server has no socket in PAPPL's per-user
place. With the server stopped, or with a service file that cannot be used,
a sub-command fails with a message naming the cause, and no other server
starts. A server refuses a control socket that cannot be one, and leaves
what is at the path alone."""

import os
import stat

from harness import check, log, processes, run_test, App, HANG


def app_processes():
    return {pid: name for pid, (name, _state, _ppid) in processes().items()
            if os.path.basename(name.split()[0]) == "ostrel-printer-app"}


def sockets_in(directory):
    return [name for name in os.listdir(directory) if name.endswith(".sock")]


def check_no_server_started(ctx, env, what):
    """No ostrel-printer-app runs, and none left a socket in TMPDIR: as
    PAPPL's private server would have done."""
    running = app_processes()
    for pid in running:
        os.kill(pid, 9)
    check(not running, "%s started a server: %s" % (what, "; ".join(running.values())))
    left = sockets_in(env["TMPDIR"])
    check(not left, "%s left a server's socket: %s" % (what, ", ".join(left)))


def main(ctx):
    run = ctx.path("run")
    os.makedirs(run)
    control = os.path.join(run, "ostrel-printer-app.sock")
    service_file = ctx.path("service.conf")
    with open(service_file, "w") as f:
        f.write("# the service's socket\n\ncontrol-socket = %s\n" % control)
    app = App(ctx, options=["control-socket=" + control])
    app.env["OSTREL_PRINTER_APP_SERVICE_FILE"] = service_file
    # Sub-commands of another TMPDIR (PAPPL would look there) and of none.
    elsewhere = ctx.path("elsewhere")
    os.makedirs(elsewhere)
    envs = {"TMPDIR of the server": app.env,
            "another TMPDIR": dict(app.env, TMPDIR=elsewhere),
            "no TMPDIR": {k: v for k, v in app.env.items() if k != "TMPDIR"}}

    log("The sub-commands reach the server at the service file's socket")
    app.start()
    check(os.path.exists(control) and stat.S_ISSOCK(os.stat(control).st_mode),
          "the server does not listen at %s" % control)
    check(not sockets_in(app.tmp), "the server made PAPPL's socket as well: %s" % sockets_in(app.tmp))
    # Two printers made by this server run: each is deleted by its own id.
    for printer in ("svc", "second"):
        app.add_printer(printer, ctx.path("out", printer))
    for what, env in envs.items():
        _, out = ctx.run([ctx.app, "printers"], env=env)
        check(sorted(out.split()) == ["second", "svc"], "printers with %s lists %r" % (what, out))
    for printer, left in (("second", ["svc"]), ("svc", [])):
        ctx.run([ctx.app, "delete", "-d", printer], env=envs["no TMPDIR"])
        _, out = app.command("printers")
        check(out.split() == left, "after deleting %s, printers lists %r" % (printer, out))
    check(list(app_processes()) == [app.proc.pid],
          "other servers run beside the server: %s" % app_processes())

    log("With the server stopped a sub-command fails and starts no server")
    app.stop()
    for what, env in envs.items():
        for command in (["printers"], ["add", "-d", "late", "-m", "ostrel_lx6000", "-v", "socket://127.0.0.1"]):
            env = dict(env, TMPDIR=env.get("TMPDIR", elsewhere))
            status, out = ctx.run([ctx.app] + command, env=env, check_status=False)
            check(status == 1 and "does not answer at %s" % control in out and "no other server" in out,
                  "%s with %s and the server stopped: status %d: %s" % (command[0], what, status, out))
            check_no_server_started(ctx, env, "%s with %s" % (command[0], what))

    log("A service file that cannot be used is an error, never a server")
    bad = ctx.path("bad.conf")
    cases = [
        ("a relative socket", "control-socket=run/app.sock\n", "bad.conf:1: the control socket must be an absolute path"),
        ("another key", "# x\nsocket=/run/app.sock\n", "bad.conf:2: expected control-socket=PATH"),
        ("no socket", "# nothing here\n", "names no control-socket"),
        ("a socket path too long", "control-socket=/%s\n" % ("a" * 120), "longer than 107 bytes"),
        ("a directory", None, "cannot read the service file"),
    ]
    for what, text, expected in cases:
        if os.path.exists(bad):
            os.remove(bad)
        if text is None:
            os.makedirs(bad)
        else:
            with open(bad, "w") as f:
                f.write(text)
        env = dict(app.env, OSTREL_PRINTER_APP_SERVICE_FILE=bad)
        status, out = ctx.run([ctx.app, "printers"], env=env, check_status=False)
        check(status == 1 and expected in out and "no server is started" in out,
              "a service file with %s: status %d: %s" % (what, status, out))
        check_no_server_started(ctx, env, "printers with a service file with %s" % what)

    log("A server refuses a control socket that cannot be one")
    kept = ctx.path("kept.txt")
    with open(kept, "w") as f:
        f.write("not a socket\n")
    for what, path, expected in [
            ("a relative path", "app.sock", "must be an absolute path"),
            ("a missing directory", ctx.path("missing", "app.sock"), "directory %s does not exist" % ctx.path("missing")),
            ("a regular file", kept, "%s exists and is not a socket" % kept),
            ("a directory", run + "/", "must name a file")]:
        status, out = ctx.run([ctx.app, "server", "-o", "control-socket=" + path, "-o", "server-port=8632",
                               "-o", "state-directory=" + ctx.path("refused"), "-o", "allow-root=yes"],
                              env=app.env, timeout=HANG, check_status=False)
        check(status != 0 and expected in out, "a server with %s as control socket: status %d: %s" %
              (what, status, out))
    with open(kept) as f:
        check(f.read() == "not a socket\n", "the refused server changed %s" % kept)


if __name__ == "__main__":
    run_test(main)
