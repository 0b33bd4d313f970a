#!/usr/bin/env bash
# Runs the tests of a sanitizer build and fails on every report, also on one
# made by a process a test started and whose exit the test did not check.
#
#   scripts/sanitizers/run.sh asan|tsan BUILD_DIR [ctest arguments...]
#
# asan: AddressSanitizer with leak detection and UndefinedBehaviorSanitizer;
# tsan: ThreadSanitizer. Every report stops its process (halt_on_error) and
# is written to BUILD_DIR/sanitizer-reports/<kind>.<pid> as well, which
# every process of the run inherits through the environment; the run fails
# when a test fails or any report was written, and prints the reports.
# The suppressions beside this script name third-party code only, each
# with its reason.
#
# A report made on a thread while the process exits (the main thread
# returned from main) loses its stack: the exit ends the thread while it
# still symbolizes the frames, and the process's status is the main
# thread's. RAW_STACKS=1 writes every frame unsymbolized as it is found and
# symbolizes the reports here at the end; the leak suppressions that name a
# function rather than a library then do not apply, so it is for running the
# test that made such a report again.
set -uo pipefail

kind=${1:?asan or tsan}
dir=${2:?build folder}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
reports="$(cd "$dir" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

case $kind in
  asan)
    # intercept_tls_get_addr=0: clang 16's leak checker misreads the
    # dynamic thread-local blocks this glibc hands out and crashes in its
    # own tracer ("Tracer caught signal 11") in every process that runs
    # JavaScriptCore; without the interception it scans them as ordinary
    # memory.
    # A test program may add options of its own in <program>.asan_options
    # beside this script (read last): where a leak a suppression names is
    # made inside a library built without frame pointers, the fast unwinder
    # stops in that library, and only the full unwinder (slower, so only
    # there) sees the library function the suppression names.
    export ASAN_OPTIONS="intercept_tls_get_addr=0:detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_odr_violation=2:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan:log_exe_name=1:suppressions=$here/asan.supp:include_if_exists=$here/%b.asan_options"
    export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp"
    if [ "${RAW_STACKS:-0}" = 1 ]; then
      ASAN_OPTIONS="$ASAN_OPTIONS:symbolize=0"
    fi
    ;;
  tsan)
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan:log_exe_name=1:suppressions=$here/tsan.supp"
    ;;
  *)
    echo "unknown kind $kind (asan or tsan)" >&2
    exit 2
    ;;
esac

start=$(date +%s)
(cd "$dir" && ctest --output-on-failure "$@")
rc=$?
found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
  echo
  echo "sanitizer reports ($(echo "$found" | wc -l)):"
  for f in $found; do
    echo "==== $f"
    if [ "${RAW_STACKS:-0}" = 1 ]; then
      asan_symbolize-16 -d < "$f"
    else
      cat "$f"
    fi
  done
  rc=1
fi
echo "$kind: $(( $(date +%s) - start )) s, exit $rc, $(echo -n "$found" | grep -c . || true) report(s)"
exit $rc
