#!/usr/bin/env python3
"""Two builds of the converter command give the same output for PDFs:
the PDF fixtures and the documents LibreOffice makes for the benchmark
and the tests (a 3-page and a 437-page report, Persian, Arabic and mixed
text). Each program's standard output, error output and exit status are
compared (the times the log lines carry left out); the names of the files
that differ are printed, and the exit status is 1 when any does.

  bench/dedevi/pdf_same_output.py BEFORE_PROGRAM AFTER_PROGRAM [PDF...]

Further PDFs named on the command line are compared as well. Build the
programs as the benchmark does (dedevi_convert_file with the PDF reader's
library beside it); copy the one before a change elsewhere first.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "tests", "dedevi", "fixtures")
if len(sys.argv) < 3:
    sys.exit(__doc__)
before, after, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
if not shutil.which("soffice"):
    sys.exit("missing: soffice (install libreoffice-writer-nogui)")

work = tempfile.mkdtemp()
try:
    documents = {"small": ["long", "4"], "long": ["long", "600"], "persian": ["persian"], "arabic": ["arabic"],
                 "mixed": ["mixed"]}
    for name, args in documents.items():
        base = os.path.join(work, name)
        subprocess.run([sys.executable, os.path.join(fixtures, "make_documents.py"), args[0], base] + args[1:],
                       check=True)
        for _ in range(2):  # LibreOffice now and then ends without writing on a busy machine
            subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"),
                            "--headless", "--norestore", "--convert-to", "pdf", "--outdir", work, base + ".fodt"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if os.path.exists(base + ".pdf"):
                break
        else:
            sys.exit("LibreOffice made no %s.pdf" % name)
    pdfs = sorted(glob.glob(os.path.join(fixtures, "*.pdf"))) + sorted(glob.glob(os.path.join(work, "*.pdf"))) + extra
    differ = []
    for pdf in pdfs:
        runs = [subprocess.run([program, pdf], capture_output=True) for program in (before, after)]
        # A log line starts with the time it was written.
        said = [re.sub(rb"(?m)^\d{4}-\d\d-\d\dT[\d:.]+Z ", b"", run.stderr) for run in runs]
        if (runs[0].stdout, said[0], runs[0].returncode) != (runs[1].stdout, said[1], runs[1].returncode):
            differ.append(pdf)
    for pdf in differ:
        print("different:", os.path.basename(pdf))
    print("%d of %d PDFs give the same output" % (len(pdfs) - len(differ), len(pdfs)))
    sys.exit(1 if differ else 0)
finally:
    shutil.rmtree(work, ignore_errors=True)
