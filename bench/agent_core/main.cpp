// The agent git engine's benchmarks: each runs beside its reference (git on
// the same input) in one binary, so both figures come from the same run.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
