"""The web interface in a real browser: headless Chromium (driven through the
DevTools protocol) opens the printer's page and its "Printing Defaults" page
(screenshots kept in the work directory), changes two defaults through the
form with a real click on its submit button, and the printer's resource file,
the settings tool reading that file and the printer's IPP defaults must all
show the new values."""

import json
import os
import shutil

from harness import HANG, check, log, printer_attributes, run_test, wait_for, App, Failure, Proc
from cdp import Page

DEVTOOLS_PORT = 9222
SHOT_WIDTH = 1100

# Every form field of the page, with its choices, as JSON.
FIELDS_JS = """JSON.stringify(Array.from(document.querySelectorAll('form')).map(f => ({
  action: f.getAttribute('action'), method: f.method,
  fields: Array.from(f.elements).map(e => ({name: e.name, type: e.type, value: e.value,
    options: e.options ? Array.from(e.options).map(o => o.value) : undefined}))})))"""

# Chooses a value of a select or radio group of the defaults form, as a
# user's click does; tells whether the choice was there.
SET_JS = """(() => { const radio = document.querySelector('form input[name="%(n)s"][value="%(v)s"]');
  if (radio) { radio.click(); return radio.checked; }
  const e = document.querySelector('form select[name="%(n)s"]');
  if (!e || !Array.from(e.options).some(o => o.value === '%(v)s')) return false;
  e.value = '%(v)s'; e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"""

SUBMIT_JS = """(() => { const f = document.querySelector('form input[name="session"]').form;
  const b = f.querySelector('input[type=submit], button[type=submit], button:not([type])');
  b.click(); })()"""


def shoot(page, path):
    """Saves a screenshot of the page and checks it is a PNG of the page's
    width with something on it."""
    page.screenshot(path, width=SHOT_WIDTH)
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG image" % path)
    width = int.from_bytes(head[16:20], "big")
    check(width == SHOT_WIDTH and os.path.getsize(path) > 5000,
          "%s is %d pixels wide and %d bytes" % (path, width, os.path.getsize(path)))


def rc_values(path):
    values = {}
    with open(path, errors="replace") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.strip().split("=", 1)
                values[key.strip()] = value.strip()
    return values


def main(ctx):
    browser = shutil.which("chromium")
    check(browser is not None, "chromium is missing (scripts/install-deps.sh installs it)")
    app = App(ctx).start()
    uri = app.add_printer("lx6000", ctx.path("device"))
    rc = os.path.join(app.state, "printer-1.rc")
    wait_for("the printer's resource file", lambda: os.path.exists(rc), HANG)
    before = rc_values(rc)
    check(before.get("ZVMonoColor") != "Mono" and before.get("TonerSaveMode") != "ON",
          "the model's defaults already hold the values this test sets: %s" % before)

    profile = ctx.path("chromium-profile")
    os.makedirs(profile)
    chromium = Proc(ctx, "chromium", [
        browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage", "--user-data-dir=" + profile,
        "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % DEVTOOLS_PORT,
        "about:blank"], env=dict(ctx.env, HOME=profile))
    page = None
    try:
        page = Page(DEVTOOLS_PORT, timeout=HANG)
        base = "http://localhost:%d" % app.port
        page.navigate(base + "/lx6000")
        shots = ctx.path("screenshots")
        os.makedirs(shots, exist_ok=True)
        shoot(page, os.path.join(shots, "printer.png"))
        title = page.evaluate("document.title") or ""
        check("lx6000" in title.lower() or "lx6000" in (page.evaluate(
            "document.body.innerText") or "").lower(), "the printer page does not name the printer")

        page.navigate(base + "/lx6000/printing")
        shoot(page, os.path.join(shots, "printing-defaults.png"))
        fields = json.loads(page.evaluate(FIELDS_JS))
        with open(ctx.path("printing-defaults-form.json"), "w") as f:
            json.dump(fields, f, indent=1)
        names = {field["name"] for form in fields for field in form["fields"]}
        check("session" in names, "the defaults form has no session key (CSRF token): %s" % names)
        check(page.evaluate(SET_JS % {"n": "print-color-mode", "v": "monochrome"}),
              "the defaults form has no print-color-mode choice 'monochrome': %s" % fields)
        check(page.evaluate(SET_JS % {"n": "ostrel-toner-save-mode", "v": "on"}),
              "the defaults form has no vendor choice ostrel-toner-save-mode 'on': %s" % fields)
        page.click_and_wait(SUBMIT_JS)
        shoot(page, os.path.join(shots, "printing-defaults-saved.png"))
        text = page.evaluate("document.body.innerText") or ""
        log("after saving: %s" % " ".join(text.split())[:200])
    finally:
        if page:
            page.close()
        chromium.stop_group(timeout=HANG)

    def changed():
        values = rc_values(rc)
        return values.get("ZVMonoColor") == "Mono" and values.get("TonerSaveMode") == "ON"
    try:
        wait_for("the resource file to change", changed, HANG)
    except Failure:
        raise Failure("the resource file did not change: %s" % rc_values(rc))
    unchanged = {k: v for k, v in rc_values(rc).items() if k not in ("ZVMonoColor", "TonerSaveMode")}
    expected = {k: v for k, v in before.items() if k not in ("ZVMonoColor", "TonerSaveMode")}
    check(unchanged == expected, "other settings changed too: %s -> %s" % (expected, unchanged))
    log("ok resource file: ZVMonoColor=Mono, TonerSaveMode=ON, nothing else changed")

    # The settings tool reads the file the form wrote and agrees: setting the
    # same two values again, it writes the file back byte for byte.
    if ctx.cavrelo:
        tool = ctx.path("cavrelo_LX6000")
        os.symlink(ctx.cavrelo, tool)
        with open(rc, "rb") as f:
            written = f.read()
        ctx.run([tool, "-rcfile", rc, "-corm", "Mono", "-ts", "ON"])
        with open(rc, "rb") as f:
            rewritten = f.read()
        check(rewritten == written, "the settings tool rewrites the app's file differently:\n%s\n--\n%s"
              % (written.decode(errors="replace"), rewritten.decode(errors="replace")))
    values = printer_attributes(ctx, uri, ["print-color-mode-default",
                                           "ostrel-toner-save-mode-default"])
    check(values.get("print-color-mode-default") == "monochrome" and
          values.get("ostrel-toner-save-mode-default") == "on",
          "the printer's IPP defaults do not follow: %s" % values)
    log("ok the settings tool and the IPP defaults agree with the web form")

    # The defaults survive a restart of the app.
    app.stop()
    app.start()
    values = printer_attributes(ctx, uri, ["print-color-mode-default"])
    check(values.get("print-color-mode-default") == "monochrome",
          "the default is lost after a restart: %s" % values)
    app.stop()
    log("ok screenshots in %s" % ctx.path("screenshots"))


if __name__ == "__main__":
    run_test(main)
