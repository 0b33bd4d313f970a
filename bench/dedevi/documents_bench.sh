#!/usr/bin/env bash
# Documents made by LibreOffice from one styled source (headings on three
# levels, lists, tables, footnotes), small and long, converted by us inside
# a warm process (dedevi_warm) and by the reference programs as commands:
# pandoc -t gfm for docx, odt, epub, rtf and csv, pdftotext for PDF, in the
# same run. Our start-up is stated apart: a whole dedevi_convert_file
# command on the small document, less its warm conversion. Peak memory of
# the PDF commands with GNU time's %M, the median of 9 runs.
#
#   bench/dedevi/documents_bench.sh [BUILD_DIR] [SMALL_SECTIONS] [LONG_SECTIONS]
#
# 600 sections make a PDF of about 450 pages; 4 make three pages.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
small="${2:-4}"
long="${3:-600}"
warm="$build/bench/dedevi/dedevi_warm"
command_line="$build/bench/dedevi/dedevi_convert_file"
for tool in "$warm" "$command_line"; do
  [ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make="$here/../../tests/dedevi/fixtures/make_documents.py"
office() { soffice -env:UserInstallation="file://$work/profile" --headless --norestore "$@" >/dev/null 2>&1; }

for size in small long; do
  sections=$([ $size = small ] && echo "$small" || echo "$long")
  python3 "$make" long "$work/$size" "$sections"
  for fmt in pdf docx odt rtf epub; do
    # LibreOffice now and then ends without writing its output on a busy
    # machine: once more before giving up.
    office --convert-to "$fmt" --outdir "$work" "$work/$size.fodt" || true
    [ -s "$work/$size.$fmt" ] || office --convert-to "$fmt" --outdir "$work" "$work/$size.fodt" || true
    [ -s "$work/$size.$fmt" ] || { echo "LibreOffice made no $size.$fmt" >&2; exit 1; }
  done
  # A table as CSV: one row per line of the source text.
  python3 - "$work/$size.txt" "$work/$size.csv" <<'PY'
import csv, sys
with open(sys.argv[1]) as src, open(sys.argv[2], "w", newline="") as out:
    w = csv.writer(out)
    w.writerow(["line", "kind", "text"])
    for n, line in enumerate(src):
        w.writerow([n, line.split(" ", 1)[0][:3], line.strip()])
PY
  echo "== $size: $(pdfinfo "$work/$size.pdf" | awk '/^Pages/ {print $2}') pages"
  ls -l "$work/$size".{pdf,docx,odt,rtf,epub,csv} | awk '{print $5, $9}'
done

runs_of() { [ "$1" = small ] && echo 20 || echo 3; }
for size in small long; do
  echo "== ours, warm process, $size"
  "$warm" "$(runs_of $size)" "$work/$size".{pdf,docx,odt,rtf,epub,csv}
  for fmt in docx odt rtf epub csv; do
    hyperfine -N --warmup 1 --runs "$( [ $size = small ] && echo 10 || echo 2)" --style basic \
      "pandoc -t gfm $work/$size.$fmt -o /dev/null" 2>/dev/null | grep -E "Time|Range" | sed "s/^/pandoc $size.$fmt: /"
  done
  hyperfine -N --warmup 1 --runs "$( [ $size = small ] && echo 20 || echo 5)" --style basic \
    "pdftotext -enc UTF-8 $work/$size.pdf /dev/null" "$command_line $work/$size.pdf" 2>/dev/null |
    grep -E "Benchmark|Time|Range" | sed "s/^/pdf $size: /"
  # A command's peak moves from run to run with where its libraries land
  # (the kernel keeps 64 KiB of code around every page that runs): the
  # median of 9 runs of each, taken in turn.
  for _ in 1 2 3 4 5 6 7 8 9; do
    /usr/bin/time -a -o "$work/peak.pdftotext" -f %M pdftotext -enc UTF-8 "$work/$size.pdf" /dev/null
    /usr/bin/time -a -o "$work/peak.ours" -f %M "$command_line" "$work/$size.pdf" > /dev/null
  done
  for who in pdftotext ours; do
    echo "peak RSS $(sort -n "$work/peak.$who" | sed -n 5p) KiB, median of 9: $who $size.pdf"
    rm "$work/peak.$who"
  done
done

# The long PDF's first-conversion figure above includes loading poppler;
# here it comes after the small one, so that it is its pages' alone.
echo "== ours, warm process, long.pdf after small.pdf (poppler already loaded)"
"$warm" 1 "$work/small.pdf" "$work/long.pdf" | tail -n 1

echo "== start-up: whole command on the small docx (less its warm conversion above)"
hyperfine -N --warmup 2 --runs 30 --style basic "$command_line $work/small.docx" 2>/dev/null | grep -E "Time|Range"
