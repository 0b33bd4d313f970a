#!/usr/bin/env python3
"""Four copies of a Word document of 450,000 short paragraphs opened as
document tabs at once in a manager of BUILD_DIR's pelunox, then closed: the
manager's idle figure, its peak (VmHWM) while the four convert, the bound
that the conversions running at once share, the resident memory right
after the closing and a minute later, all in one run. With a second build
folder, the same run on its program first, as the reference.

  bench/dedevi/tabs_at_once.py BUILD_DIR [REFERENCE_BUILD_DIR]

The document (about 1.2 MB packed, 20 MB of XML) is written here; each
paragraph is one run, "Line N of many.".
"""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

BOUND_MIB = 1024  # the shared bound of the conversions (dedevi/conversion.hpp)
DOCUMENTS = 4
PARAGRAPHS = 450000
work = tempfile.mkdtemp()


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_docx(path):
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    body = "".join(f"<w:p><w:r><w:t>Line {i} of many.</w:t></w:r></w:p>" for i in range(PARAGRAPHS))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override '
                   'PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
                   f'xmlns:r="{rel}"><w:body>{body}</w:body></w:document>')


def call(port, method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    response = connection.getresponse()
    return response.status, response.read()


def run(build, documents, small):
    port = free_port()
    data = tempfile.mkdtemp(dir=work)
    env = {"PELUNOX_DATA_DIR": data, "HOME": work, "PATH": "/usr/bin:/bin"}
    with open(os.path.join(work, "manager.log"), "a") as log:
        proc = subprocess.Popen([os.path.join(build, "pelunox"), "manager", "--port", str(port)], env=env, stdout=log,
                                stderr=log)
    try:
        for _ in range(300):
            try:
                call(port, "GET", "/api/health")
                break
            except OSError:
                time.sleep(0.1)
        # The first tab loads what the manager keeps for all later ones.
        status, answer = call(port, "POST", "/api/tabs", {"app": "document", "path": small})
        call(port, "DELETE", f"/api/tabs/{json.loads(answer)['tab']['id']}")
        time.sleep(1)
        idle = status_kib(proc.pid, "VmRSS")
        opened = [None] * len(documents)

        def open_one(i):
            opened[i] = call(port, "POST", "/api/tabs", {"app": "document", "path": documents[i]})

        begun = time.perf_counter()
        openers = [threading.Thread(target=open_one, args=(i,)) for i in range(len(documents))]
        for t in openers:
            t.start()
        for t in openers:
            t.join()
        seconds = time.perf_counter() - begun
        peak = status_kib(proc.pid, "VmHWM")
        failed = [status for status, _ in opened if status != 200]
        for status, answer in opened:
            if status == 200:
                call(port, "DELETE", f"/api/tabs/{json.loads(answer)['tab']['id']}")
        closed = status_kib(proc.pid, "VmRSS")
        time.sleep(60)
        later = status_kib(proc.pid, "VmRSS")
        print(f"{build}: {len(documents)} tabs opened in {seconds:.2f} s{' (failed: %s)' % failed if failed else ''}; "
              f"idle {idle / 1024:.0f} MiB, peak {peak / 1024:.0f} MiB (idle + bound {idle / 1024 + BOUND_MIB:.0f} MiB), "
              f"{closed / 1024:.0f} MiB right after the closing, {later / 1024:.0f} MiB a minute later "
              f"({(later - idle) / 1024:+.1f} MiB against idle)")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    builds = [os.path.abspath(b) for b in sys.argv[1:3]] or [os.path.abspath("build")]
    first = os.path.join(work, "many-0.docx")
    write_docx(first)
    documents = [first]
    for i in range(1, DOCUMENTS):
        documents.append(os.path.join(work, f"many-{i}.docx"))
        shutil.copyfile(first, documents[-1])
    small = os.path.join(work, "small.csv")
    with open(small, "w") as f:
        f.write("a,b\n1,2\n")
    print(f"document: {os.path.getsize(first)} bytes, {PARAGRAPHS} paragraphs; "
          "load average before: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))
    for build in reversed(builds):
        run(build, documents, small)


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
