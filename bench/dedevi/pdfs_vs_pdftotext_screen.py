#!/usr/bin/env python3
"""A quick look at every PDF of a corpus against pdftotext: each file
converted once by ours, then at once by `pdftotext FILE -`, a few files at
a time, and the two wall times and their ratio written a file a line,
the highest ratio first. It finds the files worth measuring with care
(files_vs_peer.py --each, a file at a time): one run each on a shared
machine says too little to call a file over the goal, but a file well
under it in the screen is under it.

    pdfs_vs_pdftotext_screen.py CONVERTER LIST [--jobs N] [--over R]
                                [--candidates OUT.txt] [--seconds S] > screen.tsv

CONVERTER is BUILD/pelunox-convert (the PDF reader's library beside it).
LIST names a PDF a line, the last of its tab-separated fields: a corpus's
map.tsv (corpus_map.py makes one) or a plain list. The files go out
largest first, so that a long one does not end the screen alone. The
table's columns: ratio, ours s, pdftotext s, file, and a note for a file
that is not counted: one either command fails on (the converter refuses
a scanned PDF; a failure's time is no reference) or that takes longer
than S seconds (600 by default). --candidates writes the counted files
whose ratio is over R (0.75 by default), a line each, as files_vs_peer.py
reads them. A summary and the screen's own wall time go to stderr.

Run it pinned (taskset -c 2-4 ... --jobs 3): each command gets the CPUs
of this process, and N files at a time on N CPUs keep the two runs of a
file under the same load.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("converter")
parser.add_argument("list")
parser.add_argument("--jobs", type=int, default=3)
parser.add_argument("--over", type=float, default=0.75)
parser.add_argument("--candidates", metavar="OUT.txt")
parser.add_argument("--seconds", type=float, default=600)
args = parser.parse_args()

files = []
for line in open(args.list):
    if line.strip():
        files.append(line.rstrip("\n").split("\t")[-1].strip())
missing = [path for path in files if not os.path.isfile(path)]
if missing:
    sys.exit("missing: %s (and %d more)" % (missing[0], len(missing) - 1))
files.sort(key=lambda path: -os.path.getsize(path))


def wall(command):
    """Seconds the whole command took, its output discarded, and what went
    wrong: an exit status, or the time bound. The wait blocks until the
    child ends; a timer kills it at the bound. (subprocess's own timeout
    polls in sleeps that double from half a millisecond: every time would
    come out near 7.5, 15.5, 31.5 or 63.5 ms.)"""
    started = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    killer = threading.Timer(args.seconds, child.kill)
    killer.start()
    status = child.wait()
    took = time.perf_counter() - started
    killer.cancel()
    if took >= args.seconds and status < 0:
        return took, "over %g s" % args.seconds
    return took, "exit %d" % status if status else ""


def screen(path):
    """Ours, then pdftotext, on one file."""
    mine, mine_failed = wall([args.converter, path])
    theirs, theirs_failed = wall(["pdftotext", path, "-"])
    notes = [name + " " + failed for name, failed in (("ours", mine_failed), ("pdftotext", theirs_failed)) if failed]
    return path, mine, theirs, ", ".join(notes)


load = os.getloadavg()
started = time.perf_counter()
with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
    rows = list(pool.map(screen, files))
took = time.perf_counter() - started

counted = sorted(((mine / theirs, mine, theirs, path) for path, mine, theirs, note in rows if not note), reverse=True)
print("ratio\tours s\tpdftotext s\tfile\tnote")
for ratio, mine, theirs, path in counted:
    print("%.3f\t%.4f\t%.4f\t%s\t" % (ratio, mine, theirs, path))
for path, mine, theirs, note in sorted(rows, key=lambda row: row[3]):
    if note:
        print("\t%.4f\t%.4f\t%s\t%s, not counted" % (mine, theirs, path, note))
candidates = [path for ratio, _, _, path in counted if ratio > args.over]
if args.candidates:
    with open(args.candidates, "w") as out:
        out.writelines(path + "\n" for path in candidates)
print("%d files, %d counted (%d not: ours failed on %d, pdftotext on %d); over %.2f: %d, over 1.0: %d; "
      "the screen took %.0f s with %d at a time; load average %.1f %.1f %.1f before, %.1f %.1f %.1f after"
      % ((len(rows), len(counted), len(rows) - len(counted),
          sum("ours " in note for _, _, _, note in rows), sum("pdftotext " in note for _, _, _, note in rows),
          args.over, len(candidates), sum(ratio > 1.0 for ratio, _, _, _ in counted), took, args.jobs)
         + load + os.getloadavg()), file=sys.stderr)
