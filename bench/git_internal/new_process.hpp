#pragma once
// A run "after a restart": the work goes in a forked child that has never
// opened the repository, so it starts from what the engine keeps on disk.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace pelunox::bench {

// Runs the work in a child process and waits for it.
template <typename F>
void in_new_process(F work)
{
    pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

// Runs the work in a child process as above; answers the seconds the work
// took there, leaving out the fork itself.
template <typename F>
double seconds_in_new_process(F work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        auto start = std::chrono::steady_clock::now();
        work();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (void)!::write(fds[1], &took, sizeof took);
        ::_exit(0);
    }
    ::close(fds[1]);
    double took = 0;
    if (::read(fds[0], &took, sizeof took) != sizeof took)
        took = 0;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return took;
}

// The processor time (user and system, every thread) of this process
// (`RUSAGE_SELF`) or of the children it has waited for (`RUSAGE_CHILDREN`)
// so far, in seconds: steadier than the wall clock on a loaded machine.
inline double processor_seconds(int who)
{
    struct rusage use {};
    ::getrusage(who, &use);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

}  // namespace pelunox::bench
