#!/usr/bin/env python3
"""The files that expand far beyond what a conversion may build, opened as
document tabs in a manager of BUILD_DIR's pelunox: for each file a manager
of its own (port and data folder of its own), so that its peak (VmHWM) is
that file's; the time of the opening (POST /api/tabs, answered with the tab
or with the limit the conversion ran into), the peak, and the resident
memory once the tab is closed, against the manager's start.

  bench/dedevi/manager_bounds.py BUILD_DIR

The files are written by dedevi_bombs --expanding: a 463-byte .ods naming
one cell 3.9 million times, a 439 KB .xlsx whose 300 sheets all name one
sheet part, and a 510 MB RTF that is one paragraph. The bounds they are held
to: 5 s and 1 GiB.
"""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
work = tempfile.mkdtemp()


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def one(path):
    port = free_port()
    data = os.path.join(work, "data-" + os.path.basename(path))
    os.makedirs(data)
    env = {"PELUNOX_DATA_DIR": data, "HOME": work, "PATH": "/usr/bin:/bin"}
    with open(os.path.join(work, "manager.log"), "a") as log:
        proc = subprocess.Popen([os.path.join(build, "pelunox"), "manager", "--port", str(port)], env=env, stdout=log,
                                stderr=log)
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        for _ in range(300):
            try:
                connection.connect()
                break
            except OSError:
                time.sleep(0.1)
        time.sleep(0.5)
        start = status_kib(proc.pid, "VmRSS")
        begun = time.perf_counter()
        connection.request("POST", "/api/tabs", body=json.dumps({"app": "document", "path": path}),
                           headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        answer = json.loads(response.read() or b"{}")
        seconds = time.perf_counter() - begun
        if response.status == 200:
            outcome = "opened"
            connection.request("DELETE", f"/api/tabs/{answer['tab']['id']}")
            connection.getresponse().read()
        else:
            error = str(answer.get("error", ""))
            outcome = f"refused ({response.status}): ...{error[-110:]}"
        peak = status_kib(proc.pid, "VmHWM")
        time.sleep(1)
        end = status_kib(proc.pid, "VmRSS")
        print(f"{os.path.basename(path):<14} {os.path.getsize(path):>11} B {seconds:>6.2f} s  peak {peak / 1024:>6.0f} MiB  "
              f"RSS {start / 1024:.0f} -> {end / 1024:.0f} MiB  {outcome}")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    subprocess.run([os.path.join(build, "bench", "dedevi", "dedevi_bombs"), "--expanding", work], check=True)
    print("load average before: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))
    for name in ("repeated.ods", "shared.xlsx", "paragraph.rtf"):
        one(os.path.join(work, name))


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
