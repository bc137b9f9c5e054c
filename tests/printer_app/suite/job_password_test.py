"""A job's PIN (job-password) and its names on their way to the PJL header:
the printer tells clients the longest PIN it takes and that it travels
unencrypted; a longer one is refused and no job is made; a PIN that fits
reaches the header as the held job's key; a job name and a user name over
IPP's 255 octets reach it cut to 255, never inside a character."""

import os

from harness import (check, inspect, ipp_test, log, pjl_lines, printer_attributes, run_test,
                     wait_for, wait_job, App, DRIVER, HANG, NetworkPrinter)

PAGE_PS = "%!PS\n0 0 1 setrgbcolor 100 100 200 200 rectfill showpage\n"


def job_ids(ctx, uri):
    out = ipp_test(ctx, uri, "Get-Jobs", "Get-Jobs",
                   [("keyword", "which-jobs", "all"), ("keyword", "requested-attributes", "job-id")],
                   displays=("job-id",))
    return out.get("job-id", "")


def quoted_value(lines, prefix):
    for line in lines:
        if line.startswith(prefix):
            return line[len(prefix):].strip('"')
    return None


def main(ctx):
    app = App(ctx).start()
    device = ctx.path("device")
    uri = app.add_printer("lx6000", device)
    ps = ctx.path("docs", "page.ps")
    os.makedirs(os.path.dirname(ps), exist_ok=True)
    with open(ps, "w") as f:
        f.write(PAGE_PS)

    attrs = printer_attributes(ctx, uri, ("job-password-supported", "job-password-encryption-supported"))
    check(attrs.get("job-password-supported") == "4", "job-password-supported: %s" % attrs)
    check(attrs.get("job-password-encryption-supported") == "none",
          "job-password-encryption-supported: %s" % attrs)
    log("ok the printer offers a PIN of 4 octets, unencrypted")

    # Too long, or not an octetString: refused, and no job is made.
    for syntax, value in (("octetString", "12345"), ("name", "1234")):
        ipp_test(ctx, uri, "Print-Job pin %s %s" % (syntax, value), "Print-Job",
                 [("name", "requesting-user-name", "tester"),
                  ("mimeMediaType", "document-format", "application/postscript"),
                  ("name", "job-name", "refused-pin"), (syntax, "job-password", value)],
                 file=ps, status="client-error-attributes-or-values-not-supported")
    ipp_test(ctx, uri, "Validate-Job pin 12345", "Validate-Job",
             [("name", "requesting-user-name", "tester"), ("octetString", "job-password", "12345")],
             status="client-error-attributes-or-values-not-supported")
    ipp_test(ctx, uri, "Validate-Job pin 1234", "Validate-Job",
             [("name", "requesting-user-name", "tester"), ("octetString", "job-password", "1234")])
    check(job_ids(ctx, uri) == "", "a refused PIN made a job: %s" % job_ids(ctx, uri))
    check(not os.listdir(device), "a refused PIN printed: %s" % os.listdir(device))
    log("ok a PIN of 5 octets or of another syntax is refused, no job made")

    # A PIN that fits, and names over 255 octets: "é" (two octets) straddles
    # octet 255 of the user name.
    # A file device cannot stand in here: it names its file after the job,
    # and a name of 255 octets is too long for a file name.
    printer = NetworkPrinter()
    app.command("add", "-d", "net", "-m", DRIVER, "-v", "socket://127.0.0.1:%d" % printer.port)
    uri = uri.replace("/lx6000", "/net")
    user = "u" * 254 + "\u00e9" + "tail"
    title = "t" * 300
    values = ipp_test(ctx, uri, "Print-Job long names", "Print-Job",
                      [("name", "requesting-user-name", user),
                       ("mimeMediaType", "document-format", "application/postscript"),
                       ("name", "job-name", title), ("octetString", "job-password", "4321")],
                      file=ps, displays=("job-id",))
    job_id = int(values["job-id"])
    result = wait_job(ctx, uri, job_id)
    check(result["state"] == "completed", "the PIN job ended %s: %s" %
          (result["state"], result.get("job-state-message")))
    job = wait_for("the job's bytes at the network printer", lambda: printer.job_containing(b"@PJL"), HANG)
    output = ctx.path("net-job.prn")
    with open(output, "wb") as f:
        f.write(job)
    lines = pjl_lines(inspect(ctx, output))
    for line in ("@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=4321"):
        check(line in lines, "no PJL line %s in %s" % (line, lines))
    check(quoted_value(lines, "@PJL SET USERNAME=") == "u" * 254,
          "USERNAME is not cut to 254 octets before the straddling character: %s" % lines[:8])
    check(quoted_value(lines, "@PJL JOB NAME=") == "t" * 255, "JOB NAME is not cut to 255 octets")
    # The PIN is never shown to clients.
    shown = ipp_test(ctx, uri, "Get-Job-Attributes %d" % job_id, "Get-Job-Attributes",
                     [("integer", "job-id", job_id)], displays=("job-password",))
    check("job-password" not in shown, "Get-Job-Attributes shows the PIN: %s" % shown)
    shown = ipp_test(ctx, uri, "Get-Job-Attributes names %d" % job_id, "Get-Job-Attributes",
                     [("integer", "job-id", job_id)], displays=("job-name", "job-originating-user-name"))
    check(shown.get("job-name") == "t" * 255 and shown.get("job-originating-user-name") == "u" * 254,
          "the job keeps names over 255 octets: %s" % shown)
    log("ok the PIN is the held job's key; the names are cut to 255 octets")
    app.stop()
    printer.close()


if __name__ == "__main__":
    run_test(main)
