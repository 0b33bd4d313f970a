"""The HTTP peer of the script host tests: statuses, binary bodies, two
Set-Cookie fields, redirect chains, a slow answer and an echo of the request.
Prints "ready <port>" once it listens on 127.0.0.1."""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path.startswith("/status/"):
            self.answer(int(path.split("/")[2]), b"status page")
        elif path == "/nul-late":
            self.answer(200, b"x" * 3000 + b"\x00")
        elif path == "/nul-early":
            self.answer(200, b"x" * 10 + b"\x00" + b"\xff\xfe")
        elif path == "/invalid-utf8":
            self.answer(200, b"ab\xffcd")
        elif path == "/cookies":
            self.answer(200, b"ok", [("Set-Cookie", "a=1"), ("X-Raw", "caf\xe9"), ("Set-Cookie", "b=2")])
        elif path.startswith("/redirect/"):
            left = int(path.split("/")[2])
            target = "/redirect/%d" % (left - 1) if left > 1 else "/final"
            self.answer(302, b"", [("Location", target)])
        elif path == "/final":
            self.answer(200, b"arrived")
        elif path == "/slow":
            time.sleep(1.5)
            self.answer(200, b"slow")
        else:
            echo = {
                "method": self.command,
                "content_type": self.headers.get("Content-Type"),
                "x_test": self.headers.get("X-Test"),
                "body": body.decode("utf-8", "replace"),
            }
            self.answer(200, json.dumps(echo).encode())

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("ready %d" % server.server_address[1], flush=True)
server.serve_forever()
