#!/usr/bin/env python3
"""The PDFs of a corpus sweep's folder as a list the corpus scripts read:
map.tsv, a PDF a line, its package, the path it is installed at and the
path of the file here, tab-separated. corpus_sweep.py leaves the packages
unpacked in WORKDIR/tree and the gzip-compressed documents unpacked in
WORKDIR/unpacked; the list holds the regular files of tree/ ending in .pdf
(symbolic links left out, as the sweep leaves them) and every .pdf.gz as
unpacked/ holds it. chapter_section_score.py and
pdfs_vs_pdftotext_screen.py read it.

    corpus_map.py WORKDIR > WORKDIR/map.tsv
"""
import os
import sys

workdir = os.path.abspath(sys.argv[1])
tree = os.path.join(workdir, "tree")
unpacked = os.path.join(workdir, "unpacked")
rows = []
for root, dirs, names in os.walk(tree):
    dirs.sort()
    for name in sorted(names):
        path = os.path.join(root, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        rel = os.path.relpath(path, tree)
        package = rel.split(os.sep)[0].split("_")[0]
        installed = "/" + rel.split(os.sep, 1)[1]
        lower = name.lower()
        if lower.endswith(".pdf"):
            rows.append((package, installed, path))
        elif lower.endswith(".pdf.gz"):
            local = os.path.join(unpacked, rel[:-3])
            if not os.path.exists(local):
                sys.exit("not unpacked: " + local)
            rows.append((package, installed, local))
for row in rows:
    print("\t".join(row))
