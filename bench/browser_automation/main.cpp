// The benchmarks of browser_automation/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   browser_automation_bench NAME [ARGS...]  runs one with the arguments it takes
//   browser_automation_bench                 runs every one in turn with none

#include "bench_programs.hpp"

int cdp_client_bench_main(int argc, char** argv);
int state_summary_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"cdp_client", cdp_client_bench_main},
        {"state_summary", state_summary_bench_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
