#!/usr/bin/python3
"""A scripted MCP server over standard input and output (stdlib only).

Usage: scripted_stdio.py SCRIPT_JSON [RECORD_FILE]
       scripted_stdio.py @SCRIPT_FILE [RECORD_FILE]   (a script past the
       length of one command-line argument)

The script is one JSON object:
  "initialize": the initialize result (default: tools capability only), or
                {"error": {...}} to refuse the handshake
  "methods":    {method: [answer, ...]}: each request of the method takes the
                next answer ({"result": ...} or {"error": ...}); the last one
                is reused; a method without answers gets -32601
  "after":      {method: [message, ...]}: sent after answering the method
  "noise":      a line written to standard output before anything else
  "flood":      a number of bytes written without a line end, after "noise"
  "silent":     [method, ...]: requests that are never answered
  "exit_on":    [method, ...]: the server exits when it receives one
An answer "ENV" is a tool result whose text is {"PATH": ..., "HOME": ...}
of the server's own environment, or of the variables the script lists in
"env_names".
Every line received is appended to RECORD_FILE when given.
"""
import json
import os
import sys

if sys.argv[1].startswith("@"):
    with open(sys.argv[1][1:]) as script_file:
        script = json.load(script_file)
else:
    script = json.loads(sys.argv[1])
record = open(sys.argv[2], "a") if len(sys.argv) > 2 else None
answers = {m: list(a) for m, a in script.get("methods", {}).items()}


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


if "noise" in script:
    sys.stdout.write(script["noise"] + "\n")
    sys.stdout.flush()

if "flood" in script:
    sys.stdout.write("x" * script["flood"])
    sys.stdout.flush()

for line in sys.stdin:
    if record:
        record.write(line)
        record.flush()
    message = json.loads(line)
    method = message.get("method")
    if method is None or "id" not in message:
        continue
    if method in script.get("exit_on", []):
        sys.exit(0)
    if method in script.get("silent", []):
        continue
    if method == "initialize":
        init = script.get("initialize", {
            "protocolVersion": message["params"]["protocolVersion"],
            "capabilities": {"tools": {}},
            "serverInfo": {"name": "scripted", "version": "1"},
        })
        if "error" in init:
            send({"jsonrpc": "2.0", "id": message["id"], "error": init["error"]})
        else:
            send({"jsonrpc": "2.0", "id": message["id"], "result": init})
    else:
        queue = answers.get(method)
        if not queue:
            send({"jsonrpc": "2.0", "id": message["id"],
                  "error": {"code": -32601, "message": "Method not found"}})
        else:
            answer = queue.pop(0) if len(queue) > 1 else queue[0]
            if answer == "ENV":
                env = {k: os.environ.get(k) for k in script.get("env_names", ["PATH", "HOME"])}
                answer = {"result": {"content": [{"type": "text", "text": json.dumps(env)}]}}
            send(dict({"jsonrpc": "2.0", "id": message["id"]}, **answer))
    for extra in script.get("after", {}).get(method, []):
        send(extra)
