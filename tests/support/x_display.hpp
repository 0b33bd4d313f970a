#pragma once
// Whether an X server answers on a display number, asked through its socket.
// The display pickers of the tests also read the display's lock file, but a
// server whose process lives in another PID namespace (a suite run in one of
// its own beside another) looks dead through the pid the lock names, and a
// second server started on its number takes the socket from its clients.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

namespace pelunox::test {

inline bool x_display_answers(int n)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", n);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// The process named by the display's lock file; 0 when there is none.
inline long x_lock_pid(int n)
{
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = 0;
    lock >> pid;
    return pid;
}

// A display whose server answers, or whose lock file names a live process or
// was written in the last minute. A lock left by a server that was killed is
// free once it is older (Xvfb replaces it), but a young one may belong to a
// server still starting in another PID namespace, whose pid looks dead here.
inline bool x_display_in_use(int n)
{
    if (x_display_answers(n))
        return true;
    struct stat lock {};
    if (::stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &lock) != 0)
        return false;
    const long pid = x_lock_pid(n);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
        return true;
    return std::time(nullptr) - lock.st_mtime < 60;
}

// Where a picker starts looking, among `spread` numbers from `base`: at
// random, so that suites in PID namespaces of their own, whose processes
// have the same small pids, do not all try the same numbers first.
inline int x_display_first_number(int base, int spread)
{
    return base + static_cast<int>(std::random_device{}() % static_cast<unsigned>(spread));
}

}  // namespace pelunox::test
