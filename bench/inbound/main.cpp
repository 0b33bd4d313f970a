// The benchmarks of inbound/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   inbound_bench NAME [ARGS...]  runs one with the arguments it takes
//   inbound_bench                 runs every one in turn with none

#include "bench_programs.hpp"

int entry_list_bench_main(int argc, char** argv);
int route_bench_main(int argc, char** argv);
int throughput_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"entry_list", entry_list_bench_main},
        {"route", route_bench_main},
        {"throughput", throughput_bench_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
