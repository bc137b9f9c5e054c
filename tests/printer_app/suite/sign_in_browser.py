"""Headless Chromium signs in to the printer application's web interface and
saves a printing default, driven through the DevTools protocol by the
network test on the host where Chromium runs:

    sign_in_browser.py DEVTOOLS_PORT PAGE_URL USER PASSWORD SHOTS_DIR NAME VALUE

It opens PAGE_URL (a printer's "Printing Defaults" page) and dismisses the
browser's question for credentials, as a user who has none would: the page
then shown is saved as sign-in.png. It opens the page again and answers the
question with USER and PASSWORD, chooses VALUE for the form's NAME and
submits the form with a click; the page after saving is saved as saved.png.
Prints one JSON object: the text of both pages, and whether the choice was
there."""

import json
import os
import sys
import time

from cdp import Page
from web_test import SET_JS, SUBMIT_JS

HANG = 300


def pump(page, until, credentials):
    """Answers the browser's paused requests and questions for credentials
    (with credentials, or by dismissing them when None) until the event
    until arrives."""
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline:
        message = page.events.pop(0) if page.events else json.loads(page.ws.receive())
        method = message.get("method")
        params = message.get("params", {})
        if method == "Fetch.requestPaused":
            send(page, "Fetch.continueRequest", requestId=params["requestId"])
        elif method == "Fetch.authRequired":
            if credentials:
                answer = {"response": "ProvideCredentials", "username": credentials[0],
                          "password": credentials[1]}
            else:
                answer = {"response": "CancelAuth"}
            send(page, "Fetch.continueWithAuth", requestId=params["requestId"],
                 authChallengeResponse=answer)
        elif method == until:
            return message
    raise TimeoutError("no %s event within %d s" % (until, HANG))


def send(page, method, **params):
    """Sends a command without waiting for its answer (answers are events
    to pump here: the page waits for the requests it pauses)."""
    page.next_id += 1
    page.ws.send(json.dumps({"id": page.next_id, "method": method, "params": params}))


def open_page(page, url, credentials):
    page.events.clear()
    send(page, "Page.navigate", url=url)
    pump(page, "Page.loadEventFired", credentials)


def main(argv):
    port, url, user, password, shots, name, value = argv[1:8]
    page = Page(int(port), timeout=HANG)
    try:
        page.call("Fetch.enable", handleAuthRequests=True, patterns=[{"urlPattern": "*"}])
        open_page(page, url, None)
        page.screenshot(os.path.join(shots, "sign-in.png"))
        refused = page.evaluate("document.body.innerText") or ""
        open_page(page, url, (user, password))
        chosen = page.evaluate(SET_JS % {"n": name, "v": value})
        page.events.clear()
        send(page, "Runtime.evaluate", expression=SUBMIT_JS)
        pump(page, "Page.loadEventFired", (user, password))
        page.screenshot(os.path.join(shots, "saved.png"))
        saved = page.evaluate("document.body.innerText") or ""
    finally:
        page.close()
    print(json.dumps({"refused": refused, "chosen": bool(chosen), "saved": saved}))


if __name__ == "__main__":
    main(sys.argv)
