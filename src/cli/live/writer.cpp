#include "cli/live/writer.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace pelunox::cli::live {

namespace {

[[noreturn]] void end_quietly()
{
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace

void to_stderr(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void to_stdout(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 && errno == EPIPE)
        end_quietly();
}

void exit_when_stdout_closes()
{
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    // The write end of a pipe reports POLLERR once no reader is left; the
    // thread asks for nothing else, so it sleeps until then.
    std::thread([] {
        for (;;) {
            pollfd fd{STDOUT_FILENO, 0, 0};
            int n = ::poll(&fd, 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return;  // nothing to watch with; the failed write still ends it
            if ((fd.revents & (POLLERR | POLLHUP)) != 0)
                break;
        }
        end_quietly();
    }).detach();
}

}  // namespace pelunox::cli::live
