#include "platform/launch.hpp"

#include "platform/private_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace pelunox::platform {

std::string find_on_path(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t colon = rest.find(':', start);
        std::string dir = rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return {};
}

namespace {

// Between fork and exec: SIGPIPE back to its default, which a program
// started from a shell has (this process may ignore it).
void default_pipe_signal()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
}

// What posix_spawnp does in spawn_detached, forked, with `mask` set in the
// child. Between fork and exec the child only makes system calls. 0 or the
// errno of what failed.
int fork_with_mask(const std::string& program, char* const* argv, int mask, pid_t& pid)
{
    const std::string path = find_on_path(program);
    if (path.empty())
        return ENOENT;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return err;
    }
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0)
            ::dup2(in, 0);
        ::umask(static_cast<mode_t>(mask));
        default_pipe_signal();
        ::execve(path.c_str(), argv, environ);
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return err;
    }
    return 0;
}

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& args)
{
    if (args.empty() || args[0].empty())
        return fail("no program to start");
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = 0;
    if (const int mask = user_umask(); mask >= 0) {
        // posix_spawn cannot set the child's mask: this process keeps its
        // files private, the program gets the user's usual mask.
        rc = fork_with_mask(copy[0], argv.data(), mask, pid);
    } else {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // SIGPIPE as a program started from a shell has it, whatever this
        // process does with it.
        posix_spawnattr_t attr;
        ::posix_spawnattr_init(&attr);
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attr, &pipe_set);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        rc = ::posix_spawnp(&pid, copy[0].c_str(), &actions, &attr, argv.data(), environ);
        ::posix_spawnattr_destroy(&attr);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    if (rc != 0)
        return fail(fmt::format("{}: {}", copy[0], std::strerror(rc)));
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return ok();
}

bool external_scheme_allowed(const std::string& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "mailto")
        return colon + 1 < url.size();
    return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
}

Result<void> open_external(const std::string& url)
{
    if (!external_scheme_allowed(url))
        return fail("Only http, https and mailto links can be opened outside the app");
    std::string program;
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        program = browser;
        if (auto colon = program.find(':'); colon != std::string::npos)
            program.resize(colon);
    }
    if (program.empty())
        program = "xdg-open";
    return spawn_detached({program, url});
}

}  // namespace pelunox::platform
