#!/usr/bin/env python3
"""An external skill server for the supervisor tests, started as
`skill_server.py --port P --dir D`. The file "mode" in D chooses: "ok" (GET /
answers 200), "404" (every answer is 404) or "exit" (ends at once)."""
import argparse
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--dir", required=True)
args = parser.parse_args()
mode = open(os.path.join(args.dir, "mode")).read().strip()
print("skill server starting in mode", mode, flush=True)
if mode == "exit":
    sys.exit(1)


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        status = 404 if mode == "404" else 200
        body = b"python skill server"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


HTTPServer(("127.0.0.1", args.port), Handler).serve_forever()
