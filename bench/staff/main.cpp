// The benchmarks of staff/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   staff_bench NAME [ARGS...]  runs one with the arguments it takes
//   staff_bench                 runs every one in turn with none
// The Google Benchmark ones of staff_bench.cpp are the only ones the program
// registers, so "staff" runs them all, filtered as its --benchmark_* flags say.

#include "bench_programs.hpp"

int staff_create_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"staff", pelunox::bench::google_benchmark_main},
        {"staff_create", staff_create_bench_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
