#include "platform/launch.hpp"

#include "platform/private_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

namespace {

// The program that opens a link for the user: $BROWSER's first entry when
// set, else xdg-open.
std::string browser_program()
{
    std::string program;
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        program = browser;
        if (auto colon = program.find(':'); colon != std::string::npos)
            program.resize(colon);
    }
    return program.empty() ? std::string("xdg-open") : program;
}

}  // namespace

Result<void> open_external(const std::string& url)
{
    if (!external_scheme_allowed(url))
        return fail("Only http, https and mailto links can be opened outside the app");
    return spawn_detached({browser_program(), url});
}

namespace {

// The pages of open_external_privately not yet removed; what is left goes
// when the process ends.
struct PendingPages {
    std::mutex mu;
    std::vector<std::string> paths;
};

PendingPages& pending_pages()
{
    static PendingPages* pages = [] {
        auto* made = new PendingPages;
        std::atexit([] {
            auto& p = pending_pages();
            std::lock_guard lock(p.mu);
            for (const auto& path : p.paths)
                ::unlink(path.c_str());
            p.paths.clear();
        });
        return made;
    }();
    return *pages;
}

void forget_page(const std::string& path)
{
    auto& p = pending_pages();
    std::lock_guard lock(p.mu);
    if (auto it = std::find(p.paths.begin(), p.paths.end(), path); it != p.paths.end()) {
        ::unlink(path.c_str());
        p.paths.erase(it);
    }
}

// Whether an address is written only with characters that need no
// escaping in an HTML attribute or a script's string.
bool plain_address(std::string_view url)
{
    return std::all_of(url.begin(), url.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view(":/.?=&-_%[]~").find(c) != std::string_view::npos;
    });
}

}  // namespace

Result<void> open_external_privately(const std::string& url, const std::filesystem::path& dir,
                                     std::chrono::seconds keep)
{
    auto colon = url.find("://");
    if (colon == std::string::npos || (url.substr(0, colon) != "http" && url.substr(0, colon) != "https") ||
        !plain_address(url))
        return fail("only a plain http or https address can be handed over this way");
    std::string path = (dir / "open-XXXXXX.html").string();
    int fd = ::mkostemps(path.data(), 5, O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("cannot make a page in {}: {}", dir.string(), std::strerror(errno)));
    {
        auto& p = pending_pages();
        std::lock_guard lock(p.mu);
        p.paths.push_back(path);
    }
    const std::string page = fmt::format(
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<title>PeluNox</title>\n<meta http-equiv=\"refresh\" content=\"0;url={0}\">\n"
        "<script>location.replace(\"{0}\")</script></head>\n<body><a href=\"{0}\">PeluNox</a></body></html>\n",
        url);
    bool written = ::fchmod(fd, 0600) == 0;
    for (std::size_t at = 0; written && at < page.size();) {
        auto n = ::write(fd, page.data() + at, page.size() - at);
        if (n > 0)
            at += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            written = false;
    }
    int saved = errno;
    ::close(fd);
    if (!written) {
        forget_page(path);
        return fail(fmt::format("cannot write {}: {}", path, std::strerror(saved)));
    }
    if (auto started = spawn_detached({browser_program(), "file://" + path}); !started) {
        forget_page(path);
        return started;
    }
    // The browser reads the page when it starts; the link inside is of no
    // use once its code is too old.
    std::thread([path, keep] {
        std::this_thread::sleep_for(keep);
        forget_page(path);
    }).detach();
    return ok();
}

}  // namespace pelunox::platform
