#!/usr/bin/python3
"""An MCP server over standard input and output that writes its answers the
way it is told to (stdlib only).

Usage: paced_stdio.py [RECORD_FILE]

It offers one tool, "say"; each call is answered on a thread of its own, so
that answers to calls made together come in the order their pacing gives.
The call's arguments say how:
  "text":     the text of the answer
  "delay_ms": a pause before the answer is written
  "before":   messages (notifications, requests of the server) written just
              ahead of the answer, in the same write
  "after":    messages written just after the answer, in the same write
  "pieces":   the write is cut into this many pieces, "gap_ms" apart; no
              other answer comes between them
  "die_mid":  half of the write goes out, then the server kills itself
Every line received is appended to RECORD_FILE when given.
"""
import json
import os
import signal
import sys
import threading
import time

record = open(sys.argv[1], "a") if len(sys.argv) > 1 else None
write_lock = threading.Lock()
out = sys.stdout.buffer


def encode(message):
    return (json.dumps(message) + "\n").encode()


def write(data):
    with write_lock:
        out.write(data)
        out.flush()


def call(message):
    args = (message.get("params") or {}).get("arguments") or {}
    time.sleep(args.get("delay_ms", 0) / 1000)
    answer = {"jsonrpc": "2.0", "id": message["id"],
              "result": {"content": [{"type": "text", "text": args.get("text", "")}]}}
    data = b"".join(encode(m) for m in args.get("before", [])) + encode(answer) + \
        b"".join(encode(m) for m in args.get("after", []))
    with write_lock:
        if args.get("die_mid"):
            out.write(data[: len(data) // 2])
            out.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        pieces = max(1, args.get("pieces", 1))
        size = -(-len(data) // pieces)
        for i in range(0, len(data), size):
            if i:
                time.sleep(args.get("gap_ms", 0) / 1000)
            out.write(data[i:i + size])
            out.flush()


for line in sys.stdin:
    if record:
        record.write(line)
        record.flush()
    message = json.loads(line)
    method = message.get("method")
    if method is None or "id" not in message:
        continue  # a notification, or the client's answer to a request of ours
    if method == "initialize":
        write(encode({"jsonrpc": "2.0", "id": message["id"], "result": {
            "protocolVersion": message["params"]["protocolVersion"],
            "capabilities": {"tools": {}},
            "serverInfo": {"name": "paced", "version": "1"}}}))
    elif method == "tools/list":
        write(encode({"jsonrpc": "2.0", "id": message["id"], "result": {
            "tools": [{"name": "say", "inputSchema": {"type": "object"}}]}}))
    elif method == "tools/call":
        threading.Thread(target=call, args=(message,), daemon=True).start()
    else:
        write(encode({"jsonrpc": "2.0", "id": message["id"],
                      "error": {"code": -32601, "message": "Method not found"}}))
