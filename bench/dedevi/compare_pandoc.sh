#!/usr/bin/env bash
# Whole-command timings of our converter against `pandoc -t gfm` on large
# documents made by pandoc from one long Markdown source, with hyperfine;
# then the peak resident memory of each command (GNU time's %M).
#
#   bench/dedevi/compare_pandoc.sh [BUILD_DIR] [SOURCE_MB] [FORMATS...]
#
# SOURCE_MB (default 2) sizes the Markdown source: 2 MB makes a docx whose
# document part is about 24 MB of XML. FORMATS default to
# "docx odt epub". Our side is BUILD_DIR/bench/dedevi/dedevi_convert_file.
# RUNS (3) and WARMUP (1) go to hyperfine; pandoc takes minutes per run on
# the 20 MB source, so RUNS=1 WARMUP=0 is the practical setting there.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
size_mb="${2:-2}"
shift $(( $# > 2 ? 2 : $# )) || true
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(docx odt epub)
ours="$build/bench/dedevi/dedevi_convert_file"
[ -x "$ours" ] || { echo "build $ours first (cmake --build $build --target dedevi_convert_file)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fixtures="$here/../../tests/dedevi/fixtures"
cp "$fixtures/square.png" "$work/"
# One long source: the features document repeated with numbered headings.
python3 - "$fixtures/features.md" "$work/long.md" "$size_mb" <<'PY'
import sys
body = open(sys.argv[1]).read().split("---\n", 2)[2]
target = int(float(sys.argv[3]) * 1024 * 1024)
with open(sys.argv[2], "w") as out:
    out.write("---\ntitle: Long\n---\n")
    n, written = 0, 0
    while written < target:
        chunk = body.replace("{#overview}", "").replace("{#details}", "").replace("[^a]", f"[^a{n}]")
        chunk = chunk.replace("# Overview", f"# Part {n}")
        out.write(chunk + "\n")
        written += len(chunk) + 1
        n += 1
PY
for fmt in "${formats[@]}"; do
  (cd "$work" && pandoc --standalone long.md -o "long.$fmt")
  ls -l "$work/long.$fmt"
  if ! "$ours" "$work/long.$fmt" > /dev/null; then
    echo "skipping $fmt: our converter does not read it" >&2
    continue
  fi
  hyperfine --warmup "${WARMUP:-1}" --runs "${RUNS:-3}" --export-markdown "$work/$fmt.md" \
    -n "ours $fmt" "taskset -c 2-7 $ours $work/long.$fmt > /dev/null" \
    -n "pandoc $fmt" "taskset -c 2-7 pandoc -t gfm $work/long.$fmt > /dev/null"
  cat "$work/$fmt.md"
  for cmd in "$ours" "pandoc -t gfm"; do
    /usr/bin/time -f "peak RSS %M KiB: $cmd $fmt" $cmd "$work/long.$fmt" > /dev/null
  done
done
