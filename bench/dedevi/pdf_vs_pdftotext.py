#!/usr/bin/env python3
"""The PDF reader as a whole command against pdftotext, in the same run:
a small and a long PDF that LibreOffice makes from one styled source
(headings, lists, tables, footnotes), each converted by both programs in
turn, RUNS times over. Prints the median wall time, the median CPU time
(user and system, of every thread) and the median peak resident memory of
each, and the machine's load.

  bench/dedevi/pdf_vs_pdftotext.py [--also NAME=PROGRAM]... [--pdf FILE]... [BUILD_DIR] [RUNS] [SMALL_SECTIONS] [LONG_SECTIONS]

600 sections make a PDF of about 450 pages; 4 make three pages. Both
programs get the same CPUs (this process's affinity). --also adds another
converter run the same way (`PROGRAM file.pdf`), an earlier build say.
--pdf measures a further PDF after the two made here, the documents of
the structure benchmark say (bench/dedevi/structure_bench.py fetches them).
The start of a process is measured apart: our converter without a file
(it prints its usage and ends) against /bin/true.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM")
parser.add_argument("--pdf", action="append", default=[], metavar="FILE")
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("runs", nargs="?", type=int, default=3)
parser.add_argument("small", nargs="?", type=int, default=4)
parser.add_argument("long", nargs="?", type=int, default=600)
args = parser.parse_args()
runs = args.runs
sections = {"small": args.small, "long": args.long}
ours = os.path.join(args.build, "bench", "dedevi", "dedevi_convert_file")
also = dict(a.split("=", 1) for a in args.also)
maker = os.path.join(here, "..", "..", "tests", "dedevi", "fixtures", "make_documents.py")
for tool in (ours, shutil.which("pdftotext"), shutil.which("soffice"), "/usr/bin/time"):
    if not tool or not os.access(tool, os.X_OK):
        sys.exit("missing: %s (build dedevi_convert_file and dedevi_convert; install poppler-utils, "
                 "libreoffice-writer-nogui and time)" % tool)


def run(command, report, expected=0):
    """Wall seconds, CPU seconds and peak resident KiB of a command, its
    output discarded: the times of a run of its own, the peak of a run
    under GNU time (a child of this process would count the interpreter's
    memory)."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=null, stderr=null)
        _, wait_status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        cpu = usage.ru_utime + usage.ru_stime
        status = os.waitstatus_to_exitcode(wait_status)
        if status == expected:
            status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                                    stdout=null, stderr=null).returncode
    if status != expected:
        sys.exit("failed: " + " ".join(command))
    with open(report) as f:
        return wall, cpu, int(f.read().split()[-1])


work = tempfile.mkdtemp()
report = os.path.join(work, "time")
try:
    for size, count in sections.items():
        base = os.path.join(work, size)
        subprocess.run([sys.executable, maker, "long", base, str(count)], check=True)
        for _ in range(2):  # LibreOffice now and then ends without writing on a busy machine
            subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"),
                            "--headless", "--norestore", "--convert-to", "pdf", "--outdir", work, base + ".fodt"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if os.path.exists(base + ".pdf"):
                break
        else:
            sys.exit("LibreOffice made no %s.pdf" % size)

    print("load average before: %.1f %.1f %.1f on %d CPUs" % (os.getloadavg() + (os.cpu_count(),)))

    def show(label, name, samples):
        walls = [w for w, _, _ in samples]
        cpus = [c for _, c, _ in samples]
        peaks = [p for _, _, p in samples]
        print("%-27s %-9s wall %7.1f ms (median of %d: %s)  cpu %7.1f ms (%s)  peak %6.1f MiB (%s)" % (
            label, name, statistics.median(walls) * 1000, len(samples),
            " ".join("%.0f" % (w * 1000) for w in walls), statistics.median(cpus) * 1000,
            " ".join("%.0f" % (c * 1000) for c in cpus), statistics.median(peaks) / 1024,
            " ".join("%.1f" % (p / 1024) for p in peaks)))

    # Process start: usage and exit status 2 for ours.
    starts = {"/bin/true": (["/bin/true"], 0), "ours": ([ours], 2)}
    results = {name: [] for name in starts}
    for _ in range(runs):
        for name, (command, expected) in starts.items():
            results[name].append(run(command, report, expected))
    for name, samples in results.items():
        show("start", name, samples)
    for size, pdf in [(size, os.path.join(work, size + ".pdf")) for size in sections] + \
            [(os.path.splitext(os.path.basename(f))[0][:16], f) for f in args.pdf]:
        pages = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
        pages = next((l.split()[-1] for l in pages.splitlines() if l.startswith("Pages:")), "?")
        commands = {"pdftotext": ["pdftotext", "-enc", "UTF-8", pdf, "/dev/null"], "ours": [ours, pdf]}
        commands.update({name: [program, pdf] for name, program in also.items()})
        for command in commands.values():
            run(command, report)  # warm the page cache and the libraries
        results = {name: [] for name in commands}
        for _ in range(runs):
            for name, command in commands.items():  # in turn, so that both see the same load
                results[name].append(run(command, report))
        for name, samples in results.items():
            show("%-16s %4s pages" % (size, pages), name, samples)
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())
finally:
    shutil.rmtree(work, ignore_errors=True)
