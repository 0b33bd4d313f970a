#!/usr/bin/env python3
"""The manager's resident memory after it opened PDFs as document tabs: a
manager of BUILD_DIR's pelunox on a port and data folder of its own, its
VmRSS once idle, then each PDF opened as a tab and closed again, and its
VmRSS a minute later, beside whether poppler was ever mapped into it (the
conversions run in the converter's command, pelunox-convert, beside it).

  bench/dedevi/tab_memory.py BUILD_DIR PDF...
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

build = os.path.abspath(sys.argv[1])
pdfs = [os.path.abspath(p) for p in sys.argv[2:]]
work = tempfile.mkdtemp()


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def maps_poppler(pid):
    with open(f"/proc/{pid}/maps") as f:
        return any("poppler" in line for line in f)


def main():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = {"PELUNOX_DATA_DIR": os.path.join(work, "data"), "HOME": work, "PATH": "/usr/bin:/bin"}
    with open(os.path.join(work, "manager.log"), "a") as log:
        proc = subprocess.Popen([os.path.join(build, "pelunox"), "manager", "--port", str(port)], env=env, stdout=log,
                                stderr=log)
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        for _ in range(300):
            try:
                connection.connect()
                break
            except OSError:
                time.sleep(0.1)
        time.sleep(5)
        idle = status_kib(proc.pid, "VmRSS")
        print("load average: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))
        print(f"idle: {idle / 1024:.1f} MiB")
        for path in pdfs:
            begun = time.perf_counter()
            connection.request("POST", "/api/tabs", body=json.dumps({"app": "document", "path": path}),
                               headers={"Content-Type": "application/json"})
            response = connection.getresponse()
            answer = json.loads(response.read() or b"{}")
            seconds = time.perf_counter() - begun
            if response.status == 200:
                size = len(answer["tab"]["markdown"])
                connection.request("DELETE", f"/api/tabs/{answer['tab']['id']}")
                connection.getresponse().read()
                outcome = f"{size} B of Markdown"
            else:
                outcome = f"refused ({response.status}): {answer.get('error', '')[:100]}"
            rss = status_kib(proc.pid, "VmRSS")
            print(f"{os.path.basename(path):<28} {seconds:>6.2f} s  RSS {rss / 1024:.1f} MiB  {outcome}")
        time.sleep(60)
        after = status_kib(proc.pid, "VmRSS")
        print(f"a minute after: {after / 1024:.1f} MiB ({(after - idle) / 1024:+.1f} MiB); "
              f"peak {status_kib(proc.pid, 'VmHWM') / 1024:.1f} MiB; poppler mapped: {maps_poppler(proc.pid)}")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
