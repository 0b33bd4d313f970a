#!/usr/bin/env python3
"""Writes the order in which the manager's functions are laid out.

    manager_order.py PELUNOX ORDER_FILE [SESSIONS [TURNS]]
    manager_order.py --check PELUNOX ORDER_FILE

Runs PELUNOX (the program's build, build/pelunox) as a manager under
callgrind twice, each time on a data folder that holds only a provider (a
scripted one, served here) as history_bench's `turns` part stores it (the
model not probed yet): once started and left idle, then shut down;
once started, left idle, then SESSIONS sessions (6 by default) of TURNS
turns each (10, the benchmark's), half a minute's pause after the first,
every session's event stream read for its turn and the global one
throughout, every session read and listed, then deleted, and the manager
left idle for the minute after. It writes to ORDER_FILE the symbols of the
executable's own functions that ran: first those both runs ran (the start
and the idling), then those only the turns ran, each group the most run
first, then the parts of them that the compiler moved out of line.
bench/dedevi/code_order.py reads the symbols and callgrind's counts, and
lays the functions out, for both orders.

Why: the kernel maps the 64 KiB around every page of code that runs, so
the functions of the turns, spread over the whole executable, kept most of
its code resident after the work ended; laid side by side, they fit in a
fraction of it.

A function missing from the file is laid out after them, as before: a stale
order file costs memory, never a wrong result. Run it again after large
changes to the manager's start, its chats or its API (see
src/main/CMakeLists.txt). With --check it fails when the executable's code
does not begin with the file's first function (the link did not take the
file) or when more than a quarter of the functions it names are gone.
"""
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dedevi"))
import code_order  # noqa: E402

HEADER = """\
# The manager's functions in the order the link lays them out: those its
# start and idling run, then those its chats' turns run. Written by
# bench/chat/manager_order.py build/pelunox src/main/manager.order (the
# program's build, `make run`'s); see that script and src/main/CMakeLists.txt.
"""


class Provider(http.server.BaseHTTPRequestHandler):
    """A model provider in the OpenAI-compatible wire format that answers
    every step with "final_answer" and the side requests (title, watcher,
    controller, reviews) with short fixed texts."""

    protocol_version = "HTTP/1.0"

    SIDES = [("Return ONLY a short title", "Chat title"),
             ("You are watching an AI agent helping a user", "Help the user."),
             ("You are a task controller keeping an AI agent on track", "CONTINUE"),
             ("You are the memory extractor.", '{"memories": []}'),
             ("You are the automatic self-review gate.", '{"shouldRefine": false}')]

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.reply(200, "application/json", json.dumps({"data": [{"id": "test-model", "object": "model"}]}))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode("utf-8", "replace")
        try:
            request = json.loads(body)
        except ValueError:
            request = {}
        stream = isinstance(request, dict) and request.get("stream", False)
        text = next((answer for marker, answer in self.SIDES if marker in body), None)
        if text is None:
            call = {"index": 0, "id": "call_1", "type": "function",
                    "function": {"name": "final_answer", "arguments": json.dumps({"answer": "ok"})}}
            if not stream:
                message = {"role": "assistant", "content": None, "tool_calls": [call]}
                return self.reply(200, "application/json",
                                  json.dumps({"choices": [{"index": 0, "message": message}]}))
            payloads = [{"choices": [{"index": 0, "delta": {"tool_calls": [call]}}]},
                        {"choices": [], "usage": {"prompt_tokens": 50, "completion_tokens": 5}}]
        elif not stream:
            message = {"role": "assistant", "content": text}
            return self.reply(200, "application/json", json.dumps({"choices": [{"index": 0, "message": message}]}))
        else:
            payloads = [{"choices": [{"index": 0, "delta": {"content": text}}]}]
        events = "".join(f"data: {json.dumps(p)}\n\n" for p in payloads) + "data: [DONE]\n\n"
        self.reply(200, "text/event-stream", events)

    def reply(self, status, content_type, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The config folder of every manager the script starts (XDG_CONFIG_HOME): the
# credential the first one makes there answers for all of them.
CONFIG_HOME = None


def credential():
    """The user's credential as the managers of this run keep it, or None
    before the first one has made it."""
    try:
        with open(os.path.join(CONFIG_HOME, "pelunox", "api.token")) as f:
            return f.read().strip()
    except (OSError, TypeError):
        return None


def auth_headers():
    token = credential()
    return {"Authorization": f"Bearer {token}"} if token else {}


def call(port, method, path, body=None, timeout=300):
    """The JSON answer of one request to the manager."""
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json", **auth_headers()})
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        text = answer.read()
    return json.loads(text) if text else None


class Events:
    """A server-sent event stream of the manager, read event by event."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=300)
        head = "".join(f"{name}: {value}\r\n" for name, value in auth_headers().items())
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{head}Accept: text/event-stream\r\n\r\n"
                          .encode())
        self.file = self.sock.makefile("rb")
        while self.file.readline() not in (b"\r\n", b"\n", b""):
            pass

    def next(self):
        """The name of the next event; None when the stream ends."""
        name = None
        for line in self.file:
            line = line.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith("event:"):
                name = line[6:].strip()
            elif line == "" and name:
                return name
        return None

    def close(self):
        self.sock.close()


class Manager:
    """`pelunox manager` on a data folder of its own, under callgrind when
    given its output file."""

    def __init__(self, program, data, out=None):
        self.port = free_port()
        command = [program, "manager", "--port", str(self.port)]
        if out:
            # Each process its own file: a child the manager forks (without
            # an exec) runs on under callgrind and would write over it.
            command = ["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}.%p"] + command
        env = dict(os.environ, PELUNOX_DATA_DIR=data, XDG_CONFIG_HOME=CONFIG_HOME)
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 300
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise SystemExit(f"the manager ended as it started ({self.process.returncode})")
            try:
                if "manager" in json.dumps(call(self.port, "GET", "/api/health", timeout=5)):
                    return
            except OSError:
                pass
            time.sleep(0.5)
        self.stop()
        raise SystemExit("the manager did not answer within 5 minutes")

    def stop(self):
        try:
            call(self.port, "POST", "/api/shutdown", timeout=30)
        except OSError:
            pass
        try:
            self.process.wait(timeout=300)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def turns(manager, provider_id, sessions, per_session):
    """The chats' work of the benchmark on a small scale."""
    everything = Events(manager.port, "/api/events")
    seen = []
    reader = threading.Thread(target=lambda: seen.extend(iter(everything.next, None)), daemon=True)
    reader.start()
    ids = []
    paused = False
    for _ in range(sessions):
        sid = call(manager.port, "POST", "/api/sessions", {})["id"]
        ids.append(sid)
        for _ in range(per_session):
            events = Events(manager.port, f"/api/sessions/{sid}/events")
            call(manager.port, "POST", "/api/chat", {"session_id": sid, "content": "go on", "provider_id": provider_id,
                                                       "model_id": "test-model", "enabled_memory": False})
            while (name := events.next()) not in ("session.idle", None):
                pass
            events.close()
            if name is None:
                raise SystemExit("a session's event stream ended before its turn did")
            if not paused:
                # The benchmark waits after its first turn: the session's
                # messages go back to its file meanwhile, and its next turn
                # reads them from there.
                time.sleep(30)
                paused = True
        call(manager.port, "GET", f"/api/sessions/{sid}")
        call(manager.port, "GET", "/api/sessions")
    for sid in ids:
        call(manager.port, "DELETE", f"/api/sessions/{sid}")
    # The minute after the work: what gives its memory back runs then.
    time.sleep(60)
    everything.close()


def check(program, order_file):
    """Whether the link laid PELUNOX's code out by the file, and how much of
    the file still names its functions."""
    with open(order_file) as f:
        names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    symbols = code_order.Symbols(program)
    gone = [name for name in names if name not in symbols.known]
    print(f"{len(names) - len(gone)} of the {len(names)} functions the order names are in the executable")
    for name in gone[:20]:
        print(f"  gone: {name}")
    sections = subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout
    text = int(re.search(r" \.text\s+PROGBITS\s+([0-9a-f]+)", sections).group(1), 16)
    first = next((start for start, name in zip(symbols.starts, symbols.names) if name == names[0]), None)
    if first != text:
        raise SystemExit(f"the code begins at {text:#x}, not with {names[0]} ({first and hex(first)}): "
                         "the link did not lay it out by the order file")
    if len(gone) * 4 > len(names):
        raise SystemExit("more than a quarter of the order's functions are gone: write it again "
                         "(bench/chat/manager_order.py)")


def prepare(program, work, provider_port):
    """A data folder in `work` that holds the scripted provider alone; its
    path and the provider's id."""
    # The provider is stored by the program itself, as its settings page
    # would; the folders of the runs take its record alone, with the model
    # as it was before the probes that adding it started (the benchmark
    # stores it so): the first start lays out the rest of the folder, and
    # the first turn finds the model unprobed.
    setup = os.path.join(work, "setup")
    os.makedirs(setup)
    manager = Manager(program, setup)
    try:
        provider = call(manager.port, "POST", "/api/providers",
                        {"name": "openai", "base_url": f"http://127.0.0.1:{provider_port}/v1",
                         "api_key": "sk-test"})
        call(manager.port, "POST", f"/api/providers/{provider['id']}/models",
             {"model_id": "test-model", "name": "Test model"})
    finally:
        manager.stop()
    with open(os.path.join(setup, "config", "providers.json")) as f:
        providers = json.load(f)
    for record in providers.values():
        record["models"] = [{"id": m["id"], "name": m["name"], "enabled": True, "tools": []}
                            for m in record["models"]]
    prepared = os.path.join(work, "data")
    os.makedirs(os.path.join(prepared, "config"))
    with open(os.path.join(prepared, "config", "providers.json"), "w") as f:
        json.dump(providers, f, indent=2)
    return prepared, provider["id"]


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--check":
        return check(sys.argv[2], sys.argv[3])
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    program, order_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    sessions = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    per_session = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    global CONFIG_HOME
    with tempfile.TemporaryDirectory() as work:
        CONFIG_HOME = os.path.join(work, "xdg")
        prepared, provider = prepare(program, work, server.server_port)
        copy = code_order.without_debug(program, work)
        symbols = code_order.Symbols(copy)
        runs = []
        for name in ("idle", "turns"):
            data, out = os.path.join(work, name), os.path.join(work, name + ".callgrind")
            shutil.copytree(prepared, data)
            manager = Manager(copy, data, out)
            try:
                time.sleep(10)
                if name == "turns":
                    turns(manager, provider, sessions, per_session)
            finally:
                manager.stop()
            runs.append(code_order.functions_in(f"{out}.{manager.process.pid}", copy, symbols))
            print(f"{name}: {len(runs[-1])} functions")
    server.shutdown()
    order, everywhere = code_order.layout(runs, symbols)
    code_order.write_order(order_file, order, HEADER)
    print(f"{len(order)} functions, {len(everywhere)} of them run by the idle manager too")


if __name__ == "__main__":
    main()
