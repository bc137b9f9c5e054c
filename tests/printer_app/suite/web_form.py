"""A web client of the printer application's forms, run as another user or
on another host by the admin test:

    web_form.py URL [--token-from URL] [--cookies FILE] [--user NAME:PASSWORD]
                [--origin ORIGIN] [NAME=VALUE ...]

With NAME=VALUE pairs it POSTs them as a form to URL (with the page's CSRF
token, "session", read first from --token-from when given), else it GETs
URL. Cookies are kept in FILE between runs. --user signs in (HTTP Basic,
sent with every request); --origin sends the Origin of the page the form
claims to come from, as a browser does. An https URL is taken with
whatever certificate the server shows (the test's own server's). Prints one JSON object: the
HTTP status, whether a token was found, and the body."""

import base64
import http.cookiejar
import json
import re
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

HANG = 300


def fetch(opener, url, data=None, headers=None):
    try:
        with opener.open(urllib.request.Request(url, data=data, headers=headers or {}),
                         timeout=HANG) as reply:
            return reply.status, reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace")


def main(argv):
    url = argv[1]
    token_from, cookies, fields, headers, origin = None, None, {}, {}, None
    rest = argv[2:]
    while rest:
        arg = rest.pop(0)
        if arg == "--token-from":
            token_from = rest.pop(0)
        elif arg == "--cookies":
            cookies = rest.pop(0)
        elif arg == "--user":
            headers["Authorization"] = "Basic " + base64.b64encode(rest.pop(0).encode()).decode()
        elif arg == "--origin":
            origin = rest.pop(0)
        else:
            name, _, value = arg.partition("=")
            fields[name] = value
    jar = http.cookiejar.LWPCookieJar(cookies) if cookies else http.cookiejar.CookieJar()
    if cookies:
        try:
            jar.load(ignore_discard=True)
        except OSError:
            pass
    unverified = ssl.create_default_context()
    unverified.check_hostname = False
    unverified.verify_mode = ssl.CERT_NONE
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar),
                                         urllib.request.HTTPSHandler(context=unverified))
    token = None
    if token_from:
        _status, page = fetch(opener, token_from, headers=headers)
        found = re.search(r'name="session" value="([^"]+)"', page)
        token = found.group(1) if found else None
    if fields:
        # A session given among the fields is sent as it is (a forged one).
        fields.setdefault("session", token or "")
        posted = dict(headers, **({"Origin": origin} if origin else {}))
        status, body = fetch(opener, url, urllib.parse.urlencode(fields).encode(), posted)
    else:
        status, body = fetch(opener, url, headers=headers)
    if cookies:
        jar.save(ignore_discard=True)
    print(json.dumps({"status": status, "token": token is not None, "body": body}))


if __name__ == "__main__":
    main(sys.argv)
