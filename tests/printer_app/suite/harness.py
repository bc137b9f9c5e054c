"""Shared pieces of the printer application's whole-program tests.

Every test script runs itself inside private network, mount, PID and UTS
namespaces: the servers listen on a loopback interface nobody else sees,
the host name they see (and could set) is the namespace's own,
/tmp and /run are private (so the filter's page files and the app's control
socket are the test's own), and every process the test starts ends with the
namespace. The scripts take the same command line:

    SCRIPT --app APP --inspector INSPECTOR --compare PAGE_COMPARE
           --models MODELS_DIR --work WORK_DIR [--cavrelo CAVRELO]

Exit status 0 passed, 1 failed, 77 skipped (no namespaces here).

No check depends on how fast the machine is: every wait is for an event (a
port that answers, a job state, a file, a log line), and its bound (HANG)
is one that only a hung program reaches.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SKIP = 77
# Seconds after which a wait for something that is bound to happen gives up:
# reached only by a hang, never by a slow or busy machine.
HANG = 300
INSIDE = "OSTREL_APPTEST_INSIDE"
DRIVER = "ostrel_lx6000"
GS = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"]
# The sanitizer runtime's helper that turns addresses into function names.
SYMBOLIZER = "llvm-symbolizer"

# Raster sizes of the sample model (its paperinf) and the IPP names.
PAPERS = {
    "A4": {"ipp": "iso_a4_210x297mm", "raster": (4960, 7016), "gs": "a4", "pjl": "A4",
           "hmm": (21000, 29700)},
    "Letter": {"ipp": "na_letter_8.5x11in", "raster": (5100, 6600), "gs": "letter",
               "pjl": "LETTER", "hmm": (21590, 27940)},
}


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(message):
    print(message, flush=True)


def parse_args():
    parser = argparse.ArgumentParser()
    for name in ("app", "inspector", "compare", "models", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--cavrelo", default="")
    parser.add_argument("--time-limit", type=int, default=900)
    return parser.parse_args()


def run_test(main):
    """Runs main(ctx) inside the private namespaces; the process's exit status
    tells the result."""
    args = parse_args()
    if os.environ.get(INSIDE) != "1":
        sys.exit(_enter_namespaces(args))
    ctx = Context(args)
    status = 0
    try:
        main(ctx)
        log("PASS")
    except Failure as failure:
        log("FAIL: %s" % failure)
        status = 1
    except Exception:  # a harness fault is a failure too, with its trace
        import traceback
        traceback.print_exc()
        status = 1
    finally:
        ctx.close()
    if status == 0:
        ctx.remove_large_files()
    else:
        log("work directory kept: %s" % ctx.work)
    sys.exit(status)


def _enter_namespaces(args):
    for program in ("unshare", "ip", "timeout", "ipptool", "gs"):
        if shutil.which(program) is None and not os.path.exists("/usr/sbin/" + program):
            log("FAIL: %s is missing (scripts/install-deps.sh installs it)" % program)
            return 1
    command = ["unshare", "--net", "--mount", "--pid", "--uts", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        command.insert(1, "--map-root-user")
    probe = subprocess.run(command + ["true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
    if probe.returncode != 0:
        log("SKIP: private network, mount, PID and UTS namespaces (unshare) are not available")
        return SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    env["PATH"] = env.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"
    # A hung server or client cannot outlive the test: the time limit ends
    # the namespace's first process, and the kernel ends all the others.
    inner = command + [sys.executable] + sys.argv
    result = subprocess.run(["timeout", "-k", "10", str(args.time_limit)] + inner, env=env,
                            check=False)
    if result.returncode in (124, 137):
        log("FAIL: the test did not end within %d s" % args.time_limit)
        return 1
    return result.returncode


class Proc:
    """A process of the test, with its output in a log file."""

    def __init__(self, ctx, name, argv, env=None, cwd=None):
        self.name = name
        self.log_path = os.path.join(ctx.work, "logs", name + ".log")
        self._log = open(self.log_path, "ab")
        self.popen = subprocess.Popen(argv, stdout=self._log, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, env=env, cwd=cwd,
                                      start_new_session=True)
        self.pid = self.popen.pid
        ctx.procs.append(self)

    def running(self):
        return self.popen.poll() is None

    def stop(self, timeout=60, sig=signal.SIGTERM):
        """Ends the process (signal, bounded wait, then SIGKILL); returns its status."""
        if self.running():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(timeout=30)
                self._log.close()
                raise Failure("%s did not end within %d s of signal %d" % (self.name, timeout, sig))
        self._log.close()
        return self.popen.returncode

    def stop_group(self, timeout=60):
        """Ends the process, then whatever is left of its process group (a
        browser's zygote and renderers)."""
        try:
            self.stop(timeout=timeout)
        finally:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


class Context:
    """Paths and programs of one test run, and its processes."""

    def __init__(self, args):
        self.app = os.path.abspath(args.app)
        self.inspector = os.path.abspath(args.inspector)
        self.compare = os.path.abspath(args.compare)
        self.models = os.path.abspath(args.models)
        self.cavrelo = os.path.abspath(args.cavrelo) if args.cavrelo else ""
        self.work = os.path.abspath(args.work)
        self.procs = []
        self.large_files = []
        shutil.rmtree(self.work, ignore_errors=True)
        for sub in ("logs", "docs", "refs", "out", "ipp"):
            os.makedirs(os.path.join(self.work, sub))
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # Private /tmp and /run: the filter's page files and PAPPL's control
        # socket (always in /tmp) are this test's alone, so that a shutdown
        # command never reaches another test's server. A checkout below /tmp
        # (the programs, the models, the work directory) is bound back into
        # the private /tmp at the same path. Below /run it cannot be.
        used = [self.work, self.app, self.inspector, self.compare, self.models,
                os.path.dirname(os.path.abspath(__file__))] + ([self.cavrelo] if self.cavrelo else [])
        self.private_tmp = not any(p.startswith("/run/") for p in used)
        if self.private_tmp:
            kept = sorted({os.path.join("/tmp", os.path.relpath(p, "/tmp").split(os.sep)[0])
                           for p in used if p.startswith("/tmp/")})
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run"], check=True)
            machine_tmp = "/run/ostrel-machine-tmp"
            if kept:
                os.makedirs(machine_tmp)
                subprocess.run(["mount", "--bind", "/tmp", machine_tmp], check=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
            for path in kept:
                os.makedirs(path)
                subprocess.run(["mount", "--bind",
                                os.path.join(machine_tmp, os.path.relpath(path, "/tmp")), path],
                               check=True)
        else:
            log("note: the programs or the work directory are below /run; /tmp and /run are "
                "not made private")
        self.env = dict(os.environ)
        self.env.pop(INSIDE, None)
        self.env["OSTREL_PRINTERS_DIR"] = self.models
        # An installed service's file would send the sub-commands to the
        # service: the test's servers are found as PAPPL finds them.
        self.env["OSTREL_PRINTER_APP_SERVICE_FILE"] = ""
        self.start_time = time.monotonic()

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def close(self):
        for proc in reversed(self.procs):
            if proc.running():
                try:
                    proc.stop(timeout=20)
                except Failure as failure:
                    log("cleanup: %s" % failure)

    def remove_large_files(self):
        for path in self.large_files:
            if os.path.exists(path):
                os.remove(path)

    def run(self, argv, timeout=HANG, check_status=True, env=None, input_bytes=None):
        """Runs a program to its end (bounded); returns (status, output)."""
        try:
            result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    input=input_bytes, env=env or self.env, timeout=timeout,
                                    check=False)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end within %d s" % (" ".join(argv), timeout))
        out = result.stdout.decode("utf-8", "replace")
        if check_status and result.returncode != 0:
            raise Failure("%s: status %d\n%s" % (" ".join(argv), result.returncode, out[-3000:]))
        return result.returncode, out

    def elapsed(self):
        return time.monotonic() - self.start_time


def wait_for(what, predicate, timeout, interval=0.2):
    """Polls predicate until it returns a true value; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %d s waiting for %s" % (timeout, what))
        time.sleep(interval)


# --- Processes of the namespace ---------------------------------------------

def processes():
    """Every process of the namespace: {pid: (name, state, ppid)}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(entry)] = (cmdline or name, fields[0], int(fields[1]))
    return found


def descendants(pid):
    """The processes below pid, as {pid: description}."""
    table = processes()
    result, todo = {}, [pid]
    while todo:
        parent = todo.pop()
        for child, (name, state, ppid) in table.items():
            if ppid == parent and child not in result:
                result[child] = "%d %s [%s]" % (child, name[:120], state)
                todo.append(child)
    return result


def stray_processes(known_pids):
    """Processes that nobody of the test started and that are not below a
    known process: orphans a server left behind (reparented to the test, the
    namespace's first process). Zombies among them are reaped here. A
    sanitized program's symbolizer (started to match a stack against the
    LeakSanitizer suppressions, not waited for at exit) is not one of them."""
    me = os.getpid()
    table = processes()
    keep = set(known_pids) | {me}
    for pid in list(known_pids):
        keep |= set(descendants(pid))
    strays = {}
    for pid, (name, state, ppid) in table.items():
        if pid in keep or ppid != me:
            continue
        if state == "Z":
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        if state == "Z" and os.path.basename(name.split()[0]) == SYMBOLIZER:
            continue
        strays[pid] = "%d %s [%s]" % (pid, name[:120], state)
    return strays


# --- The printer application -----------------------------------------------

class App:
    """One ostrel-printer-app server of the test, on its own port and
    directories, with printers whose device is a directory of files."""

    def __init__(self, ctx, name="app", port=8631, options=()):
        self.ctx = ctx
        self.name = name
        self.port = port
        self.options = list(options)
        self.state = ctx.path(name, "state")
        self.spool = ctx.path(name, "spool")
        self.tmp = ctx.path(name, "tmp")
        for directory in (self.state, self.spool, self.tmp):
            os.makedirs(directory, exist_ok=True)
        self.log_file = ctx.path("logs", name + "-server.log")
        self.env = dict(ctx.env, TMPDIR=self.tmp)
        self.proc = None

    def command(self, *args, timeout=HANG, check_status=True):
        """Runs a client sub-command of the app against this server."""
        return self.ctx.run([self.ctx.app] + list(args), timeout=timeout,
                            check_status=check_status, env=self.env)

    def start(self):
        argv = [self.ctx.app, "server",
                "-o", "state-directory=" + self.state,
                "-o", "spool-directory=" + self.spool,
                "-o", "server-port=%d" % self.port,
                "-o", "log-file=" + self.log_file,
                "-o", "log-level=debug"]
        # The suite runs as root, which the server refuses unless told; its
        # printers' device directories are below the work directory.
        if os.geteuid() == 0 and not any(o.startswith("allow-root=") for o in self.options):
            argv += ["-o", "allow-root=yes"]
        if not any(o.startswith("file-device-directory=") for o in self.options):
            argv += ["-o", "file-device-directory=" + self.ctx.work]
        for option in self.options:
            argv += ["-o", option]
        self.proc = Proc(self.ctx, self.name + "-server", argv, env=self.env)

        def answers():
            check(self.proc.running(),
                  "the server ended at start (status %s):\n%s%s" %
                  (self.proc.popen.returncode, self.proc.output()[-3000:], self.log_tail()))
            with socket.socket() as s:
                s.settimeout(2)
                try:
                    s.connect(("127.0.0.1", self.port))
                    return True
                except OSError:
                    return False
        wait_for("the server on port %d" % self.port, answers, HANG)
        return self

    def add_printer(self, printer, device_dir, driver=DRIVER):
        os.makedirs(device_dir, exist_ok=True)
        self.command("add", "-d", printer, "-m", driver, "-v", "file://" + device_dir)
        return "ipp://localhost:%d/ipp/print/%s" % (self.port, printer)

    def stop(self, timeout=HANG):
        """Shuts the server down with its own command; it must end cleanly
        (a sanitizer's leak report makes its status non-zero)."""
        if self.proc is None or not self.proc.running():
            return
        self.command("shutdown", timeout=HANG, check_status=False)
        try:
            self.proc.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.stop(timeout=HANG, sig=signal.SIGKILL)
            raise Failure("the server did not end within %d s of its shutdown command" % timeout)
        status = self.proc.stop()
        check(status == 0, "the server ended with status %d:\n%s" %
              (status, self.proc.output()[-5000:]))

    def restart(self):
        """Kills the server and whatever runs below it, and starts it again
        (its printers come back from its state directory)."""
        below = list(self.children())
        if self.proc.running():
            self.proc.stop(timeout=HANG, sig=signal.SIGKILL)
        for pid in below:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        stray_processes([])
        # Killed filters leave their files; they are not the next case's.
        for path in leftover_files(self.tmp):
            os.remove(path)
        if self.ctx.private_tmp:
            for name in os.listdir("/tmp"):
                if name.startswith("ec_tmppage_"):
                    os.remove(os.path.join("/tmp", name))
        return self.start()

    def children(self):
        return descendants(self.proc.pid) if self.proc else {}

    def log_text(self):
        try:
            with open(self.log_file, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log_tail(self, lines=40):
        return "\n--- server log (end) ---\n" + "\n".join(self.log_text().splitlines()[-lines:])

    def assert_idle(self, known_pids=(), timeout=HANG):
        """After a job: no child process of the server, no stray process,
        no temporary file of the app or the filter left."""
        def idle():
            return not self.children()
        try:
            wait_for("the server's child processes to end", idle, timeout)
        except Failure:
            raise Failure("child processes left: %s" % "; ".join(self.children().values()))
        strays = stray_processes([self.proc.pid] + list(known_pids))
        check(not strays, "processes left behind: %s" % "; ".join(strays.values()))
        left = leftover_files(self.tmp)
        if self.ctx.private_tmp:
            left += [os.path.join("/tmp", n) for n in os.listdir("/tmp")
                     if n.startswith("ec_tmppage_")]
        check(not left, "temporary files left: %s" % ", ".join(left))


class NetworkPrinter:
    """A printer on loopback (in the test's own network namespace) that
    accepts connections and keeps what each one sends, read to its end. With
    reading=False it reads none of them until start_reading(), and its small
    receive buffer fills at once: a printer that stopped taking data."""

    def __init__(self, reading=True):
        self.server = socket.socket()
        if not reading:
            self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.reading = threading.Event()
        if reading:
            self.reading.set()
        self.lock = threading.Lock()
        self.received = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        self.reading.wait()
        data = b""
        with conn:
            conn.settimeout(HANG)
            while True:
                try:
                    chunk = conn.recv(1 << 20)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
        with self.lock:
            self.received.append(data)

    def start_reading(self):
        self.reading.set()

    def job_containing(self, marker):
        """The bytes of the first ended connection that hold marker, or None."""
        with self.lock:
            found = [data for data in self.received if marker in data]
        return found[0] if found else None

    def close(self):
        self.server.close()


def write_document(ctx, name, text):
    """A document of the test's, readable by the server's user."""
    path = ctx.path("docs", name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)
    return path


def leftover_files(directory):
    found = []
    for root, _dirs, files in os.walk(directory):
        found += [os.path.join(root, name) for name in files]
    return found


# --- IPP requests through ipptool -------------------------------------------

def _ipp_value(value):
    if isinstance(value, bool):
        return "boolean", "true" if value else "false"
    if isinstance(value, int):
        return "integer", str(value)
    return "keyword", value


def ipp_test(ctx, uri, name, operation, operation_attrs=(), job_attrs=(), file=None,
             displays=(), status="successful-ok", timeout=HANG, retry_busy=False,
             group="job-attributes-tag", prefix=(), target="printer-uri"):
    """Runs one ipptool test and returns {attribute: value text} of the
    displayed attributes. operation_attrs and job_attrs are (syntax, name,
    value) triples; a value that is a list becomes a set (a collection value
    is given as its text). job_attrs go in the group named (printer
    attributes for Set-Printer-Attributes). prefix is put before ipptool's
    command line (another user, another host). target names the URI
    attribute (system-uri for the system's operations). Asked for a
    password, ipptool finds none on its (empty) input."""
    lines = ["{", '  NAME "%s"' % name, "  OPERATION %s" % operation,
             "  GROUP operation-attributes-tag",
             "  ATTR charset attributes-charset utf-8",
             "  ATTR naturalLanguage attributes-natural-language en",
             "  ATTR uri %s $uri" % target]
    for syntax, attr, value in operation_attrs:
        lines.append("  ATTR %s %s %s" % (syntax, attr, _quote(value)))
    if job_attrs:
        lines.append("  GROUP %s" % group)
        for syntax, attr, value in job_attrs:
            lines.append("  ATTR %s %s %s" % (syntax, attr, _quote(value)))
    if file:
        lines.append('  FILE "%s"' % file)
    lines.append("  STATUS %s" % status)
    for attr in displays:
        lines.append("  DISPLAY %s" % attr)
    lines.append("}")
    path = ctx.path("ipp", "%s-%d.test" % (re.sub(r"[^A-Za-z0-9]+", "-", name), time.monotonic_ns()))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    deadline = time.monotonic() + timeout
    while True:
        # A streamed raster job's request lasts as long as its printing.
        code, out = ctx.run(list(prefix) + ["ipptool", "-T", str(HANG), "-t", uri, path],
                            timeout=timeout, check_status=False, input_bytes=b"")
        # The app takes one streamed raster job at a time and answers others
        # "busy"; clients retry.
        if not (retry_busy and code != 0 and "server-error-busy" in out and
                time.monotonic() < deadline):
            break
        time.sleep(0.5)
    if code != 0:
        raise Failure("ipptool %s on %s failed:\n%s" % (name, uri, out[-3000:]))
    values = {}
    for line in out.splitlines():
        m = re.match(r"\s+([a-z0-9-]+) \(([^)]*)\) = (.*)$", line)
        if m:
            values[m.group(1)] = m.group(3)
    return values


def _quote(value):
    if isinstance(value, (list, tuple)):
        return ",".join(_quote(v) for v in value)
    text = str(value)
    if text.startswith("{"):
        return text
    return '"%s"' % text.replace('"', '\\"') if re.search(r'[\s,"]', text) or text == "" else text


def print_job(ctx, uri, path, doc_format, job_name, attrs=(), user="tester", password=None,
              timeout=2 * HANG):
    """Print-Job with a file; returns the job id. While the app answers
    "busy" the request is sent again, for at most timeout seconds."""
    op = [("name", "requesting-user-name", user), ("mimeMediaType", "document-format", doc_format),
          ("name", "job-name", job_name)]
    if password is not None:
        op.append(("octetString", "job-password", password))
    values = ipp_test(ctx, uri, "Print-Job " + job_name, "Print-Job", op, attrs, file=path,
                      displays=("job-id",), timeout=timeout, retry_busy=True)
    check("job-id" in values, "Print-Job %s gave no job-id" % job_name)
    return int(values["job-id"])


TERMINAL = {"7": "canceled", "8": "aborted", "9": "completed",
            "canceled": "canceled", "aborted": "aborted", "completed": "completed"}


def job_attributes(ctx, uri, job_id):
    return ipp_test(ctx, uri, "Get-Job-Attributes %d" % job_id, "Get-Job-Attributes",
                    [("integer", "job-id", job_id)],
                    displays=("job-state", "job-state-message", "job-state-reasons",
                              "job-impressions-completed", "job-printer-state-message"))


def wait_job(ctx, uri, job_id, timeout=HANG):
    """Waits (bounded) until the job has ended; returns its attributes with
    "state" set to completed, canceled or aborted."""
    def ended():
        values = job_attributes(ctx, uri, job_id)
        state = TERMINAL.get(values.get("job-state", ""))
        if not state:
            return None
        values["state"] = state
        return values
    values = wait_for("job %d to end" % job_id, ended, timeout, interval=0.5)
    if values["state"] == "aborted" and not values.get("job-state-message"):
        # A job PAPPL aborts before the app's code sees it gets its message
        # from the app's task thread once PAPPL lets go of the job, a moment
        # after its state. Without one after the bound, the caller's check
        # of the message tells.
        def message():
            again = job_attributes(ctx, uri, job_id)
            return again if again.get("job-state-message") else None
        try:
            values = wait_for("a message of aborted job %d" % job_id, message, HANG, interval=0.5)
            values["state"] = "aborted"
        except Failure:
            pass
    return values


def job_ids(ctx, uri, which):
    """The ids of the printer's jobs that Get-Jobs lists for which-jobs
    (completed, not-completed, all), in the order it lists them."""
    path = ctx.path("ipp", "get-jobs-%s-%d.test" % (which, time.monotonic_ns()))
    with open(path, "w") as f:
        f.write("""{
  NAME "Get-Jobs %s"
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  ATTR keyword which-jobs %s
  ATTR keyword requested-attributes job-id
  STATUS successful-ok
}
""" % (which, which))
    _code, out = ctx.run(["ipptool", "-T", str(HANG), "-tv", uri, path])
    return [int(n) for n in re.findall(r"job-id \(integer\) = (\d+)", out)]


def processing_job(ctx, uri):
    """The id of the printer's job being processed, or None."""
    values = ipp_test(ctx, uri, "Get-Jobs", "Get-Jobs",
                      [("keyword", "which-jobs", "not-completed"), ("integer", "limit", 1),
                       ("keyword", "requested-attributes", ["job-id", "job-state"])],
                      displays=("job-id", "job-state"))
    if values.get("job-state") in ("processing", "5"):
        return int(values["job-id"])
    return None


def wait_printing(ctx, uri, job_id):
    """Waits (bounded) until the job is being processed."""
    wait_for("job %d to print" % job_id,
             lambda: job_attributes(ctx, uri, job_id).get("job-state") in ("processing", "5"), HANG)


def cancel_job(ctx, uri, job_id):
    ipp_test(ctx, uri, "Cancel-Job %d" % job_id, "Cancel-Job",
             [("integer", "job-id", job_id), ("name", "requesting-user-name", "tester")])


def printer_attributes(ctx, uri, names):
    return ipp_test(ctx, uri, "Get-Printer-Attributes", "Get-Printer-Attributes",
                    [("keyword", "requested-attributes", list(names))], displays=names)


# --- Documents and their own rendering --------------------------------------

def render(ctx, document, paper, out, device="ppmraw"):
    """Renders a PostScript or PDF document as the app does: 600 dpi at the
    model's raster size of the paper, each page placed as the app places it,
    pages back to back."""
    width, height = PAPERS[paper]["raster"]
    # The app's page placement (scaling=auto): turned, shrunk when larger, centred.
    fitting = os.path.join(os.path.dirname(ctx.models), "tools", "page_fitting", "auto_scaling.ps")
    with open(fitting) as f:
        placement = f.read()
    ctx.run(GS + ["-dNOINTERPOLATE", "-sDEVICE=" + device, "-r600",
                  "-g%dx%d" % (width, height), "-dFIXEDMEDIA",
                  "-sOutputFile=" + out, "-c", placement, "-f", document], timeout=300)
    ctx.large_files.append(out)
    return out


def gs_raster(ctx, document, paper, out, device, grey=False):
    """A client's raster document: Ghostscript's PWG or Apple raster device at
    600 dpi for the paper's own size (a pixel or two off the model's)."""
    space = "18" if grey else "19"
    ctx.run(GS + ["-sDEVICE=" + device, "-r600", "-sPAPERSIZE=" + PAPERS[paper]["gs"],
                  "-dcupsColorSpace=" + space, "-dcupsBitsPerColor=8",
                  "-sOutputFile=" + out, document], timeout=300)
    return out


def decode_raster(ctx, raster, out):
    """The pages of a client's raster document, decoded with libcups."""
    ctx.run([ctx.compare, "--decode", raster, out], timeout=300)
    ctx.large_files.append(out)
    return out


def ppm_size(path):
    """Width and height of the first page of a PPM/PGM file."""
    with open(path, "rb") as f:
        head = f.read(64).split()
    return int(head[1]), int(head[2])


def compare_pages(ctx, job_file, reference, options=(), timeout=600):
    """Decodes the job's pages with libcups and compares them with the
    reference; returns the comparer's report."""
    code, out = ctx.run([ctx.compare, job_file, reference] + list(options), timeout=timeout,
                        check_status=False)
    check(code == 0, "%s: pages differ from %s %s:\n%s" %
          (os.path.basename(job_file), os.path.basename(reference), " ".join(options), out[-2000:]))
    return out


def inspect(ctx, job_file, previews=None):
    """Validates a job file with the project's strict reader; returns its
    report (the PJL lines indented by two blanks)."""
    argv = [ctx.inspector]
    if previews:
        argv += ["-o", previews]
    code, out = ctx.run(argv + [job_file], timeout=300, check_status=False)
    check(code == 0, "%s is not a valid job: %s" % (job_file, out[-2000:]))
    return out


def pjl_lines(report):
    return [line.strip() for line in report.splitlines() if line.startswith("  @PJL")]


def page_count(report):
    m = re.search(r"^Total: (\d+) pages", report, re.M)
    check(m is not None, "the inspector reports no page total")
    return int(m.group(1))


def wait_output(device_dir, job_name, timeout=HANG):
    """The device file of a job (named after the job) once it exists."""
    def found():
        for name in os.listdir(device_dir):
            if name.startswith(job_name + ".") or name == job_name:
                return os.path.join(device_dir, name)
        return None
    return wait_for("the device file of %s in %s" % (job_name, device_dir), found, timeout)
