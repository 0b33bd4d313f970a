#!/usr/bin/env python3
"""Converts every document of Debian's documentation packages, each in its own
process with a time bound, and prints a table of outcomes by kind.

    corpus_sweep.py CONVERTER WORKDIR [PACKAGE ...] [--jobs N] [--seconds S]

CONVERTER is the converter's command (BUILD/pelunox-convert, with the PDF
reader's library beside it). The packages (a default list of documentation
packages when none is given) are fetched with `apt-get download` into
WORKDIR/debs and unpacked into WORKDIR/tree; both are kept, so a second run
downloads nothing. Every PDF, epub, docx, odt, rtf, xlsx, xlsb, xls and pptx
in them (gzip-compressed ones unpacked first) is converted with the same
memory bound the manager gives the command. Outcomes: "converted", "refused"
(the converter's own error: encrypted, unsupported, a limit), "crashed" (a
signal), "hung" (past the time bound), "out of memory", and anything else.
The files that crashed, hung or ran out of memory are listed in
WORKDIR/faults.txt; every outcome is in WORKDIR/outcomes.tsv.

It downloads, so it is no part of the test suite.
"""

import collections
import concurrent.futures
import gzip
import os
import shutil
import signal
import subprocess
import sys
import time

KINDS = ("pdf", "epub", "docx", "odt", "rtf", "xlsx", "xlsb", "xls", "pptx")
DEFAULT_PACKAGES = (
    "texlive-latex-base-doc", "texlive-latex-recommended-doc", "texlive-science-doc",
    "texlive-pictures-doc", "texlive-publishers-doc", "texlive-metapost-doc",
    "gnuplot-doc", "octave-doc",
)
MEMORY_LIMIT = 3 << 30  # as the manager gives it (src/dedevi_child/command.hpp)


def fetch(packages, workdir):
    debs = os.path.join(workdir, "debs")
    tree = os.path.join(workdir, "tree")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(tree, exist_ok=True)
    for package in packages:
        if not any(name.startswith(package + "_") for name in os.listdir(debs)):
            subprocess.run(["apt-get", "download", package], cwd=debs, check=True)
    for deb in sorted(os.listdir(debs)):
        target = os.path.join(tree, deb[:-4])
        if deb.endswith(".deb") and not os.path.isdir(target):
            subprocess.run(["dpkg-deb", "-x", os.path.join(debs, deb), target], check=True)
    return tree


def documents(tree, workdir):
    unpacked = os.path.join(workdir, "unpacked")
    os.makedirs(unpacked, exist_ok=True)
    for root, _, names in os.walk(tree):
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            base, ext = os.path.splitext(name.lower())
            if ext == ".gz":
                inner = os.path.splitext(base)[1].lstrip(".")
                if inner in KINDS:
                    out = os.path.join(unpacked, os.path.relpath(path, tree)[:-3])
                    if not os.path.exists(out):
                        os.makedirs(os.path.dirname(out), exist_ok=True)
                        with gzip.open(path) as src, open(out, "wb") as dst:
                            shutil.copyfileobj(src, dst)
                    yield inner, out
            elif ext.lstrip(".") in KINDS:
                yield ext.lstrip("."), path


def convert(converter, path, seconds):
    started = time.monotonic()
    try:
        done = subprocess.run([converter, "--memory-limit", str(MEMORY_LIMIT), "--", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=seconds)
    except subprocess.TimeoutExpired:
        return "hung", "", seconds
    took = time.monotonic() - started
    # The converter's error is its last line; log lines may come before it.
    said = done.stderr.decode("utf-8", "replace").strip().splitlines()
    said = said[-1][:120] if said else ""
    if done.returncode == 0:
        return "converted", "", took
    if done.returncode == 1:
        return "refused", said, took
    if done.returncode == 3 or "std::bad_alloc" in said:
        return "out of memory", said, took
    if done.returncode < 0:
        return "crashed", signal.Signals(-done.returncode).name, took
    return "exit %d" % done.returncode, said, took


def main():
    args = sys.argv[1:]
    jobs, seconds = 6, 120
    for flag in ("--jobs", "--seconds"):
        if flag in args:
            at = args.index(flag)
            value = int(args[at + 1])
            del args[at:at + 2]
            if flag == "--jobs":
                jobs = value
            else:
                seconds = value
    if len(args) < 2:
        sys.exit(__doc__)
    converter, workdir = os.path.abspath(args[0]), os.path.abspath(args[1])
    packages = args[2:] or DEFAULT_PACKAGES
    tree = fetch(packages, workdir)
    files = list(documents(tree, workdir))
    outcomes = collections.defaultdict(collections.Counter)
    rows = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(convert, converter, path, seconds): (kind, path) for kind, path in files}
        for future in concurrent.futures.as_completed(futures):
            kind, path = futures[future]
            outcome, said, took = future.result()
            outcomes[kind][outcome] += 1
            rows.append((kind, outcome, "%.2f" % took, os.path.relpath(path, workdir), said))
    rows.sort(key=lambda r: (r[0], r[3]))
    with open(os.path.join(workdir, "outcomes.tsv"), "w") as out:
        for row in rows:
            out.write("\t".join(row) + "\n")
    faults = [r for r in rows if r[1] in ("crashed", "hung", "out of memory") or r[1].startswith("exit")]
    with open(os.path.join(workdir, "faults.txt"), "w") as out:
        for row in faults:
            out.write("\t".join(row) + "\n")
    columns = ["converted", "refused", "crashed", "hung", "out of memory"]
    others = sorted({o for c in outcomes.values() for o in c} - set(columns))
    columns += others
    print("packages: " + " ".join(packages))
    print("| kind | files | " + " | ".join(columns) + " |")
    print("| --- | --- | " + " | ".join("---" for _ in columns) + " |")
    for kind in KINDS:
        if kind in outcomes:
            counts = outcomes[kind]
            print("| %s | %d | %s |" % (kind, sum(counts.values()), " | ".join(str(counts[c]) for c in columns)))
    print("faults: %d (listed in %s)" % (len(faults), os.path.join(workdir, "faults.txt")))
    refusals = collections.Counter(r[4].split(":")[0] for r in rows if r[1] == "refused")
    for reason, count in refusals.most_common(8):
        print("  refused %4d  %s" % (count, reason))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
