#pragma once
// Whether an X server answers on a display number, asked through its socket.
// The display pickers of the tests also read the display's lock file, but a
// server whose process lives in another PID namespace (a suite run in one of
// its own beside another) looks dead through the pid the lock names, and a
// second server started on its number takes the socket from its clients.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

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

}  // namespace pelunox::test
