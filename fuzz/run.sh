#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build for a bounded time.
#
#   fuzz/run.sh [BUILD_DIR] [TARGET...]
#
# FUZZ_SECONDS   time per target (default 60)
# FUZZ_JOBS      targets run side by side (default 1)
# FUZZ_TIMEOUT   seconds one input may take before it counts as a hang (10)
# FUZZ_RSS_MB    memory one run may reach before it counts as a finding (2048)
# FUZZ_MAX_LEN   largest input the fuzzer makes, in bytes (8192); larger
#                saved inputs are replayed by the normal build's tests
#
# Each target starts from its seeds and saved crashes in the repository and
# keeps what it learns in BUILD_DIR/corpus/<name>. The first crash, leak,
# sanitizer report or hang stops the run; its reproducer is saved as
# BUILD_DIR/crashes/<name>-<kind>-<hash> and the log as BUILD_DIR/logs/<name>.log.
# Replay a reproducer with: BUILD_DIR/fuzz/<module>/fuzz_<name> <file>
set -euo pipefail

BUILD_DIR=${1:-build-fuzz}
shift || true
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-1}
TIMEOUT=${FUZZ_TIMEOUT:-10}
MAX_LEN=${FUZZ_MAX_LEN:-8192}
RSS_MB=${FUZZ_RSS_MB:-2048}
LIST="$BUILD_DIR/fuzz-targets.txt"

if [ ! -f "$LIST" ]; then
  echo "no $LIST: configure the sanitizer build first (make fuzz)" >&2
  exit 1
fi
mkdir -p "$BUILD_DIR/corpus" "$BUILD_DIR/crashes" "$BUILD_DIR/logs"
# Each target runs in a network of its own that holds only the loopback
# (fuzz/offline.sh).
HERE=$(cd "$(dirname "$0")" && pwd)

# One target: "name binary seeds crashes". Exits 255 on a finding, which
# makes xargs start no further targets.
run_one() {
  local name=$1 binary=$2 seeds=$3 saved=$4
  local work="$BUILD_DIR/corpus/$name" log="$BUILD_DIR/logs/$name.log"
  mkdir -p "$work"
  local dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  [ -d "$saved" ] && dirs+=("$saved")
  if "$HERE/offline.sh" "$binary" -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT" -max_len="$MAX_LEN" -rss_limit_mb="$RSS_MB" \
      -print_final_stats=1 -artifact_prefix="$BUILD_DIR/crashes/$name-" "${dirs[@]}" >"$log" 2>&1; then
    local execs corpus
    # -a: a target's log holds the bytes of the inputs it prints, which
    # would make grep take it for binary and match nothing.
    execs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)
    execs=${execs:-0}
    corpus=$(find "$work" -type f | wc -l)
    printf '%-20s ok  %10s execs  %6s/s  corpus %s\n' "$name" "$execs" "$((execs / SECONDS_EACH))" "$corpus"
  else
    printf '%-20s FAILED, see %s\n' "$name" "$log"
    grep -a -m3 -E 'ERROR: |SUMMARY: |fuzz invariant|Test unit written' "$log" || true
    exit 255
  fi
}
export -f run_one
export BUILD_DIR SECONDS_EACH TIMEOUT MAX_LEN RSS_MB HERE

selected() {
  if [ $# -eq 0 ]; then
    cat "$LIST"
  else
    for t in "$@"; do grep "^$t " "$LIST"; done
  fi
}

selected "$@" | xargs -P "$JOBS" -L 1 bash -c 'run_one "$@"' run_one
