#!/usr/bin/env python3
"""The converter's command against a reference converter on files of one's own
choosing (the small PDFs a corpus sweep found, say), each run by both in
turn RUNS times: the median wall time of each whole command and their
ratio, and how many files ours takes longer on than the goal allows. The
runs go round the files, each file by both commands in turn.

    files_vs_peer.py COMMAND LIST [RUNS] [--peer pdftotext|pandoc] [--each]

COMMAND is BUILD/bench/dedevi/dedevi_convert_file (or BUILD/pelunox-convert);
LIST a file naming one document a line, optionally followed by a tab and
the same document in a form the peer reads, which the peer converts in its
place (pandoc reads no Strict OOXML: strict.docx is features.docx with
Strict's namespaces). The peer is `pdftotext FILE -` (the default; the
goal: ours at most as long) or `pandoc -t gfm FILE` (the goal: ours a
tenth as long at most). A file either command fails on is shown as such
and not counted: the time of a failure is no reference. With --each, each
run's times and ratio follow a file's line, and a file counts as over its
goal when any run is.
"""
import os
import statistics
import subprocess
import sys
import time

args = sys.argv[1:]
peer = "pdftotext"
each = "--each" in args
if each:
    args.remove("--each")
if "--peer" in args:
    at = args.index("--peer")
    peer = args[at + 1]
    del args[at:at + 2]
ours = args[0]
files = []
for line in open(args[1]):
    if line.strip():
        path, _, peer_path = line.rstrip("\n").partition("\t")
        files.append((path.strip(), peer_path.strip() or path.strip()))
runs = int(args[2]) if len(args) > 2 else 11
peer_command = {"pdftotext": lambda path: ["pdftotext", path, "-"], "pandoc": lambda path: ["pandoc", "-t", "gfm", path]}[peer]
goal = 1.0 if peer == "pdftotext" else 0.1


def wall(command):
    """Seconds the whole command took, and its exit code."""
    started = time.perf_counter()
    status = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return time.perf_counter() - started, status


# Round by round over every file, each file by both commands in turn: a
# stretch of a few hundred milliseconds in which the machine runs slow
# then falls on many files a run each, not on all the runs of one file.
# Ours runs right after the peer on the same file, as it did when each
# file's runs came one after another: what a run finds of the one before
# it (a command of 1 ms is slower by a third after one that used hundreds
# of MB) is then the same for every file.
times = [([], [], set()) for _ in files]
for _ in range(runs):
    for (path, peer_path), (mine, theirs, failed) in zip(files, times):
        seconds, status = wall(peer_command(peer_path))
        theirs.append(seconds)
        if status:
            failed.add(f"{peer} exit {status}")
        seconds, status = wall([ours, path])
        mine.append(seconds)
        if status:
            failed.add(f"ours exit {status}")
rows = []
for (path, peer_path), (mine, theirs, failed) in zip(files, times):
    name = os.path.basename(path) + ("" if peer_path == path else " (%s: %s)" % (peer, os.path.basename(peer_path)))
    rows.append((name, statistics.median(mine) * 1000, statistics.median(theirs) * 1000, ", ".join(sorted(failed)),
                 list(zip(mine, theirs))))
print("load average: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))
for name, mine, theirs, failed, runs in rows:
    print(f"{name[:52]:<52} ours {mine:7.2f} ms  {peer} {theirs:8.2f} ms  ratio {mine / theirs:.3f}"
          + (f"  failed: {failed}, not counted" if failed else ""))
    if each:
        for k, (m, t) in enumerate(runs):
            print(f"    run {k + 1}: ours {m * 1000:7.2f} ms  {peer} {t * 1000:8.2f} ms  ratio {m / t:.3f}")
counted = [(m, t) for _, m, t, failed, _ in rows if not failed]
over = sum(m > goal * t for m, t in counted)
if each:
    over = sum(any(m > goal * t for m, t in runs) for _, _, _, failed, runs in rows if not failed)
print(f"{over} of {len(counted)} over {goal}"
      + (f" ({len(rows) - len(counted)} not counted)" if len(counted) < len(rows) else "")
      + (f"; median ratio {statistics.median(m / t for m, t in counted):.3f}" if counted else ""))
