#!/usr/bin/env python3
"""The HTTP peer of the pn.http tests: two servers on 127.0.0.1 (two
origins) with the same routes. Prints "ready <port> <other port>"."""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

OTHER = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, ctype, body, extra=()):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/json":
            self.answer(200, "application/json", b'{"a":1}')
        elif path == "/JSON":
            self.answer(200, "APPLICATION/JSON", b'{"a":1}')
        elif path == "/text":
            self.answer(404, "text/html; charset=utf-8", "héllo".encode())
        elif path == "/bin":
            self.answer(200, "application/octet-stream", bytes([0, 1, 2, 255]))
        elif path == "/cookies":
            self.answer(200, "text/plain", b"ok", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        elif path == "/echo":
            echo = {"method": self.command, "cookie": self.headers.get_all("Cookie") or [],
                    "x": self.headers.get("X-Test"), "body": body.decode("latin-1")}
            self.answer(200, "application/json", json.dumps(echo).encode())
        elif path == "/to-other":
            self.answer(302, None, b"", [("Location", "http://127.0.0.1:%d/json" % OTHER[0])])
        elif path == "/to-same":
            self.answer(302, None, b"", [("Location", "/json")])
        elif path == "/slow":
            time.sleep(5)
            self.answer(200, "text/plain", b"late")
        else:
            self.answer(404, "text/plain", b"none")

    do_GET = route
    do_POST = route
    do_PUT = route


def main():
    first = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    other = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    OTHER[0] = other.server_address[1]
    for server in (first, other):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready %d %d" % (first.server_address[1], other.server_address[1]), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
