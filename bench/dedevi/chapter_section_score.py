#!/usr/bin/env python3
"""How many of a PDF's chapter and section entries come out as headings.

    chapter_section_score.py CONVERTER (LIST.tsv | PDF ...) [--jobs N] [--tsv OUT.tsv]
                             [--keep DIR] [--seconds S]

Each PDF is converted by CONVERTER (BUILD/pelunox-convert, the PDF reader's
library beside it), a few at a time, and its outline read with qpdf. The
entries of the outline's first two levels (the chapters and sections; parts
where a book has them) are looked for among the Markdown's headings under
three measures, each wider than the one before:

- "key": the entry's letters and digits, lower-cased, a leading number
  ("1.2 ", "A.3 ") and "Chapter"/"Appendix" before it taken away, found
  within a heading's letters and digits taken the same way;
- "words": that, or the entry's words in the heading's order, from the
  heading's first word on, with at most two of the heading's words between
  them (a word the bookmark lost, such as a logo, or a word the page sets
  between number and title: "§ 111 Package 2in1" for "111 2in1");
- "folded": either of those after the diacritics of Latin letters are
  folded away on both sides (a bookmark written "Tua de" for the page's
  "Tựa đề"; a page's "ı́", a dotless i and an acute apart, for "í"), the
  entry also without a part's number in Roman numerals before it, which
  the page may set as a label in words ("II Implantation" under "Deuxième
  partie"), or in brackets, which a program listing's page leaves out
  ("[2] The character set", printed "17. The character set.").

The entries beneath one titled "Names of the sections" are left out: a
program listing's outline lists there the names of its code sections, an
index of them and no sections.

Headings that are no entry are those whose key neither holds the key of an
entry of any level nor lies within one; "folded" counts them with both keys
folded as that measure does. A list is a tsv of package, path,
local path (map.tsv's columns; further columns are ignored), of name and
path, or one path a line. Per file and in sum the figures are printed, in
sum for all files, without Knuth's WEB listings (the files under knuth-pdf/ or knuth-hint/)
and for those listings alone; --tsv writes the per-file figures, --keep the
Markdown (gzipped, one file per list row).
"""
import argparse
import concurrent.futures
import gzip
import json
import os
import re
import subprocess
import sys
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import structure_bench  # noqa: E402  (printed(): what TeX writes into a bookmark but never draws)


def key(text):
    text = unicodedata.normalize("NFKC", text).lower()
    text = re.sub(r"^\s*(chapter|appendix)?\s*[0-9a-z]?([.][0-9]+)*\.?\s+", "", text)
    return "".join(c for c in text if c.isalnum())


def words(text):
    out = []
    for word in unicodedata.normalize("NFKC", text).lower().split():
        word = "".join(c for c in word if c.isalnum())
        if word:
            out.append(word)
    return out


def by_words(entry, heading):
    entry_words, heading_words = words(entry), words(heading)
    if len(entry_words) < 2 or not heading_words or heading_words[0] != entry_words[0]:
        return False
    at, skipped = 1, 0
    for word in entry_words[1:]:
        while at < len(heading_words) and heading_words[at] != word:
            at += 1
            skipped += 1
        if at == len(heading_words) or skipped > 2:
            return False
        at += 1
    return True


LETTERS = str.maketrans({"đ": "d", "ı": "i", "ł": "l", "ø": "o", "ß": "ss", "æ": "ae", "œ": "oe", "ð": "d", "ħ": "h"})


def fold(text):
    """The text with the marks over and under Latin letters dropped, also
    where the page sets a mark apart after a letter that has no accented
    form ("ı́", a dotless i and an acute, for "í"), and the letters with a
    stroke as their plain ones."""
    out, latin = [], False
    for c in unicodedata.normalize("NFD", unicodedata.normalize("NFKC", text).lower().translate(LETTERS)):
        if unicodedata.combining(c):
            if not latin:
                out.append(c)
            continue
        latin = ord(c) < 0x250
        out.append(c)
    return "".join(out)


def unroman(title):
    """The title without a part's number before it: in Roman numerals ("II
    Implantation"), which the page may set as a label in words ("Deuxième
    partie"), or in brackets ("[2] The character set", "[32b] ..."), which
    a program listing's page leaves out (it prints the section's number,
    "17. The character set.")."""
    rest = re.sub(r"^\s*(?:[IVXLC]+\.?|\[[0-9]+[a-z]*\])\s+", "", title)
    return rest if rest.strip() else title


def web_listing(path):
    return "/knuth-pdf/" in path or "/knuth-hint/" in path


# The entry under which a program listing's outline lists the names of its
# code sections: an index of them, not sections.
CODE_SECTION_NAMES = "Names of the sections"


def counts(path, title, depth, beneath):
    """Whether an entry of the outline's first two levels is one the score
    looks for: every entry with letters or digits, other than the table of
    contents' own and the names of code sections listed beneath
    CODE_SECTION_NAMES (`beneath`: the titles of the entries above it)."""
    if CODE_SECTION_NAMES in beneath:
        return False
    return bool(structure_bench.key(title)) and structure_bench.key(title) != "contents"


def outline(pdf):
    """The entries of the first two levels (title, depth) and the titles of
    every level."""
    out = subprocess.run(["qpdf", "--json", "--json-key=outlines", pdf], capture_output=True, text=True)
    if out.returncode not in (0, 3):
        return [], []
    firsts, every = [], []

    def walk(items, depth, beneath):
        for item in items:
            title = structure_bench.printed(item["title"])
            every.append(title)
            if depth <= 2:
                firsts.append((title, depth, beneath))
            walk(item.get("kids", []), depth + 1, beneath + (item["title"].strip(),))

    try:
        walk(json.loads(out.stdout).get("outlines", []), 1, ())
    except (ValueError, KeyError, TypeError, AttributeError):
        return [], []
    return [(t, d) for t, d, beneath in firsts if counts(pdf, t, d, beneath)], every


def score(markdown, titles, every):
    raw = [re.sub(r"^#+ ", "", line) for line in markdown.splitlines() if re.match(r"^#{1,6} ", line)]
    heads = [key(h) for h in raw]
    folded = [key(fold(h)) for h in raw]
    missed = [[t, d] for t, d in titles if not (key(t) and any(key(t) in h for h in heads))]
    missed_words = [m for m in missed if not any(by_words(m[0], h) for h in raw)]
    missed_folded = [m for m in missed_words
                     if not any(key(fold(t)) and any(key(fold(t)) in h for h in folded) for t in (m[0], unroman(m[0])))
                     and not any(by_words(fold(m[0]), fold(h)) for h in raw)]
    keys = [key(t) for t in every if key(t)]
    no_entry = [h for h in heads if h and not any(k in h or h in k for k in keys)]
    folded_keys = [key(fold(u)) for t in every for u in {t, unroman(t)} if key(fold(u))]
    no_entry_folded = [h for h in folded if h and not any(k in h or h in k for k in folded_keys)]
    n = len(titles)
    return {"titles": n, "key": n - len(missed), "words": n - len(missed_words),
            "folded": n - len(missed_folded), "heads": len(heads), "no_entry": len(no_entry), "no_entry_folded": len(no_entry_folded),
            "missed": missed, "missed_words": missed_words, "missed_folded": missed_folded,
            "no_entries": no_entry[:20]}


def measure(converter, row, seconds, keep):
    number, name, pdf = row
    titles, every = outline(pdf)
    started = time.monotonic()
    try:
        done = subprocess.run([converter, pdf], capture_output=True, timeout=seconds,
                              env={**os.environ, "PELUNOX_LOG": "off"})
        markdown, rc = done.stdout.decode("utf-8", "replace"), done.returncode
    except subprocess.TimeoutExpired:
        markdown, rc = "", -1
    took = time.monotonic() - started
    if keep:
        with gzip.open(os.path.join(keep, "%d.md.gz" % number), "wt") as f:
            f.write(markdown)
    return {"id": number, "file": name, "rc": rc, "secs": round(took, 2), **score(markdown, titles, every)}


def rows_of(arguments):
    """(number, name, path) for each PDF: a list's rows (map.tsv's or one
    path a line) or the paths themselves."""
    rows = []
    for argument in arguments:
        if argument.endswith((".tsv", ".txt")):
            for line in open(argument, encoding="utf-8"):
                cells = line.rstrip("\n").split("\t")
                if cells == [""]:
                    continue
                if len(cells) >= 3:
                    name, path = cells[1], cells[2]
                else:
                    name, path = cells[0], cells[-1]
                rows.append((len(rows), name, path))
        else:
            rows.append((len(rows), argument, argument))
    return rows


def total(results, label):
    n = sum(r["titles"] for r in results)
    cells = ["%s %d/%d %.2f%%" % (m, sum(r[m] for r in results), n, 100.0 * sum(r[m] for r in results) / max(n, 1))
             for m in ("key", "words", "folded")]
    print("%-21s files %4d  %s  no-entry %d (folded %d)  rc!=0 %d" % (
        label, len(results), "  ".join(cells), sum(r["no_entry"] for r in results),
        sum(r["no_entry_folded"] for r in results), sum(r["rc"] != 0 for r in results)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("converter")
    parser.add_argument("pdfs", nargs="+")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--tsv")
    parser.add_argument("--keep")
    parser.add_argument("--quiet", action="store_true", help="print the sums only")
    options = parser.parse_args()
    if options.keep:
        os.makedirs(options.keep, exist_ok=True)
    rows = [r for r in rows_of(options.pdfs) if os.path.exists(r[2])]
    results = []
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for r in pool.map(lambda row: measure(options.converter, row, options.seconds, options.keep), rows):
            results.append(r)
            if not options.quiet:
                print("%5d/%5d/%5d of %5d  no-entry %3d/%3d  rc %d  %s" % (
                    r["key"], r["words"], r["folded"], r["titles"], r["no_entry"], r["no_entry_folded"], r["rc"],
                    r["file"]), flush=True)
    if options.tsv:
        with open(options.tsv, "w", encoding="utf-8") as f:
            f.write("id\tfile\trc\ttitles\tkey\twords\tfolded\theads\tno_entry\tno_entry_folded\tmissed_folded\n")
            for r in results:
                f.write("%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\n" % (
                    r["id"], r["file"], r["rc"], r["titles"], r["key"], r["words"], r["folded"], r["heads"],
                    r["no_entry"], r["no_entry_folded"], json.dumps(r["missed_folded"], ensure_ascii=False)))
    with_outline = [r for r in results if r["titles"]]
    print("files %d, %d with chapter or section entries" % (len(results), len(with_outline)))
    total(results, "all")
    total([r for r in results if not web_listing(r["file"])], "without WEB listings")
    total([r for r in results if web_listing(r["file"])], "WEB listings")


if __name__ == "__main__":
    main()
