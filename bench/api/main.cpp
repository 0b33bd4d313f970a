// The benchmarks of api/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   api_bench NAME [ARGS...]  runs one with the arguments it takes
//   api_bench                 runs every one in turn with none
// The Google Benchmark ones of files_bench.cpp are the only ones the program
// registers, so "files" runs them all, filtered as its --benchmark_* flags say.

#include "bench_programs.hpp"

int http_bench_main(int argc, char** argv);
int memories_bench_main(int argc, char** argv);
int plugin_proxy_bench_main(int argc, char** argv);
int remote_relay_bench_main(int argc, char** argv);
int rooms_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"files", pelunox::bench::google_benchmark_main},
        {"http", http_bench_main},
        {"memories", memories_bench_main},
        {"plugin_proxy", plugin_proxy_bench_main},
        {"remote_relay", remote_relay_bench_main},
        {"rooms", rooms_bench_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
