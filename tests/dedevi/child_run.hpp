#pragma once
// Running a piece of work in a child process, timed and measured there
// (peak RSS from wait4), so one bomb test cannot hide behind another's
// memory. A child that works past 30 s of processor time is killed (90 s
// under the thread sanitizer, which runs the converter several times
// slower), and so is one still running four times as long by the clock: on
// a machine busy with other tests the clock says how busy it is, the
// processor time what the work costs.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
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

// The processor time a live process has used so far, in seconds; 0 when
// it cannot be read.
inline double cpu_seconds_of(pid_t pid)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // After the name in parentheses: state, then fields 4 to 13, then the
    // user and system ticks.
    const char* rest = std::strrchr(buf, ')');
    unsigned long long user = 0, system = 0;
    if (!rest || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
        const auto ran = std::chrono::steady_clock::now() - start;
        if (ran > 4 * kTime || (ran > kTime && cpu_seconds_of(pid) > std::chrono::duration<double>(kTime).count())) {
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
