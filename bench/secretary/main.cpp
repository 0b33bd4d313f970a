// The benchmarks of secretary/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   secretary_bench NAME [ARGS...]  runs one with the arguments it takes
//   secretary_bench                 runs every one in turn with none

#include "bench_programs.hpp"

int adapter_run_bench_main(int argc, char** argv);
int answer_repair_bench_main(int argc, char** argv);
int send_replay_bench_main(int argc, char** argv);
int signed_in_probe_bench_main(int argc, char** argv);
int skill_restore_bench_main(int argc, char** argv);
int status_bench_main(int argc, char** argv);
int watcher_cycle_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"adapter_run", adapter_run_bench_main},     {"answer_repair", answer_repair_bench_main},
        {"send_replay", send_replay_bench_main},     {"signed_in_probe", signed_in_probe_bench_main},
        {"skill_restore", skill_restore_bench_main}, {"status", status_bench_main},
        {"watcher_cycle", watcher_cycle_bench_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
