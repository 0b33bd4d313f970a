// The benchmarks of mcp/ as one program, each under its source's
// name (bench/bench_programs.hpp):
//   mcp_bench NAME [ARGS...]  runs one with the arguments it takes
//   mcp_bench                 runs every one in turn with none

#include "bench_programs.hpp"

int code_action_bench_main(int argc, char** argv);
int event_stream_bench_main(int argc, char** argv);
int round_trip_bench_main(int argc, char** argv);
int tool_routing_bench_main(int argc, char** argv);

int main(int argc, char** argv)
{
    static const pelunox::bench::Program programs[] = {
        {"code_action", code_action_bench_main},
        {"event_stream", event_stream_bench_main},
        {"round_trip", round_trip_bench_main},
        {"tool_routing", tool_routing_bench_main},
    };
    return pelunox::bench::run_programs(argc, argv, programs);
}
