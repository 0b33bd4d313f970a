// The benchmarks of browser/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   browser_bench NAME [ARGS...]  runs one with the arguments it takes
//   browser_bench                 runs every one in turn with none
// The Google Benchmark ones of text_bench.cpp are the only ones the program
// registers, so "text" runs them all, filtered as its --benchmark_* flags say.

#include "bench_programs.hpp"

int open_tab_memory_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"open_tab_memory", open_tab_memory_main},
        {"text", pelunox::bench::google_benchmark_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
