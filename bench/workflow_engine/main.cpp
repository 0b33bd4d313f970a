// The benchmarks of workflow_engine/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   workflow_engine_bench NAME [ARGS...]  runs one with the arguments it takes
//   workflow_engine_bench                 runs every one in turn with none
// The Google Benchmark ones of workflow_engine_bench.cpp are the only ones the program
// registers, so "workflow_engine" runs them all, filtered as its --benchmark_* flags say.

#include "bench_programs.hpp"

int action_nodes_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"action_nodes", action_nodes_bench_main},
        {"workflow_engine", pelunox::bench::google_benchmark_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
