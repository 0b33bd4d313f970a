#!/usr/bin/env python3
"""The converter's command against a reference converter on files of one's own
choosing (the small PDFs a corpus sweep found, say), each run by both in
turn RUNS times: the median wall time of each whole command and their
ratio, and how many files ours takes longer on than the goal allows.

    files_vs_peer.py COMMAND LIST [RUNS] [--peer pdftotext|pandoc]

COMMAND is BUILD/bench/dedevi/dedevi_convert_file (or BUILD/pelunox-convert);
LIST a file naming one document a line. The peer is `pdftotext FILE -`
(the default; the goal: ours at most as long) or `pandoc -t gfm FILE`
(the goal: ours a tenth as long at most).
"""
import os
import statistics
import subprocess
import sys
import time

args = sys.argv[1:]
peer = "pdftotext"
if "--peer" in args:
    at = args.index("--peer")
    peer = args[at + 1]
    del args[at:at + 2]
ours = args[0]
files = [line.strip() for line in open(args[1]) if line.strip()]
runs = int(args[2]) if len(args) > 2 else 11
peer_command = {"pdftotext": lambda path: ["pdftotext", path, "-"], "pandoc": lambda path: ["pandoc", "-t", "gfm", path]}[peer]
goal = 1.0 if peer == "pdftotext" else 0.1


def wall(command):
    started = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


rows = []
for path in files:
    mine, theirs = [], []
    for _ in range(runs):
        mine.append(wall([ours, path]))
        theirs.append(wall(peer_command(path)))
    rows.append((os.path.basename(path), statistics.median(mine) * 1000, statistics.median(theirs) * 1000))
print("load average: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))
for name, mine, theirs in rows:
    print(f"{name[:40]:<40} ours {mine:7.2f} ms  {peer} {theirs:8.2f} ms  ratio {mine / theirs:.3f}")
print(f"{sum(m > goal * t for _, m, t in rows)} of {len(rows)} over {goal}; median ratio "
      f"{statistics.median(m / t for _, m, t in rows):.3f}")
