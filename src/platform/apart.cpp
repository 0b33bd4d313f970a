#include "platform/apart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/descriptors.hpp"
#include "platform/launch.hpp"

namespace pelunox::platform {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// `fd` as descriptor `target`, left open across the exec. Between fork and
// exec: system calls only.
void place(int fd, int target)
{
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

}  // namespace

Result<void> start_apart(const ApartStart& start)
{
    if (start.program.empty() || start.argv.empty())
        return fail("no program to start");
    const std::string path = find_on_path(start.program);
    if (path.empty())
        return fail(fmt::format("{}: {}", start.program, std::strerror(ENOENT)));
    std::vector<std::string> argv_text = start.argv, env_text = start.environment;
    std::vector<char*> argv = pointers(argv_text), envp = pointers(env_text);

    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0)
        return fail(fmt::format("/dev/null: {}", std::strerror(errno)));
    const int out_fd = start.output_fd >= 0 ? start.output_fd : null_fd;
    // The program's process reports a failed exec through this pipe; on
    // success the exec closes it unwritten.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(null_fd);
        return fail(std::strerror(err));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(null_fd);
        ::close(report[0]);
        ::close(report[1]);
        return fail(std::strerror(err));
    }
    if (child == 0) {
        if (start.new_session)
            ::setsid();
        // The program runs in a grandchild, so that no one has to wait for it.
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        place(null_fd, 0);
        place(out_fd, 1);
        place(out_fd, 2);
        // SIGPIPE as a program started from a shell has it, whatever this
        // process does with it.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // Everything past the standard streams closes, the report pipe at
        // the exec (it is close-on-exec).
        close_past_streams_but(report[1]);
        ::execve(path.c_str(), argv.data(), envp.data());
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(null_fd);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err))
        return fail(fmt::format("cannot start {}: {}", start.program, std::strerror(err)));
    return ok();
}

Error replace_process(const std::string& program, const std::vector<std::string>& argv)
{
    std::vector<std::string> argv_text = argv.empty() ? std::vector<std::string>{program} : argv;
    std::vector<char*> args = pointers(argv_text);
    ::execv(program.c_str(), args.data());
    return Error(fmt::format("cannot start {}: {}", program, std::strerror(errno)));
}

}  // namespace pelunox::platform
