// The benchmarks of cli/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   cli_bench NAME [ARGS...]  runs one with the arguments it takes
//   cli_bench                 runs every one in turn with none

#include "bench_programs.hpp"

int cold_start_bench_main(int argc, char** argv);
int live_region_bench_main(int argc, char** argv);
int tui_stream_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"cold_start", cold_start_bench_main},
        {"live_region", live_region_bench_main},
        {"tui_stream", tui_stream_bench_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
