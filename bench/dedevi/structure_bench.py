#!/usr/bin/env python3
"""How much of their authors' structure real manuals keep, beside the
references in one run: for each PDF, the share of its outline's entries
(read by qpdf) that come out as headings, the running headers and footers
left in the text (the lines pdftotext finds at a page's top or bottom that
carry the page's number), the line-end hyphen pairs left split ("encoun-
tered") of those pdftotext shows in its raw order, the pairs of brackets
that read the wrong way round (")...(") in right-to-left lines (pdftotext
writes such lines with embedding marks, in an order of its own: it has no
count to compare), for a document made here whose text lies beside it
(FILE.txt) the share of that text's word pairs found, ours and
pdftotext's, for a paper in two columns the share of pdftotext's word
pairs found (and that on its pages without a table, and that of the text
outside the tables, pdftotext reading a table column by column where we
read it row by row), and the time of both; for each epub, the words against those
of its distinct spine files, each read once.

A paper's figures, each the share of pdftotext's word pairs (two words
in a row, each pair as often as pdftotext has it) that our text has:

- the first, every pair against our text as it is: the pairs pdftotext
  makes from one cell of a table to the next, reading it column by
  column, are pairs our text, which reads it row by row, cannot have;
- "without tables": the same on the pages without a table ("TABLE I.");
- "outside tables": our text without its tables' rows, against
  pdftotext's without its lines that are a cell of one of our tables (or
  cells next to each other in one of its rows);
- "tables by columns": every pair, none left out. A pair that joins two
  lines of a stretch of pdftotext's text that holds one of our tables
  (lines each of which is a cell of that table, at least two different,
  with at most three other lines between two of them, such as the
  table's notes that pdftotext sets between its columns) is looked for in
  our text with each table read column by column, its cells from the top
  of its first column; every other pair (the pairs inside a cell, from
  the text before a table into it and out of it into the text after,
  and all those outside the tables) in our text as it is. A word lost or
  out of order anywhere, a cell read into the wrong row or column, lowers
  it; what pdftotext sets in an order of its own (a page's number between
  two lines of a sentence, a footnote within the column, the numbers of
  equations) lowers it too.

    structure_bench.py CONVERTER FILE...

CONVERTER is the whole-file converter command (dedevi_convert_file); the
files are PDFs and epubs, by default the documents of Debian's packages in
FETCHED: the manuals of R, nettle, valgrind and libtasn1, the Persian
guides of texlive-lang-arabic, revtex's and acmart's two-column sample
papers of texlive-publishers-doc and the Live manual's epubs (fetched
into PELUNOX_BENCH_DOCS, by default a folder under the temporary one, when
not installed), and a report with a section in two columns that
LibreOffice makes here.
"""

import gzip
import hashlib
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import zipfile
from pathlib import Path

# The documents measured, from Debian's documentation packages: each is
# read where its package is installed, else fetched with apt-get download
# and taken out of the package, and kept only if it is the one measured
# (its SHA-256; a member ending in .gz is measured unpacked).
FETCHED = [
    # R's manuals (pdfTeX from Texinfo and the reference manual from Rd).
    ("r-doc-pdf", "usr/share/R/doc/manual/R-FAQ.pdf",
     "de8768520d4fb90dad64c28483ffb92dca7dd9d8dc8556905b35c2e62a939255"),
    ("r-doc-pdf", "usr/share/R/doc/manual/R-admin.pdf",
     "50e256b5f873bbee4c8482df3754fa8654f02ef693409fe5e30b2f114e3efe9f"),
    ("r-doc-pdf", "usr/share/R/doc/manual/R-data.pdf",
     "9381a39ffeb8545a745c2618ba955b4ae4e10b9c8373cd5bc1984fff8318f8ca"),
    ("r-doc-pdf", "usr/share/R/doc/manual/R-exts.pdf",
     "792220b273d40e8629664d5dd0d6ae4151419d14f613a949aebe85b8c2a1f85c"),
    ("r-doc-pdf", "usr/share/R/doc/manual/R-intro.pdf",
     "337ccd0b490b1e66f7e783b45f4588d0599730b4206c0c051edfe1419c568c51"),
    ("r-doc-pdf", "usr/share/R/doc/manual/R-ints.pdf",
     "cdcca722b4de6682a9100550b4361dcd3dd41b5b274d97b9a6230572be63901f"),
    ("r-doc-pdf", "usr/share/R/doc/manual/R-lang.pdf",
     "4a6120ba505021d7c208078b575fe3f5d5dc91636dcf17de8a4208adda90d7dc"),
    ("r-doc-pdf", "usr/share/R/doc/manual/refman.pdf",
     "9ed9a074639c58686620757dc7475c683a41ae0412a91f3b58e92e936dc92284"),
    # Manuals made by Texinfo, by DocBook with FOP and by GTK-Doc.
    ("nettle-dev", "usr/share/doc/nettle-dev/nettle.pdf.gz",
     "fa0c6394acde69113eb33202a4c9ba33a4858429f2d735bc2707d41112da98f5"),
    ("valgrind", "usr/share/doc/valgrind/valgrind_manual.pdf.gz",
     "63d1bf4d27c78a5dd6a142d5e7311138b15e8cffc3e9f8839a27eede28b1984e"),
    ("libtasn1-doc", "usr/share/doc/libtasn1-doc/libtasn1.pdf",
     "3917eb460d87e275f9792b3597029873fd77890ed3ccebe40bbc5a3a7ee516d3"),
    # The Persian guides of texlive-lang-arabic.
    ("texlive-lang-arabic", "usr/share/doc/texlive-doc/bibtex/alpha-persian/alpha-persian-p.userguide.pdf",
     "6f8e52c3aa0776b821d3f45c9e2c747d059c22f32b42382fee45a93924c906d4"),
    ("texlive-lang-arabic", "usr/share/doc/texlive-doc/bibtex/alpha-persian/alpha-persian-l.userguide.pdf",
     "996ae30b9b14092834c42687ba27a7b899bb48d1abe85bfbb2095dce1221646e"),
    ("texlive-lang-arabic", "usr/share/doc/texlive-doc/latex/lshort-persian/lshort.pdf",
     "8f769ed1a803239681cbcd58717e6adb0c94eb6503b5ebfe272cf86d39cb4ad8"),
    # Papers in two columns: revtex's sample for APS journals.
    ("texlive-publishers-doc", "usr/share/doc/texlive-doc/latex/revtex/sample/aps/apssamp.pdf",
     "b98ea03b641732f29b6e5906050c08c02e0c917506759f53e2b26699a654ac50"),
    # And acmart's sample for ACM's conference proceedings.
    ("texlive-publishers-doc", "usr/share/doc/texlive-doc/latex/acmart/samples/sample-sigconf.pdf",
     "a4b9040fb79f559ac91656a75645e724fd601899b4a10fbef5fd06aa4c68867f"),
    # The Live manual in its ten languages, whose spines name fragments of
    # files already listed.
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.ca.epub",
     "bd6fed78a69969159f9eb30802323bdacc3548a432d9d7851bf4154b84bd5e57"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.de.epub",
     "d620c6513e9edbba806d0b6dff965aac4ee333104d341d9a84c736137db30ce3"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.en.epub",
     "a5870fa3bc2c46d7415d4467ec6cee825b72763701a09abb885d7795536bd4f3"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.es.epub",
     "c1d453aba94cccc1580b351e778e2124cf43a9f4e5d3c330f35b1e812dfe12f0"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.fr.epub",
     "4974a07693bfa2970f3ca65dff5a73240eac5a2d836e1abf6f4b8389015a4e61"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.it.epub",
     "d373022fce62316ad982c0ba0de66b07fcf9def432dd76ffb8d38f66cdef3625"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.ja.epub",
     "236f1126d177146ebe7bff9ee649912e897b5ec990bb51e8753d7b5b7c153f0c"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.pl.epub",
     "9ef70032e12fcd0c28fa98960c967cf1f024b604c809a7a14e4b3a16d0863bd0"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.pt_BR.epub",
     "37bdabee8c1031c0e6c67ba2f5331ed76ee1484518cc12b78351e783d5d57a9e"),
    ("live-manual-epub", "usr/share/doc/live-manual/epub/live-manual.ro.epub",
     "8efd16aeaa4645f5495ee2db4f3b63fa4767ef57c7d27f7adf92c50707389e92"),
]


# The documents in two columns whose word pairs are scored against
# pdftotext's.
PAPERS = {"apssamp.pdf", "sample-sigconf.pdf"}


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def fetched_documents(cache):
    """The FETCHED documents, from an installed package, else from the
    cache folder, else fetched into it; one whose checksum differs is
    left out, with a word why."""
    found = []
    for package, member, checksum in FETCHED:
        unpacked = member.removesuffix(".gz")
        path = Path(cache) / unpacked
        if (Path("/") / unpacked).exists():
            path = Path("/") / unpacked
        elif not path.exists():
            packed = Path("/") / member
            if not packed.exists():
                debs = sorted(Path(cache).glob(f"{package}_*.deb"))
                if not debs and shutil.which("apt-get"):
                    subprocess.run(["apt-get", "download", package], cwd=cache, capture_output=True)
                    debs = sorted(Path(cache).glob(f"{package}_*.deb"))
                if not debs:
                    print(f"{member}: {package} could not be fetched", file=sys.stderr)
                    continue
                tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(debs[-1])], stdout=subprocess.PIPE)
                subprocess.run(["tar", "-x", "-C", str(cache), "./" + member], stdin=tar.stdout, capture_output=True)
                tar.wait()
                packed = Path(cache) / member
            if member.endswith(".gz") and packed.exists():
                path.parent.mkdir(parents=True, exist_ok=True)
                with gzip.open(packed) as f, open(path, "wb") as out:
                    shutil.copyfileobj(f, out)
        if not path.exists() or sha256(path) != checksum:
            print(f"{member}: not the document measured (checksum)", file=sys.stderr)
            continue
        found.append(path)
    return found


# Letters a title and a page spell apart: a heh with the hamza above as one
# letter or as a heh and a mark, Arabic and Persian yeh and kaf, Arabic-Indic
# and Persian digits.
FOLD = str.maketrans({"\u06c0": "\u0647", "\u06d5": "\u0647", "\u064a": "\u06cc", "\u0649": "\u06cc",
                      "\u0643": "\u06a9", **{chr(0x660 + d): str(d) for d in range(10)},
                      **{chr(0x6f0 + d): str(d) for d in range(10)}})


# What TeX writes into a bookmark but never draws: the driver's commands a
# logo leaves ("PDpdf:btransx:scale topdf:etrans11to–1FLaTeX", drawn
# "PDFLaTeX") with their arguments, a kern's dimension between two letters
# ("X.4exY-pic"), commands that only space or move what follows.
NUMBER = r"(?:[-+–−]?(?:\d+\.?\d*|\.\d+)(?:pt|pc|in|bp|cm|mm|dd|cc|sp|em|ex|mu)?)"
SPECIAL = (r"(?:pdf:(?:begincolor|endcolor|literal|content|bcolor|ecolor|btrans|etrans|code|bc|ec|bt|et)"
           r"|x:(?:gsave|grestore|scale|rotate)(?![A-Za-z])|(?<![A-Za-z])color (?:push|pop)(?![A-Za-z])"
           r"|\\(?:kern|mkern|hskip|mskip|hspace|relax|raise|lower|nobreak|penalty|ignorespaces|xspace)(?![a-z]))")
UNDRAWN = re.compile(SPECIAL + r"(?: *(?:" + NUMBER + r"|(?:to|spread|rgb|cmyk|gray)(?![A-Za-z])"
                     r"|(?:to|spread)(?=" + SPECIAL + r")))*"
                     r"|(?<=[A-Za-z])[-+]?\d*\.\d+(?:pt|pc|in|bp|cm|mm|dd|cc|sp|em|ex|mu)(?=[A-Za-z])")


# A delimiter TeX wrote into a bookmark as its code (plain TeX's
# \backslash: `delimiter "26E30F `, or `"026E30F `).
DELIMITER = re.compile(r'(?:\\?delimiter *)?"0?(?:26E30F|26A30C|26B30D|426830A|526930B|4266308|5267309)(?![0-9A-Za-z]) ?')


def printed(title):
    return DELIMITER.sub("", UNDRAWN.sub("", title))


def key(text):
    text = unicodedata.normalize("NFKC", text).translate(FOLD)
    text = "".join(c for c in text if unicodedata.category(c) != "Mn")
    return re.sub(r"[^0-9a-z\u0600-\u06ff]+", "", text.lower())


def heading_keys(markdown):
    keys = []
    for line in markdown.splitlines():
        m = re.match(r"^#{1,6} (.*)", line)
        if m:
            title = m.group(1)
            keys.append(key(title))
            keys.append(key(re.sub(r"^(Appendix )?([A-Z]|[0-9\u0660-\u0669\u06f0-\u06f9]+)([.\u066b][0-9\u0660-\u0669\u06f0-\u06f9]+)*\.? ", "",
                                   title)))
    return keys


def outline_titles(pdf):
    out = subprocess.run(["qpdf", "--json", "--json-key=outlines", str(pdf)], capture_output=True, text=True)
    if out.returncode not in (0, 3):
        return []
    titles = []

    def walk(items):
        for item in items:
            titles.append(printed(item["title"]))
            walk(item.get("kids", []))

    walk(json.loads(out.stdout).get("outlines", []))
    return [t for t in titles if key(t) and key(t) != "contents"]


def timed(command):
    start = time.perf_counter()
    out = subprocess.run(command, capture_output=True)
    return out.stdout.decode("utf-8", "replace"), time.perf_counter() - start


def running_lines(pages):
    """The lines at the pages' edges that carry the page's number: a number
    first or last that stands as far from the page's place in the file as
    on a run of other pages (a book counts its pages from its fourth, say).
    A line of code or an index entry that ends a page with some other
    number is text. A page's number stands on it once: where it stands
    alone at one edge, a line at the other that holds the same number is
    text too (the label "Chapter 1" over a chapter's title, on the page
    whose foot says "1")."""
    edges = []
    for index, page in enumerate(pages):
        lines = [l.strip() for l in page.splitlines() if l.strip()]
        alone = {l for l in lines[:1] + lines[-1:] if l.isdigit()}
        for line in lines[:1] + lines[-1:]:
            words = line.split()
            if len(words) < 2 or len(" ".join(words)) > 60:
                continue
            offsets = {int(w) - index for w in (words[0], words[-1])
                       if w.isdigit() and len(w) <= 5 and w not in alone}
            if offsets:
                edges.append((" ".join(words), offsets))
    counts = {}
    for _, offsets in edges:
        for offset in offsets:
            counts[offset] = counts.get(offset, 0) + 1
    return {line for line, offsets in edges if any(counts[o] >= 3 for o in offsets)}


def apart_lines(text):
    """The lines of the text that stand beside a line of a number alone, as
    (line, number): where a running line stands as its words and its number
    on the next line or the one before ("callCC", "69")."""
    lines = [" ".join(re.sub(r"^#+ ", "", l).split()) for l in text.splitlines() if l.strip()]
    found = set()
    for i, line in enumerate(lines):
        for j in (i - 1, i + 1):
            if 0 <= j < len(lines) and lines[j].isdigit():
                found.add((line, lines[j]))
    return found


def left_apart(line, apart):
    words = line.split()
    number, rest = (words[0], words[1:]) if words[0].isdigit() else (words[-1], words[:-1])
    return (" ".join(rest), number) in apart


PARTNERS = {"(": ")", ")": "(", "[": "]", "]": "[", "{": "}", "}": "{", "\u00ab": "\u00bb", "\u00bb": "\u00ab"}
OPENING = set("([{\u00ab")


def mirrored_pairs(text):
    """Pairs of brackets that read the wrong way round (")...(") in lines
    of right-to-left text."""
    count = 0
    for line in text.splitlines():
        if not re.search(r"[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]", line):
            continue
        stack = []
        for c in line:
            if c not in PARTNERS:
                continue
            if stack and stack[-1] == PARTNERS[c]:
                count += c in OPENING
                stack.pop()
            else:
                stack.append(c)
    return count


def bigrams(text):
    words = re.findall(r"\w+", unicodedata.normalize("NFKC", text).lower())
    return list(zip(words, words[1:]))


def bigram_recall(text, source):
    """The share of the source's word pairs that the text has, each as
    often as the source has it."""
    want = {}
    for pair in bigrams(source):
        want[pair] = want.get(pair, 0) + 1
    have = {}
    for pair in bigrams(text):
        have[pair] = have.get(pair, 0) + 1
    total = sum(want.values())
    return sum(min(n, have.get(pair, 0)) for pair, n in want.items()) / total if total else 0.0


def words_of(text):
    return " ".join(re.findall(r"\w+", unicodedata.normalize("NFKC", text).lower()))


def table_cells(line):
    """The words of each cell of one of our Markdown's table rows ("" for
    an empty one)."""
    return [words_of(c.replace("\\", "")) for c in line.strip().strip("|").split("|")]


def outside_tables(ours, theirs):
    """Our Markdown without its tables' rows and pdftotext's text without
    the lines that hold a cell of those tables, or cells next to each other
    in one of their rows; nothing when ours has no table."""
    spans = set()
    for line in ours.splitlines():
        if not line.startswith("|"):
            continue
        cells = table_cells(line)
        cells = [c for c in cells if c]
        for a in range(len(cells)):
            for b in range(a + 1, len(cells) + 1):
                spans.add(" ".join(cells[a:b]))
    if not spans:
        return None
    kept = "\n".join(l for l in theirs.splitlines() if not words_of(l) or words_of(l) not in spans)
    return "\n".join(l for l in ours.splitlines() if not l.startswith("|")), kept


def markdown_tables(ours):
    """Our Markdown's tables, each as its rows, a row as the words of its
    cells ("" for an empty one); the line under the header is no row."""
    tables, rows = [], []
    for line in ours.splitlines() + [""]:
        if line.startswith("|"):
            cells = table_cells(line)
            if any(cells):
                rows.append(cells)
        elif rows:
            tables.append(rows)
            rows = []
    return tables


def read_by_columns(ours):
    """Our Markdown with each table read column by column, as pdftotext
    reads one: the cells of its first column from the top, one to a line,
    then those of the next."""
    out, rows = [], []
    for line in ours.splitlines() + [""]:
        if line.startswith("|"):
            cells = table_cells(line)
            if any(cells):
                rows.append(cells)
            continue
        if rows:
            for column in range(max(len(r) for r in rows)):
                out.extend(r[column] for r in rows if column < len(r) and r[column])
            rows = []
        out.append(line)
    return "\n".join(out)


def table_stretches(tables, lines):
    """The stretches of pdftotext's lines (first, last) that hold one of
    our tables: runs of lines, at least two of them different, each of
    which is a cell of that table (or cells next to each other in one of its rows), with at most
    three other lines between two of them (the table's own notes, which
    pdftotext sets between its columns) and at least as many cell lines
    as other ones."""
    words = [words_of(l) for l in lines]
    stretches = []
    for rows in tables:
        spans = set()
        for cells in rows:
            cells = [c for c in cells if c]
            for a in range(len(cells)):
                for b in range(a + 1, len(cells) + 1):
                    spans.add(" ".join(cells[a:b]))
        cell_lines = [i for i, w in enumerate(words) if w and w in spans]
        run = []
        for i in cell_lines + [None]:
            if run and i is not None and sum(1 for k in range(run[-1] + 1, i) if words[k]) <= 3:
                run.append(i)
                continue
            if len({words[k] for k in run}) >= 2:
                others = sum(1 for k in range(run[0], run[-1] + 1) if words[k]) - len(run)
                if len(run) >= others:
                    stretches.append((run[0], run[-1]))
            run = [i] if i is not None else []
    return stretches


def paper_recall(ours, theirs):
    """The share of pdftotext's word pairs that ours has, where a pair
    that joins two lines of a stretch of pdftotext's text holding one of
    our tables (two of its cells, read column by column, or a cell and a
    note of the table set between them) is looked for in our text with
    its tables read column by column too, and every other pair (one inside
    a cell, or outside the tables) in our text as it is; each as often as
    pdftotext has it."""
    lines = theirs.split("\n")
    stretches = table_stretches(markdown_tables(ours), lines)
    inside = [any(first <= i <= last for first, last in stretches) for i in range(len(lines))]
    tokens = []
    for i, line in enumerate(lines):
        tokens.extend((w, i) for w in re.findall(r"\w+", unicodedata.normalize("NFKC", line).lower()))
    across, rest = {}, {}
    for (a, i), (b, j) in zip(tokens, tokens[1:]):
        pool = across if i != j and inside[i] and inside[j] and any(f <= i and j <= l for f, l in stretches) else rest
        pool[(a, b)] = pool.get((a, b), 0) + 1
    found = 0
    for want, text in ((rest, ours), (across, read_by_columns(ours))):
        have = {}
        for pair in bigrams(text):
            have[pair] = have.get(pair, 0) + 1
        found += sum(min(n, have.get(pair, 0)) for pair, n in want.items())
    total = sum(rest.values()) + sum(across.values())
    return found / total if total else 0.0


def pdf_row(converter, pdf):
    ours, our_time = timed([converter, str(pdf)])
    theirs, their_time = timed(["pdftotext", str(pdf), "-"])
    # A document made here has its text beside it, in reading order.
    source = pdf.with_suffix(".txt")
    recall = "-"
    if source.exists():
        text = re.sub(r"^#+ |^ *(- |[0-9]+\. )", "", source.read_text(encoding="utf-8"), flags=re.M)
        recall = f"{bigram_recall(ours, text):.3f}/{bigram_recall(theirs, text):.3f}"
    elif pdf.name in PAPERS:
        # A paper in two columns: pdftotext reads it column by column, as
        # its pages show (in its layout mode it sets the columns' lines
        # side by side, one line of each in turn).
        recall = f"{bigram_recall(ours, theirs):.3f}"
        # pdftotext reads a table column by column, this reader row by row
        # as the page shows it: the pages without a table ("TABLE I.") are
        # scored apart as well.
        prose = "\f".join(p for p in theirs.split("\f") if not re.search(r"^TABLE [IVXL]+\.", p, flags=re.M))
        if prose.strip() and prose != theirs:
            recall += f" ({bigram_recall(ours, prose):.3f} without tables)"
        # And on every page, the text outside the tables: ours without its
        # tables' rows, pdftotext's without the lines that are the cells
        # of those tables (a cell, or cells next to each other in a row).
        outside = outside_tables(ours, theirs)
        if outside:
            recall += f" ({bigram_recall(*outside):.3f} outside tables)"
        # And every pair, those across a table's cells against our tables
        # read column by column as pdftotext reads them.
        recall += f" ({paper_recall(ours, theirs):.3f} tables by columns)"
    titles = outline_titles(pdf)
    heads = heading_keys(ours)
    found = sum(1 for t in titles if any(h == key(t) or (h.startswith(key(t)) and len(key(t)) >= 3) for h in heads))
    our_lines = {" ".join(re.sub(r"^#+ ", "", l).split()) for l in ours.splitlines()}
    # In its layout mode pdftotext keeps a header's number on its line.
    layout = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True).stdout.decode("utf-8", "replace")
    running = running_lines(theirs.split("\f")) | running_lines(layout.split("\f"))
    apart = apart_lines(ours)
    left = sum(1 for line in running if line in our_lines or left_apart(line, apart))
    # pdftotext joins line-end hyphens itself; in its raw order they stand.
    raw = subprocess.run(["pdftotext", "-raw", str(pdf), "-"], capture_output=True).stdout.decode("utf-8", "replace")
    # A pair is a broken word where the text has the word whole elsewhere;
    # "upper- or lower-case" keeps its hyphen and space (pdftotext, which
    # joins every pair, cannot tell).
    whole = set(re.findall(r"[A-Za-z]+", raw))
    pairs = [(a, b) for a, b in re.findall(r"([A-Za-z]{2,})-\n([a-z]{2,})", raw) if a + b in whole]
    flat = " ".join(ours.split())
    split = sum(1 for a, b in set(pairs) if f"{a}- {b}" in flat)
    return {
        "file": pdf.name,
        "outline": f"{found}/{len(titles)}" if titles else "-",
        "outline_share": found / len(titles) if titles else None,
        "running_left": f"{left}/{len(running)}",
        "split_hyphens": f"{split}/{len(set(pairs))}",
        "split_share": split / len(set(pairs)) if pairs else 0.0,
        "mirrored": str(mirrored_pairs(ours)),
        "bigrams": recall,
        "ours_s": our_time,
        "pdftotext_s": their_time,
    }


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.words = 0
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        self.skip += tag in ("head", "script", "style")

    def handle_endtag(self, tag):
        self.skip -= tag in ("head", "script", "style") and self.skip > 0

    def handle_data(self, data):
        if not self.skip:
            self.words += len(data.split())


def epub_row(converter, epub):
    ours, our_time = timed([converter, str(epub)])
    with zipfile.ZipFile(epub) as z:
        container = z.read("META-INF/container.xml").decode()
        opf_path = re.search(r'full-path="([^"]+)"', container).group(1)
        opf = z.read(opf_path).decode()
        base = opf_path.rsplit("/", 1)[0] + "/" if "/" in opf_path else ""
        manifest = dict(re.findall(r'<item [^>]*?id="([^"]+)"[^>]*?href="([^"]+)"', opf))
        manifest.update({i: h for h, i in re.findall(r'<item [^>]*?href="([^"]+)"[^>]*?id="([^"]+)"', opf)})
        files = []
        for idref in re.findall(r'<itemref [^>]*?idref="([^"]+)"', opf):
            href = manifest.get(idref, "").split("#")[0]
            if href and href not in files:
                files.append(href)
        words = 0
        for href in files:
            parser = Text()
            parser.feed(z.read(base + href).decode("utf-8", "replace"))
            words += parser.words
    # Link targets and anchors are the converter's, not the book's words.
    text = re.sub(r"\]\([^)]*\)", " ", ours)
    text = re.sub(r"<a id=\"[^\"]*\"></a>", " ", text)
    our_words = len(re.sub(r"[#*|\[\]]|^- ", " ", text, flags=re.M).split())
    return {"file": epub.name, "spine_files": len(files), "their_words": words, "our_words": our_words,
            "ratio": our_words / words if words else 0.0, "ours_s": our_time}


def made_documents(folder):
    """A page in two columns, LibreOffice's, with its text beside it."""
    if not shutil.which("soffice"):
        return []
    maker = Path(__file__).resolve().parents[2] / "tests" / "dedevi" / "fixtures" / "make_documents.py"
    base = Path(folder) / "two_columns"
    subprocess.run([sys.executable, str(maker), "two_columns", str(base)], check=True)
    subprocess.run(["soffice", f"-env:UserInstallation=file://{folder}/profile", "--headless", "--convert-to", "pdf",
                    "--outdir", str(folder), str(base) + ".fodt"], capture_output=True, timeout=300)
    return [base.with_suffix(".pdf")] if base.with_suffix(".pdf").exists() else []


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    converter = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="structure-bench-")
    cache = Path(os.environ.get("PELUNOX_BENCH_DOCS", Path(tempfile.gettempdir()) / "pelunox-bench-docs"))
    if not sys.argv[2:]:
        cache.mkdir(parents=True, exist_ok=True)
    files = [Path(f) for f in sys.argv[2:]] or (fetched_documents(cache) + made_documents(folder))
    if not files:
        sys.exit("no documents: none could be fetched or made; name files")
    print(f"{'file':28} {'outline':>11} {'running left':>13} {'split':>9} {'mirrored':>9} {'bigrams':>13} "
          f"{'ours s':>8} {'pdftotext s':>12}")
    for f in files:
        if f.suffix == ".pdf":
            r = pdf_row(converter, f)
            print(f"{r['file']:28} {r['outline']:>11} {r['running_left']:>13} {r['split_hyphens']:>9} "
                  f"{r['mirrored']:>9} {r['bigrams']:>13} {r['ours_s']:8.2f} {r['pdftotext_s']:12.2f}")
        elif f.suffix == ".epub":
            r = epub_row(converter, f)
            print(f"{r['file']:28} words {r['our_words']} against {r['their_words']} in {r['spine_files']} "
                  f"distinct files ({r['ratio']:.3f}), {r['ours_s']:.2f} s")


if __name__ == "__main__":
    main()
