// The benchmarks of memory/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   memory_bench NAME [ARGS...]  runs one with the arguments it takes
//   memory_bench                 runs every one in turn with none
// The Google Benchmark ones of memory_bench.cpp are the only ones the program
// registers, so "memory" runs them all, filtered as its --benchmark_* flags say.

#include "bench_programs.hpp"

int extraction_chat_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"extraction_chat", extraction_chat_bench_main},
        {"memory", pelunox::bench::google_benchmark_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
