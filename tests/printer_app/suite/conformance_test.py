"""The printer passes CUPS' own IPP conformance files.

ipptool runs ipp-1.1, ipp-2.0, ipp-2.1, ipp-everywhere and the
single-operation files that apply to an IPP Everywhere printer against one
printer of the server (ipptool -tI: every test runs, each one's result is
read). A test that fails must be one of the two lists below, with its
reason: tests that cannot apply to this printer, and limits of PAPPL 1.3.1
that the application cannot mend. A listed test that passes fails this
test too, so that the lists stay true.

The sample documents the files name are made here: A4 and Letter PDF and
PostScript documents, a colour and a grey JPEG, and the PWG raster samples
of ipp-everywhere at the printer's one resolution (600 dpi) in the two
types it takes (sgray_8, srgb_8), each printed plain, deflate- and
gzip-compressed (the file checks that each is taken; those on 4x6 in pages,
a size the printer lacks, end aborted). The samples at other resolutions
and of other types are empty files: ipptool wants them to exist, and skips
their tests, since the printer lists neither.

Besides: a Get-Printer-Attributes response keeps its size over many
requests (the printer's stored attributes do not grow), and its strings
(option labels) stay reachable; the printer's URIs and their security lists
are parallel for loopback clients and others; the toner cartridges are
listed as supplies, with their page; a held job has its reason; a
raster job cannot be held and is refused; events carry their subscription's
UUID; a held job does not keep the server from stopping and is held again
after the next start."""

import http.client
import os
import re
import shutil
import struct
from urllib.parse import urlparse

from documents import DOC_PS, Documents

# The suite's PostScript document, two pages long.
TWO_PAGE_PS = DOC_PS.replace("PAGES", "2")
from harness import (GS, HANG, check, ipp_test, log, print_job, printer_attributes, run_test,
                     wait_for, wait_job, App)

CUPS_TESTS = "/usr/share/cups/ipptool"
FILES = ["ipp-1.1", "ipp-2.0", "ipp-2.1", "ipp-everywhere"]
# The single-operation files that apply to an IPP Everywhere printer.
# The subscription comes first, so that the printing after it makes the
# events Get-Notifications (last) expects.
SINGLE = ["create-printer-subscription", "get-subscriptions",
          "get-printer-attributes", "get-printer-attributes-suite",
          "get-printer-description-attributes", "get-job-template-attributes",
          "print-job", "print-job-deflate", "print-job-gzip", "print-job-letter",
          "print-job-media-col", "print-job-and-wait", "print-job-hold", "print-job-password",
          "validate-job", "create-job", "get-jobs", "get-completed-jobs", "get-job-attributes",
          "get-job-attributes2", "cancel-current-job", "identify-printer",
          "identify-printer-display", "identify-printer-multiple", "get-notifications"]
# Single-operation files left out, and why:
#   get-devices, get-ppd, get-ppd-printer, get-ppds*, get-printers,
#   get-printers-printer-id, cups-create-local-printer: CUPS' own operations
#   of a CUPS scheduler, not of a printer;
#   create-job-format, create-job-sheets, create-job-timeout, set-attrs-hold:
#   their document is ../data/testprint.ps of CUPS' source tree;
#   fax-job: a fax-out service; print-uri: Print-URI (IPP Everywhere does not
#   require it, PAPPL has none); print-job-manual, print-job-media-needed:
#   manual feed and a media-needed prompt at the printer's panel, which the
#   printer has neither of; ipp-2.2: production printing (PWG 5100.7 and
#   later), which IPP Everywhere does not require;
#   ipp-backend: CUPS' ipp backend's own sequence.

# Tests that cannot apply to this printer: (file, test name): reason.
NOT_APPLICABLE = {
    ("get-printer-attributes-suite",
     "Get-Printer-Attributes (requested-attributes='media-col-database')"):
        "CUPS' file sends requested-attributes 'all' under this name and expects only "
        "media-col-database back: no printer that answers 'all' can pass it",
    ("get-notifications", "Get events using Get-Notifications"):
        "CUPS' file expects an attribute notify-event, which RFC 3995 does not define: events "
        "carry notify-subscribed-event (so do CUPS' own); the events and their subscription "
        "UUID are checked below",
}

# Tests that fail because of PAPPL 1.3.1 itself: (file, test name): reason.
PAPPL_LIMITS = {
    ("ipp-2.1", "PWG 5100.12 section 6.3 - Required Printer Description Attributes"):
        "IPP/2.1 (which PAPPL lists in ipp-versions-supported) requires Restart-Job and "
        "Set-Job-Attributes (job-settable-attributes-supported); PAPPL 1.3.1 has neither",
}


def sized_ps(paper):
    width, height = {"a4": (595, 842), "letter": (612, 792)}[paper]
    return TWO_PAGE_PS.replace("%%Pages: 2\n", "%%%%Pages: 2\n<< /PageSize [%d %d] >> setpagedevice\n"
                          % (width, height), 1)


def make_samples(ctx, directory):
    """The documents the conformance files name, in directory."""
    docs = Documents(ctx)
    shutil.copy(docs.images[("jpeg", False)][0], os.path.join(directory, "color.jpg"))
    shutil.copy(docs.images[("jpeg", True)][0], os.path.join(directory, "gray.jpg"))
    for paper in ("a4", "letter"):
        ps = os.path.join(directory, "document-%s.ps" % paper)
        with open(ps, "w") as f:
            f.write(sized_ps(paper))
        ctx.run(GS + ["-sDEVICE=pdfwrite", "-sPAPERSIZE=" + paper, "-dFIXEDMEDIA",
                      "-sOutputFile=" + os.path.join(directory, "document-%s.pdf" % paper), ps])
    # ipp-everywhere's raster samples at 600 dpi: two-page documents, one-page
    # documents and the pictures on 4x6 in paper.
    one_page = os.path.join(directory, "onepage.ps")
    with open(one_page, "w") as f:
        f.write(TWO_PAGE_PS.replace("1 1 2 {", "1 1 1 {", 1))
    sources = {"document": os.path.join(directory, "document-a4.ps"), "onepage": one_page}
    for type_name, space in (("sgray-8", "18"), ("srgb-8", "19")):
        out_dir = os.path.join(directory, "pwg-raster-samples-600dpi", type_name)
        os.makedirs(out_dir)
        for name in ("document", "onepage"):
            for paper in ("a4", "letter"):
                out = os.path.join(out_dir, "%s-%s-%s-600dpi.pwg" % (name, paper, type_name))
                ctx.run(GS + ["-sDEVICE=pwgraster", "-r600", "-sPAPERSIZE=" + paper, "-dFIXEDMEDIA",
                              "-dcupsColorSpace=" + space, "-dcupsBitsPerColor=8",
                              "-sOutputFile=" + out, sources[name]])
        for picture in ("color", "gray"):
            if picture == "gray" and type_name == "srgb-8":
                continue
            # The pictures' samples are 4x6 in pages (the contents do not matter).
            out = os.path.join(out_dir, "%s.jpg-4x6-%s-600dpi.pwg" % (picture, type_name))
            ctx.run(GS + ["-sDEVICE=pwgraster", "-r600", "-dDEVICEWIDTHPOINTS=288",
                          "-dDEVICEHEIGHTPOINTS=432", "-dFIXEDMEDIA", "-dcupsColorSpace=" + space,
                          "-dcupsBitsPerColor=8", "-sOutputFile=" + out, one_page])


def make_placeholders(directory, test_file):
    """ipptool reads every document a file names before it runs a test, also
    of the tests it skips: the raster samples at resolutions and of types the
    printer does not list (skipped by SKIP-IF-NOT-DEFINED, never sent) are
    empty files."""
    with open(test_file) as f:
        names = re.findall(r"^\s*FILE\s+(pwg-raster-samples-\S+)", f.read(), re.M)
    for name in names:
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").close()


RESULT = re.compile(r"^\s+(\S.*?)\s+\[(PASS|FAIL|SKIP)\]\s*$")


def run_file(ctx, directory, uri, name, args=()):
    """Runs one conformance file; returns ([(test name, result, details)],
    ipptool's output)."""
    # ipptool finds the documents beside the test file.
    _code, out = ctx.run(["ipptool", "-tI", "-T", str(HANG), "-f",
                          os.path.join(directory, "document-a4.pdf")] + list(args) +
                         [uri, os.path.join(directory, name + ".test")], timeout=6 * HANG,
                         check_status=False)
    with open(ctx.path("logs", "ipptool-%s.log" % name), "w") as f:
        f.write(out)
    results, current = [], None
    for line in out.splitlines():
        m = RESULT.match(line)
        if m:
            current = [m.group(1), m.group(2), []]
            results.append(current)
        elif current is not None and current[1] == "FAIL" and line.strip():
            current[2].append(line.strip())
    check(results, "ipptool %s gave no results:\n%s" % (name, out[-3000:]))
    return results, out


def wait_idle(ctx, uri):
    """Waits until the printer has no job left (the next file's jobs then
    start on an idle printer)."""
    def idle():
        values = printer_attributes(ctx, uri, ["queued-job-count", "printer-state"])
        return values.get("queued-job-count") == "0" and values.get("printer-state") in ("3", "idle")
    wait_for("the printer to be idle", idle, 2 * HANG, interval=1)


def get_printer_attributes_size(uri):
    """The size in bytes of one Get-Printer-Attributes response (all)."""
    def attr(tag, name, value):
        return (struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) +
                value.encode())
    request = (b"\x02\x00" + struct.pack(">HI", 0x000B, 1) + b"\x01" +
               attr(0x47, "attributes-charset", "utf-8") +
               attr(0x48, "attributes-natural-language", "en") + attr(0x45, "printer-uri", uri) +
               attr(0x44, "requested-attributes", "all") +
               attr(0x44, "", "printer-strings-languages-supported") + b"\x03")
    parsed = urlparse(uri)
    conn = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=HANG)
    try:
        conn.request("POST", parsed.path, body=request, headers={"Content-Type": "application/ipp"})
        body = conn.getresponse().read()
    finally:
        conn.close()
    check(body[2:4] == b"\x00\x00", "Get-Printer-Attributes answered status %s" % body[2:4].hex())
    return len(body)


def http_get(url):
    parsed = urlparse(url)
    conn = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=HANG)
    try:
        conn.request("GET", parsed.path)
        response = conn.getresponse()
        return response.status, response.read().decode("utf-8", "replace")
    finally:
        conn.close()


def check_attributes_stay(ctx, uri):
    sizes = [get_printer_attributes_size(uri) for _ in range(60)]
    check(len(set(sizes)) == 1, "the response size changed over 60 requests: %s" % sizes)
    values = printer_attributes(ctx, uri, ["printer-strings-languages-supported",
                                           "printer-strings-uri"])
    check(values.get("printer-strings-languages-supported") == "en",
          "printer-strings-languages-supported: %r" % values.get(
              "printer-strings-languages-supported"))
    strings_uri = values.get("printer-strings-uri", "")
    check(strings_uri.endswith("/ostrel-en.strings"), "printer-strings-uri: %r" % strings_uri)
    _status, strings = http_get(strings_uri)
    check('"ostrel-brightness"' in strings, "the strings file has no option label:\n%s" % strings[:500])
    log("Get-Printer-Attributes: %d bytes, the same over 60 requests; strings at %s" %
        (sizes[0], strings_uri))


TONERS = ["Black Toner", "Cyan Toner", "Magenta Toner", "Yellow Toner"]


def check_supplies(ctx, uri):
    """The colour model's four toner cartridges, level unknown, and the page
    printer-supply-info-uri names lists them."""
    values = printer_attributes(ctx, uri, ["printer-supply", "printer-supply-description",
                                           "printer-supply-info-uri"])
    check(values.get("printer-supply-description", "").split(",") == TONERS,
          "printer-supply-description: %r" % values.get("printer-supply-description"))
    supplies = values.get("printer-supply", "").split(";,")
    check(len(supplies) == 4 and all("type=tonerCartridge" in v and "level=-1" in v for v in supplies),
          "printer-supply: %r" % values.get("printer-supply"))
    status, page = http_get(values.get("printer-supply-info-uri", ""))
    check(status == 200 and all(toner in page for toner in TONERS),
          "printer-supply-info-uri %r answered %d" % (values.get("printer-supply-info-uri"), status))


def held_pdf_job(ctx, uri, directory, name):
    values = ipp_test(ctx, uri, "Print-Job " + name, "Print-Job",
                      [("name", "requesting-user-name", "tester"),
                       ("mimeMediaType", "document-format", "application/pdf"),
                       ("name", "job-name", name)],
                      [("keyword", "job-hold-until", "indefinite")],
                      file=os.path.join(directory, "document-a4.pdf"),
                      displays=("job-id", "job-uri", "job-state", "job-state-reasons"))
    check(values.get("job-state") in ("4", "pending-held"), "job %s is not held: %r" % (name, values))
    check("job-hold-until-specified" in values.get("job-state-reasons", ""),
          "held job %s has no job-hold-until-specified: %r" % (name, values))
    return values


def check_held_raster_refused(ctx, uri, directory, device_dir):
    """A raster job cannot be held (it prints as it arrives): it is refused,
    and nothing reaches the printer."""
    raster = os.path.join(directory, "pwg-raster-samples-600dpi", "sgray-8",
                          "onepage-a4-sgray-8-600dpi.pwg")
    before = set(os.listdir(device_dir))
    ipp_test(ctx, uri, "Print-Job held raster", "Print-Job",
             [("name", "requesting-user-name", "tester"),
              ("mimeMediaType", "document-format", "image/pwg-raster"),
              ("name", "job-name", "held-raster")],
             [("keyword", "job-hold-until", "indefinite")], file=raster,
             status="client-error-attributes-or-values-not-supported")
    values = ipp_test(ctx, uri, "Get-Jobs after the held raster", "Get-Jobs",
                      [("keyword", "which-jobs", "not-completed")], displays=("job-id",))
    check("job-id" not in values, "a job is left after the refused raster job: %r" % values)
    check(set(os.listdir(device_dir)) == before, "the refused raster job reached the printer")


def check_event_uuids(ctx, uri, subscription):
    """The events of a subscription carry its UUID."""
    values = ipp_test(ctx, uri, "Get-Subscription-Attributes", "Get-Subscription-Attributes",
                      [("integer", "notify-subscription-id", int(subscription))],
                      displays=("notify-subscription-uuid",))
    uuid = values.get("notify-subscription-uuid", "")
    check(uuid.startswith("urn:uuid:"), "subscription %s has UUID %r" % (subscription, uuid))
    _code, out = ctx.run(["ipptool", "-tv", "-d", "id=%s" % subscription, uri,
                          os.path.join(CUPS_TESTS, "get-notifications.test")], check_status=False)
    events = re.findall(r"notify-subscription-uuid \(uri\) = (\S*)", out)
    check(events and all(e == uuid for e in events),
          "event UUIDs %r, subscription's %r:\n%s" % (events[:5], uuid, out[-2000:]))


URI_LISTS = ("printer-uri-supported", "uri-security-supported", "uri-authentication-supported")
# An address of the test's network namespace that is not loopback.
OTHER_ADDRESS = "10.255.1.1"


def check_uri_lists(ctx, uri):
    """printer-uri-supported and its security lists are parallel for a
    loopback client and for one of another address."""
    values = printer_attributes(ctx, uri, URI_LISTS)
    lists = [values.get(name, "").split(",") for name in URI_LISTS]
    check(lists == [[uri], ["none"], ["none"]], "loopback client: %r" % lists)
    other_uri = uri.replace("localhost", OTHER_ADDRESS, 1)
    values = printer_attributes(ctx, other_uri, URI_LISTS)
    lists = [values.get(name, "").split(",") for name in URI_LISTS]
    check(lists == [[other_uri, other_uri.replace("ipp:", "ipps:", 1)], ["none", "tls"],
                    ["none", "none"]], "client of another address: %r" % lists)


STOPPED_HELD = re.compile(r"Stopping with \d+ held job\(s\), kept for the next start")


def check_held_job_kept(ctx, app, uri, directory, device_dir):
    """A held job does not keep the server from stopping (by its shutdown
    command, then by SIGTERM), and is held again, with its own attributes
    once each, after each start; released, it prints."""
    job = held_pdf_job(ctx, uri, directory, "kept-held")
    job_id = int(job["job-id"])
    displays = ("job-state", "job-state-reasons", "job-uuid", "job-name")
    before = ipp_test(ctx, uri, "Get-Job-Attributes held", "Get-Job-Attributes",
                      [("integer", "job-id", job_id)], displays=displays)
    for stop in ("shutdown", "SIGTERM"):
        stops = len(STOPPED_HELD.findall(app.log_text()))
        if stop == "shutdown":
            app.stop()
        else:
            status = app.proc.stop(timeout=HANG)
            check(status == 0, "the server ended with status %d on SIGTERM" % status)
        check(len(STOPPED_HELD.findall(app.log_text())) == stops + 1,
              "the server did not stop at once with a held job (%s):%s" % (stop, app.log_tail()))
        app.start()
        # ipptool fails the request if an attribute is listed twice.
        after = ipp_test(ctx, uri, "Get-Job-Attributes after " + stop, "Get-Job-Attributes",
                         [("integer", "job-id", job_id)], displays=displays)
        check(after == before, "held job after %s: %r, before: %r" % (stop, after, before))
    ipp_test(ctx, uri, "Release-Job", "Release-Job",
             [("integer", "job-id", job_id), ("name", "requesting-user-name", "tester")])
    check(wait_job(ctx, uri, job_id)["state"] == "completed", "the released job did not complete")
    check(any(name.startswith("kept-held") for name in os.listdir(device_dir)),
          "the released job wrote nothing")


def job_attributes_uri(ctx, uri, job):
    values = ipp_test(ctx, uri, "Get-Job-Attributes %d" % job, "Get-Job-Attributes",
                      [("integer", "job-id", job)], displays=("job-uri",))
    check(values.get("job-uri", "").startswith("ipp://"), "job %d has no job-uri: %r" % (job, values))
    return values["job-uri"]


def main(ctx):
    directory = ctx.path("conformance")
    os.makedirs(directory)
    make_samples(ctx, directory)
    for name in FILES + SINGLE:
        shutil.copy(os.path.join(CUPS_TESTS, name + ".test"), directory)
        make_placeholders(directory, os.path.join(directory, name + ".test"))
    # The server listens on every address: also on one that is not loopback.
    ctx.run(["ip", "addr", "add", OTHER_ADDRESS + "/32", "dev", "lo"])
    app = App(ctx, options=["listen-hostname=*"]).start()
    device_dir = ctx.path("out", "conform")
    uri = app.add_printer("conform", device_dir)
    check_attributes_stay(ctx, uri)
    check_uri_lists(ctx, uri)
    check_supplies(ctx, uri)
    check_held_raster_refused(ctx, uri, directory, device_dir)

    problems, summary, subscription = [], [], None
    for name in FILES + SINGLE:
        start = ctx.elapsed()
        target, args = uri, []
        if name.startswith("get-job-attributes"):
            # The job's own URI, of a job that has ended.
            job = print_job(ctx, uri, os.path.join(directory, "document-a4.pdf"), "application/pdf",
                            name)
            wait_job(ctx, uri, job)
            target = job_attributes_uri(ctx, uri, job)
        elif name == "cancel-current-job":
            # The current job: one held, which the file cancels.
            held_pdf_job(ctx, uri, directory, "current-job")
        elif name == "get-notifications":
            check(subscription, "create-printer-subscription made no subscription")
            args = ["-d", "id=" + subscription]
        results, out = run_file(ctx, directory, target, name, args)
        if name == "create-printer-subscription":
            m = re.search(r"notify-subscription-id \(integer\) = (\d+)", out)
            subscription = m.group(1) if m else None
        wait_idle(ctx, uri)
        counts = {k: sum(1 for r in results if r[1] == k) for k in ("PASS", "FAIL", "SKIP")}
        summary.append("%-36s %3d of %3d pass, %2d skipped (%.0f s)" % (
            name, counts["PASS"], len(results), counts["SKIP"], ctx.elapsed() - start))
        for test, result, details in results:
            key = (name, test)
            listed = NOT_APPLICABLE.get(key) or PAPPL_LIMITS.get(key)
            if result == "FAIL" and not listed:
                problems.append("%s: %s failed:\n    %s" % (name, test, "\n    ".join(details[:8])))
            elif result == "FAIL":
                log("%s: %s: not passed, as listed: %s" % (name, test, listed))
            elif result == "PASS" and listed:
                problems.append("%s: %s passes but is listed (%s)" % (name, test, listed))
    log("\n".join(summary))
    if problems:
        log("FAILED in the conformance files:\n" + "\n".join(problems))
    check(subscription, "create-printer-subscription made no subscription")
    check_event_uuids(ctx, uri, subscription)
    check_held_job_kept(ctx, app, uri, directory, device_dir)
    app.stop()
    check(not problems, "%d conformance tests failed (above)" % len(problems))


if __name__ == "__main__":
    run_test(main)
