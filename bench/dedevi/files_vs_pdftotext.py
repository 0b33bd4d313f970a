#!/usr/bin/env python3
"""The converter's command against pdftotext on PDFs of one's own choosing (the
small ones a corpus sweep found, say), each run by both in turn RUNS times:
the median wall time of each whole command and their ratio, and how many
files ours takes longer on.

    files_vs_pdftotext.py COMMAND LIST [RUNS]

COMMAND is BUILD/bench/dedevi/dedevi_convert_file (or BUILD/pelunox-convert);
LIST a file naming one PDF a line.
"""
import os
import statistics
import subprocess
import sys
import time

ours = sys.argv[1]
files = [line.strip() for line in open(sys.argv[2]) if line.strip()]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 11


def wall(command):
    started = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


rows = []
for path in files:
    mine, theirs = [], []
    for _ in range(runs):
        mine.append(wall([ours, path]))
        theirs.append(wall(["pdftotext", path, "-"]))
    rows.append((os.path.basename(path), statistics.median(mine) * 1000, statistics.median(theirs) * 1000))
print("load average: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))
for name, mine, theirs in rows:
    print(f"{name[:40]:<40} ours {mine:7.2f} ms  pdftotext {theirs:7.2f} ms  ratio {mine / theirs:.2f}")
print(f"{sum(m > t for _, m, t in rows)} of {len(rows)} over 1.0; median ratio "
      f"{statistics.median(m / t for _, m, t in rows):.2f}")
