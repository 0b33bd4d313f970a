#pragma once
// Running a piece of work in a child process, timed and measured there
// (peak RSS from wait4), so one bomb test cannot hide behind another's
// memory. A child that runs past 30 s is killed (90 s under the thread
// sanitizer, which runs the converter several times slower).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/sanitized.hpp"

namespace pelunox::test {

struct ChildRun {
    bool exited = false;
    int code = -1;
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child
    long peak_rss_kb = 0;
};

// Runs `work` in a child; its return value is the exit code. Killed past
// its time.
inline ChildRun run_in_child(const std::function<int()>& work)
{
    constexpr auto kTime = std::chrono::seconds(kThreadSanitizer ? 90 : 30);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    ChildRun run;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - start > kTime) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.peak_rss_kb = usage.ru_maxrss;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

}  // namespace pelunox::test
