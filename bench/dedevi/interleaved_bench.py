#!/usr/bin/env python3
"""Our converter against the reference programs as whole commands, in one
run: each round runs every command once, in turn, so that a busy machine
slows both sides alike, ours and the reference taking turns at going first;
medians of wall time and of peak resident memory.

  bench/dedevi/interleaved_bench.py BUILD_DIR [ROUNDS]
  ONLY=pdf,small bench/dedevi/interleaved_bench.py BUILD_DIR [ROUNDS]

With ONLY, only the files whose names start with one of its words are
measured, and the manager is not.

Files are made here: a long Word 97 document and a PowerPoint 97 deck of
300 slides (LibreOffice, as legacy_bench.sh makes them) against antiword
and catppt; small and large docx, odt, epub, rtf and csv files against pandoc
-t gfm (the large ones in the first LARGE_ROUNDS rounds only, pandoc taking
seconds on them); a PDF of two pages and one of about 400 pages
(LibreOffice from make_documents.py) against pdftotext.

Then a manager of BUILD_DIR's pelunox on a port of its own, with a data
folder of its own: the small files opened as document tabs and closed
through its route (POST and DELETE /api/tabs), against the same pandoc
command; the route alone, on a small Markdown file that is not converted;
its resident memory after ten openings and closings of a 580-page docx
(LibreOffice, from the long Word document's source), against its start;
and a small tab opened, activated and closed alone and beside a 60 MB
document.
"""

import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
large_rounds = int(os.environ.get("LARGE_ROUNDS", "3"))
only = [word for word in os.environ.get("ONLY", "").split(",") if word]
ours = os.path.join(build, "bench", "dedevi", "dedevi_convert_file")
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp()


def soffice(*args):
    subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless", "--norestore", *args],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_files():
    # The generator of legacy_bench.sh, run as it is there.
    script = open(os.path.join(here, "legacy_bench.sh")).read()
    start = script.index("<<'PY'\n") + len("<<'PY'\n")
    subprocess.run([sys.executable, "-", work], input=script[start:script.index("\nPY\n", start)], text=True,
                   check=True)
    soffice("--convert-to", "doc:MS Word 97", "--outdir", work, f"{work}/long.fodt")
    subprocess.run(["pandoc", f"{work}/deck.md", "-o", f"{work}/deck.pptx"], check=True)
    soffice("--convert-to", "odp", "--outdir", work, f"{work}/deck.pptx")
    soffice("--convert-to", "ppt:MS PowerPoint 97", "--outdir", work, f"{work}/deck.odp")
    with open(f"{work}/small.md", "w") as f:
        f.write("# Report\n\nA short paragraph with *emphasis* and a [link](https://example.org).\n\n"
                "- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")
    for ext in ("docx", "odt", "epub"):
        subprocess.run(["pandoc", f"{work}/small.md", "-o", f"{work}/small.{ext}"], check=True)
    with open(f"{work}/small.csv", "w") as f:
        f.write("name,count\n" + "".join(f"item {i},{i}\n" for i in range(20)))
    # The large ones: 400 sections of the small one's kinds of blocks.
    with open(f"{work}/large.md", "w") as f:
        for n in range(400):
            f.write(f"# Part {n}\n\n" + "A paragraph with *emphasis*, `code` and a [link](https://example.org). " * 8 +
                    "\n\n- one\n- two\n  - nested\n\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n\n")
    for ext in ("docx", "odt", "epub"):
        subprocess.run(["pandoc", f"{work}/large.md", "-o", f"{work}/large.{ext}"], check=True)
    # RTF as a word processor writes it.
    for size in ("small", "large"):
        soffice("--convert-to", "rtf", "--outdir", work, f"{work}/{size}.docx")
    with open(f"{work}/large.csv", "w") as f:
        f.write("name,count,note\n" + "".join(f"item {i},{i},note of row {i}\n" for i in range(50000)))
    soffice("--convert-to", "docx", "--outdir", work, f"{work}/long.fodt")
    maker = os.path.join(here, "..", "..", "tests", "dedevi", "fixtures", "make_documents.py")
    for name, sections in (("two", 3), ("book", 530)):
        subprocess.run([sys.executable, maker, "long", f"{work}/{name}", str(sections)], check=True)
        soffice("--convert-to", "pdf", "--outdir", work, f"{work}/{name}.fodt")
    with open(f"{work}/note.md", "w") as f:
        f.write("# Note\n\nA small Markdown file, opened as it is.\n")


def run_once(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0] if os.path.isabs(argv[0]) else shutil.which(argv[0]), argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status, _ = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(argv)} failed")
    return seconds


# A child spawned from here counts this interpreter's memory in its peak
# until it execs: GNU time, spawned the same way, measures from its own
# small process instead.
def peak_kib(argv):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, check=True).stderr
    return int(out.strip().splitlines()[-1])


def main():
    make_files()
    pairs = [("doc", f"{work}/long.doc", ["antiword", f"{work}/long.doc"]),
             ("ppt", f"{work}/deck.ppt", ["catppt", f"{work}/deck.ppt"])]
    for size in ("small", "large"):
        for ext in ("docx", "odt", "epub", "rtf", "csv"):
            pandoc = ["pandoc", "-t", "gfm", f"{work}/{size}.{ext}"]
            if ext == "csv":
                pandoc[1:1] = ["-f", "csv"]
            pairs.append((f"{size} {ext}", f"{work}/{size}.{ext}", pandoc))
    for name in ("two", "book"):
        pairs.append((f"pdf {pages(f'{work}/{name}.pdf')} pages", f"{work}/{name}.pdf",
                      ["pdftotext", "-enc", "UTF-8", f"{work}/{name}.pdf", "/dev/null"]))
    if only:
        pairs = [pair for pair in pairs if any(pair[0].startswith(word) for word in only)]
    commands = []
    for name, path, reference in pairs:
        commands.append((name, "ours", [ours, path]))
        commands.append((name, reference[0], reference))
    times = {c[:2]: [] for c in commands}
    peaks = {c[:2]: [] for c in commands}
    for argv in (c[2] for c in commands):  # warm the page cache
        run_once(argv)
    print("load average before: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))
    for round in range(rounds):
        # The two commands of a pair take turns at going first: the second
        # finds in the caches what the first brought in (the file, a library
        # both load), which would favour the same side in every round.
        for i in range(0, len(commands), 2):
            pair = commands[i:i + 2] if round % 2 == 0 else [commands[i + 1], commands[i]]
            for name, who, argv in pair:
                if name.startswith("large") and round >= large_rounds:
                    continue
                times[(name, who)].append(run_once(argv))
                if round < 3:
                    peaks[(name, who)].append(peak_kib(argv))
    print(f"{'file':<15} {'command':<9} {'median ms':>10} {'peak KiB':>9}   ours vs reference "
          f"({rounds} rounds, large files {large_rounds})")
    for name, path, reference in pairs:
        ours_ms = statistics.median(times[(name, "ours")]) * 1000
        ref_ms = statistics.median(times[(name, reference[0])]) * 1000
        ours_peak = statistics.median(peaks[(name, "ours")])
        ref_peak = statistics.median(peaks[(name, reference[0])])
        for who, ms, peak in (("ours", ours_ms, ours_peak), (reference[0], ref_ms, ref_peak)):
            print(f"{name:<15} {who:<9} {ms:>10.2f} {peak:>9.0f}", end="")
            print(f"   {ref_ms / ours_ms:.2f}x as fast, {ours_peak / ref_peak:.2f}x the peak" if who == "ours" else "")
    if not only:
        manager(times)
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


def pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    return next((line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")), "?")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def manager(times):
    exe = os.path.join(build, "pelunox")
    port = free_port()
    data = os.path.join(work, "manager-data")
    os.makedirs(data)
    env = {"PELUNOX_DATA_DIR": data, "HOME": work, "PATH": "/usr/bin:/bin"}
    with open(os.path.join(work, "manager.log"), "w") as log:
        proc = subprocess.Popen([exe, "manager", "--port", str(port)], env=env, stdout=log, stderr=log)
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        for _ in range(300):
            try:
                connection.connect()
                break
            except OSError:
                time.sleep(0.1)
        # The request's head and body go out as they are written, as a
        # browser's do, without waiting for the first one's acknowledgement.
        connection.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def call(method, path, body=None):
            headers = {"Content-Type": "application/json"} if body is not None else {}
            connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
            response = connection.getresponse()
            text = response.read()
            if response.status != 200:
                raise SystemExit(f"{method} {path}: {response.status} {text[:200]!r}")
            return json.loads(text)

        def open_close(path):
            start = time.perf_counter()
            tab = call("POST", "/api/tabs", {"app": "document", "path": path})["tab"]["id"]
            seconds = time.perf_counter() - start
            call("DELETE", f"/api/tabs/{tab}")
            return seconds

        files = [("note md", f"{work}/note.md")] + [(f"small {ext}", f"{work}/small.{ext}")
                                                    for ext in ("docx", "odt", "epub", "rtf", "csv")]
        route = {name: [] for name, _ in files}
        for name, path in files:
            open_close(path)  # the first of its kind loads what the format needs
        for _ in range(rounds):
            for name, path in files:
                route[name].append(open_close(path))
        print(f"\nmanager route (POST /api/tabs, the tab then closed), {rounds} rounds; pandoc from the run above")
        for name, _ in files:
            ms = statistics.median(route[name]) * 1000
            line = f"{name:<15} route {ms:>8.2f} ms"
            if (name, "pandoc") in times:
                ref_ms = statistics.median(times[(name, "pandoc")]) * 1000
                line += f"   pandoc {ref_ms:.2f} ms: {ref_ms / ms:.2f}x as fast"
            print(line)

        book = f"{work}/long.docx"
        open_close(book)
        start = resident_kib(proc.pid)
        for _ in range(10):
            open_close(book)
        time.sleep(1)
        end = resident_kib(proc.pid)
        print(f"\nmanager RSS: {start / 1024:.1f} MiB after one conversion of the {docx_pages(book)}-page docx, "
              f"{end / 1024:.1f} MiB after ten more: {(end - start) / 1024:+.1f} MiB (goal: within 10 MiB)")

        # A small tab opened, activated and closed, alone and beside a
        # 60 MB document (Markdown, opened as it is).
        def small_rounds():
            spent = []
            for _ in range(rounds):
                start = time.perf_counter()
                tab = call("POST", "/api/tabs", {"app": "document", "path": f"{work}/note.md"})["tab"]["id"]
                call("POST", f"/api/tabs/{tab}/activate")
                call("DELETE", f"/api/tabs/{tab}")
                spent.append(time.perf_counter() - start)
            return statistics.median(spent) * 1000

        big = f"{work}/big.md"
        with open(big, "w") as f:
            line = "A line of a long Markdown document, opened as it is. " * 4 + "\n"
            f.write(line * (60_000_000 // len(line)))
        alone = small_rounds()
        call("POST", "/api/tabs", {"app": "document", "path": big})
        beside = small_rounds()
        print(f"small tab opened, activated and closed: {alone:.2f} ms alone, {beside:.2f} ms beside a "
              f"{os.path.getsize(big) / 1e6:.0f} MB document")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def docx_pages(path):
    soffice("--convert-to", "pdf", "--outdir", os.path.join(work, "count"), path)
    return pages(os.path.join(work, "count", os.path.basename(path)[:-5] + ".pdf"))


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
