#!/usr/bin/env bash
# The media runner against bare ffmpeg under hyperfine, on the same lavfi
# job in the same run (goal: the runner within 1.05x of bare ffmpeg). The
# machine's load changes while it runs, so the two commands are timed in
# alternating rounds (the order swapped every round) and the means are
# taken over all rounds.
# Usage: runner_bench.sh <build folder> [rounds] [runs per round]
set -euo pipefail

build="$(cd "${1:?usage: runner_bench.sh <build folder> [rounds] [runs per round]}" && pwd)"
rounds="${2:-8}"
runs="${3:-5}"
job="-hide_banner -f lavfi -i testsrc2=duration=2:size=1280x720:rate=30 -f null -"
bare="/usr/bin/ffmpeg -nostdin $job"
ours="$build/bench/media/media_run_once $job"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then first="$bare" second="$ours"; else first="$ours" second="$bare"; fi
  PELUNOX_FFMPEG_PATH=/usr/bin/ffmpeg hyperfine -N --style none --warmup 1 --runs "$runs" \
    --export-json "$out/round-$i.json" "$first" "$second" >/dev/null
done
python3 - "$out" "$bare" "$ours" <<'PY'
import json, pathlib, statistics, sys
folder, bare, ours = sys.argv[1:4]
times = {bare: [], ours: []}
for f in sorted(pathlib.Path(folder).glob("round-*.json")):
    for r in json.loads(f.read_text())["results"]:
        times[r["command"]] += r["times"]
b, o = statistics.mean(times[bare]), statistics.mean(times[ours])
mb, mo = statistics.median(times[bare]), statistics.median(times[ours])
print(f"bare ffmpeg:  mean {b*1000:.1f} ms, median {mb*1000:.1f} ms over {len(times[bare])} runs")
print(f"media runner: mean {o*1000:.1f} ms, median {mo*1000:.1f} ms over {len(times[ours])} runs")
print(f"ratio (mean): {o/b:.3f}x, ratio (median): {mo/mb:.3f}x (goal <= 1.05x)")
PY
