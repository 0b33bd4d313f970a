#pragma once
// A folder's benchmarks built as one program, so that their sources share
// the unity build's units and one link (cmake/Pelunox.cmake):
//
//   <folder>_bench NAME [ARGS...]  runs the benchmark NAME (its source's file
//                                  name without `_bench.cpp`) with the
//                                  arguments it takes, in this process
//   <folder>_bench                 runs every one in turn with no arguments,
//                                  each in a process of its own, as `make
//                                  bench` runs a program; fails when one does
//
// Each benchmark keeps its own code; its former main() is the function the
// folder's main.cpp lists under its name.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

extern char** environ;

namespace pelunox::bench {

struct Program {
    std::string_view name;
    int (*main)(int argc, char** argv);
};

// The entry point of a Google Benchmark source, what BENCHMARK_MAIN() expands
// to: the benchmarks it registered, filtered and reported as its arguments say.
inline int google_benchmark_main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs this program again as `<program> NAME` and waits for it; the exit
// status, or 1 when it could not start or was killed.
inline int run_in_own_process(std::string_view name)
{
    std::string arg(name);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0)
        return 1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

// main() of a folder's program: see the top of this file. NAME becomes the
// benchmark's argv[0].
inline int run_programs(int argc, char** argv, std::span<const Program> programs)
{
    if (argc >= 2) {
        for (const Program& p : programs)
            if (p.name == argv[1])
                return p.main(argc - 1, argv + 1);
        std::fprintf(stderr, "usage: %s [NAME [ARGS...]], NAME one of:", argv[0]);
        for (const Program& p : programs)
            std::fprintf(stderr, " %.*s", static_cast<int>(p.name.size()), p.name.data());
        std::fprintf(stderr, "\n");
        return 2;
    }
    int failed = 0;
    for (const Program& p : programs) {
        std::printf("-- %.*s\n", static_cast<int>(p.name.size()), p.name.data());
        std::fflush(stdout);
        if (run_in_own_process(p.name) != 0) {
            std::printf("failed: %.*s\n", static_cast<int>(p.name.size()), p.name.data());
            failed = 1;
        }
        std::fflush(stdout);
    }
    return failed;
}

}  // namespace pelunox::bench
