// The tools' benchmarks: those of search_bench.cpp and read_document_bench.cpp,
// each beside its reference, in one binary.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
