#!/usr/bin/env python3
"""A scripted SSH server on 127.0.0.1 for the relay deployment tests.

It takes password logins for one user and runs each exec request with
/bin/sh -c in that user's home, with the folder of stand-in programs first
on PATH. Run by root, the commands run as the unprivileged user "nobody"
(uid 65534), so that nothing they do touches the machine beyond the home
folder; run by anyone else, they run as that user. Standard input, output,
error and the exit status travel as a real server sends them.

Every connection, login attempt and command is appended to the log file as
one JSON line, so a test can tell whether a password was ever offered.

  ssh_peer.py --port N --host-key FILE --user U --password P --home DIR
              --path DIR --log FILE --ready FILE

The host key is read from FILE, or made (ed25519) and written there when
FILE does not exist. Once listening, the port is written to the ready file.
"""

import argparse
import asyncio
import json
import os
import signal
import sys

import asyncssh

NOBODY = 65534


def parse_args():
    p = argparse.ArgumentParser()
    for name in ("--host-key", "--user", "--password", "--home", "--path", "--log", "--ready"):
        p.add_argument(name, required=True)
    p.add_argument("--port", type=int, default=0)
    return p.parse_args()


ARGS = parse_args()


def log(event, **fields):
    with open(ARGS.log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"event": event, **fields}) + "\n")


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        log("connect")

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        ok = username == ARGS.user and password == ARGS.password
        log("auth", user=username, ok=ok)
        return ok


def command_env():
    env = dict(os.environ)
    env["HOME"] = ARGS.home
    env["PATH"] = ARGS.path + ":" + env.get("PATH", "/usr/bin:/bin")
    env["USER"] = env["LOGNAME"] = ARGS.user
    return env


def as_user():
    if os.geteuid() != 0:
        return {}
    return {"user": NOBODY, "group": NOBODY, "extra_groups": []}


async def pump(source, sink):
    while True:
        data = await source.read(65536)
        if not data:
            return
        sink.write(data)


async def feed_stdin(process, child):
    try:
        while True:
            data = await process.stdin.read(65536)
            if not data:
                break
            child.stdin.write(data)
            await child.stdin.drain()
    except (asyncssh.Error, BrokenPipeError, ConnectionResetError):
        pass
    finally:
        try:
            child.stdin.close()
        except Exception:
            pass


async def run_command(process):
    command = process.command
    if command is None:
        process.exit(1)
        return
    log("exec", command=command)
    child = await asyncio.create_subprocess_exec(
        "/bin/sh", "-c", command,
        stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
        env=command_env(), cwd=ARGS.home, **as_user())
    feeder = asyncio.ensure_future(feed_stdin(process, child))
    await asyncio.gather(pump(child.stdout, process.stdout), pump(child.stderr, process.stderr))
    status = await child.wait()
    feeder.cancel()
    process.exit(status)


def host_key():
    if os.path.exists(ARGS.host_key):
        return asyncssh.read_private_key(ARGS.host_key)
    key = asyncssh.generate_private_key("ssh-ed25519")
    key.write_private_key(ARGS.host_key)
    return key


async def main():
    server = await asyncssh.create_server(
        Server, "127.0.0.1", ARGS.port, server_host_keys=[host_key()], process_factory=run_command,
        encoding=None, allow_scp=False, agent_forwarding=False, x11_forwarding=False)
    port = server.sockets[0].getsockname()[1]
    with open(ARGS.ready + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(port))
    os.replace(ARGS.ready + ".tmp", ARGS.ready)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except OSError as e:
        print(f"ssh peer: {e}", file=sys.stderr)
        sys.exit(1)
