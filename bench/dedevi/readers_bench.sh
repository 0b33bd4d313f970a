#!/usr/bin/env bash
# The CSV, workbook and PDF readers as whole commands under hyperfine,
# against the reference programs on the same files in the same run:
#   - a PDF of a few hundred pages (report.pdf repeated with qpdf) against
#     pdftotext (goal: within 1.5x);
#   - a 20 MB CSV against pandoc -f csv -t gfm (goal: at most 0.25x);
#   - an xlsx of 1,000,000 cells (xlsxwriter) against xlsx2csv (goal: at
#     most 0.25x);
#   - the bombs of the limit test, each on its own (goal: under 5 s).
# Usage: readers_bench.sh <build folder> [runs]
set -euo pipefail

build="$(cd "${1:?usage: readers_bench.sh <build folder> [runs]}" && pwd)"
runs="${2:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../../tests/dedevi/fixtures"
convert="$build/bench/dedevi/dedevi_convert"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

pages=()
for _ in $(seq 300); do pages+=("$fixtures/report.pdf"); done
qpdf --empty --pages "${pages[@]}" -- "$work/long.pdf"

/usr/bin/python3 - "$work" <<'PY'
import random, sys
import xlsxwriter
out = sys.argv[1]
random.seed(7)
words = ["north", "south", "east", "west", "apple", "pear", "plum", "fig", "kiwi", "lime"]
with open(f"{out}/big.csv", "w") as f:
    f.write("id,name,amount,day,note\n")
    i = 0
    while f.tell() < 20 * 1000 * 1000:
        i += 1
        f.write(f'{i},{random.choice(words)} {i % 97},{random.randint(0, 99999) / 100},2024-{i % 12 + 1:02}-{i % 28 + 1:02},"{random.choice(words)}, {random.choice(words)}"\n')
book = xlsxwriter.Workbook(f"{out}/big.xlsx", {"constant_memory": True})
sheet = book.add_worksheet("Data")
for r in range(200000):
    sheet.write_number(r, 0, r)
    sheet.write_string(r, 1, random.choice(words))
    sheet.write_number(r, 2, random.randint(0, 99999) / 100)
    sheet.write_string(r, 3, f"{random.choice(words)} {r % 1000}")
    sheet.write_number(r, 4, r * 3)
book.close()
PY

hyperfine --runs "$runs" --export-markdown "$work/pdf.md" \
  -n ours "$convert $work/long.pdf" -n pdftotext "pdftotext $work/long.pdf -"
hyperfine --runs "$runs" --export-markdown "$work/csv.md" \
  -n ours "$convert $work/big.csv" -n pandoc "pandoc -f csv -t gfm $work/big.csv"
hyperfine --runs "$runs" --export-markdown "$work/xlsx.md" \
  -n ours "$convert $work/big.xlsx" -n xlsx2csv "xlsx2csv $work/big.xlsx"
cat "$work/pdf.md" "$work/csv.md" "$work/xlsx.md"

# The bombs, written by the limit test's builders through a small program.
"$build/bench/dedevi/dedevi_bombs" "$work"
for bomb in dense.xlsx commas.csv records.csv strings.xlsx pages.pdf; do
  /usr/bin/time -f "$bomb: %e s, peak %M KB" "$convert" "$work/$bomb" >/dev/null 2>"$work/err" || true
  tail -1 "$work/err"
done
