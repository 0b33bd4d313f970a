/*
 * Redirects the process's standard output and error into a pipe while a command runs, then puts
 * them back and returns the text. The descriptors belong to the whole process, so output of other
 * threads during that time is collected too.
 */
#include "cli/screen/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/text/unicode.hpp"

namespace pelunox::cli::screen {

namespace {

void flush_std_streams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

Captured capture_status(const std::function<int()>& command)
{
    Captured out;
    int fds[2];
    // Without a pipe the command still runs, but its output goes to the usual place and text stays
    // empty.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        out.status = command();
        return out;
    }
    // Text buffered earlier must leave before the switch, or it would end up in the capture.
    flush_std_streams();
    int saved_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int saved_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    std::string collected;
    // Drains during the run, since a command that filled the pipe would otherwise block forever.
    std::thread reader([fd = fds[0], &collected] {
        char buf[4096];
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            collected.append(buf, static_cast<size_t>(n));
        }
    });
    try {
        out.status = command();
    } catch (...) {
        out.status = 1;
    }
    // Pushes the command's last buffered output into the pipe while the descriptors still point
    // there.
    flush_std_streams();
    // Putting the old descriptors back closes the pipe's last write ends.
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    // The reader stops at end of file; collected may be touched only after this join.
    reader.join();
    ::close(fds[0]);
    out.text = std::move(collected);
    return out;
}

std::string capture_stdout(const std::function<void()>& command)
{
    Captured c = capture_status([&] {
        command();
        return 0;
    });
    std::string_view t = unicode_trim(c.text);
    if (t.empty())
        return "(exit 0)";
    return std::string(t);
}

}  // namespace pelunox::cli::screen
