#!/usr/bin/env bash
# The media runner against bare ffmpeg under hyperfine, on the same lavfi
# job in the same run (goal: the runner within 1.05x of bare ffmpeg).
# Usage: runner_bench.sh <build folder> [runs]
set -euo pipefail

build="$(cd "${1:?usage: runner_bench.sh <build folder> [runs]}" && pwd)"
runs="${2:-15}"
job="-hide_banner -f lavfi -i testsrc2=duration=2:size=1280x720:rate=30 -f null -"
PELUNOX_FFMPEG_PATH=/usr/bin/ffmpeg hyperfine --warmup 2 --runs "$runs" \
  "/usr/bin/ffmpeg -nostdin $job" \
  "$build/bench/media/media_run_once $job"
