#!/usr/bin/env python3
"""Our converter against the reference programs as whole commands, in one
run: each round runs every command once, in turn, so that a busy machine
slows both sides alike; medians of wall time and of peak resident memory.

  bench/dedevi/interleaved_bench.py BUILD_DIR [ROUNDS]

Files are made here: a long Word 97 document and a PowerPoint 97 deck of
300 slides (LibreOffice, as legacy_bench.sh makes them) against antiword
and catppt, and small docx, odt, epub and csv files against pandoc -t gfm.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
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
    for ext in ("docx", "odt", "epub", "csv"):
        pandoc = ["pandoc", "-t", "gfm", f"{work}/small.{ext}"]
        if ext == "csv":
            pandoc[1:1] = ["-f", "csv"]
        pairs.append((f"small {ext}", f"{work}/small.{ext}", pandoc))
    commands = []
    for name, path, reference in pairs:
        commands.append((name, "ours", [ours, path]))
        commands.append((name, reference[0], reference))
    times = {c[:2]: [] for c in commands}
    peaks = {c[:2]: [] for c in commands}
    for argv in (c[2] for c in commands):  # warm the page cache
        run_once(argv)
    for round in range(rounds):
        for name, who, argv in commands:
            times[(name, who)].append(run_once(argv))
            if round < 3:
                peaks[(name, who)].append(peak_kib(argv))
    print(f"{'file':<11} {'command':<9} {'median ms':>10} {'peak KiB':>9}   ours vs reference ({rounds} rounds)")
    for name, path, reference in pairs:
        ours_ms = statistics.median(times[(name, "ours")]) * 1000
        ref_ms = statistics.median(times[(name, reference[0])]) * 1000
        for who, ms in (("ours", ours_ms), (reference[0], ref_ms)):
            print(f"{name:<11} {who:<9} {ms:>10.2f} {statistics.median(peaks[(name, who)]):>9.0f}", end="")
            print(f"   {ref_ms / ours_ms:.2f}x as fast" if who == "ours" else "")


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
