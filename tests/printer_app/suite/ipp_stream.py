"""A Print-Job request whose document is sent piece by piece, under the
test's control, so that a job can be caught in the middle of a page."""

import socket
import struct
from urllib.parse import urlparse

from harness import HANG


def _attr(tag, name, value):
    name_bytes, value_bytes = name.encode(), value.encode()
    return (struct.pack(">BH", tag, len(name_bytes)) + name_bytes +
            struct.pack(">H", len(value_bytes)) + value_bytes)


class StreamingPrintJob:
    """Print-Job over one HTTP/1.1 connection with a chunked body: the IPP
    request, then the document in the pieces given to send()."""

    def __init__(self, uri, job_name, doc_format, user="tester"):
        parsed = urlparse(uri)
        # The app reads a streamed page as fast as it prints it.
        self.sock = socket.create_connection((parsed.hostname, parsed.port), timeout=HANG)
        request = (b"\x02\x00" + struct.pack(">HI", 0x0002, 1) + b"\x01" +
                   _attr(0x47, "attributes-charset", "utf-8") +
                   _attr(0x48, "attributes-natural-language", "en") +
                   _attr(0x45, "printer-uri", uri) +
                   _attr(0x42, "requesting-user-name", user) +
                   _attr(0x42, "job-name", job_name) +
                   _attr(0x49, "document-format", doc_format) + b"\x03")
        headers = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/ipp\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n" % (parsed.path, parsed.hostname, parsed.port))
        self.sock.sendall(headers.encode())
        self.send(request)

    def send(self, data):
        for start in range(0, len(data), 65536):
            piece = data[start:start + 65536]
            self.sock.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")

    def abandon(self):
        """Drops the connection without ending the document."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def finish(self, timeout=HANG):
        """Ends the document and returns the IPP status code of the answer."""
        self.sock.sendall(b"0\r\n\r\n")
        self.sock.settimeout(timeout)
        answer = b""
        while b"\r\n\r\n" not in answer:
            piece = self.sock.recv(65536)
            if not piece:
                break
            answer += piece
        head, _sep, body = answer.partition(b"\r\n\r\n")
        while len(body) < 4:
            piece = self.sock.recv(65536)
            if not piece:
                break
            body += piece
        self.sock.close()
        return struct.unpack(">H", body[2:4])[0] if len(body) >= 4 else None
