#include "support/git_repo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace pelunox::test {

namespace {

constexpr long base_time = 1700000000;

// The environment for git: ours without git's own variables, plus a fixed
// home and dates.
std::vector<std::string> git_environment(const std::filesystem::path& home, long when)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v = *e;
        if (v.starts_with("GIT_") || v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
            v.starts_with("LANG=") || v.starts_with("LC_ALL="))
            continue;
        env.emplace_back(v);
    }
    std::string date = std::to_string(when) + " +0000";
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("GIT_CONFIG_NOSYSTEM=1");
    env.push_back("GIT_CONFIG_GLOBAL=/dev/null");
    env.push_back("GIT_AUTHOR_DATE=" + date);
    env.push_back("GIT_COMMITTER_DATE=" + date);
    env.push_back("LC_ALL=C");
    return env;
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

GitRepo::GitRepo(bool init)
{
    std::filesystem::create_directories(repo_);
    std::filesystem::create_directories(home_);
    if (init)
        git({"init", "-q", "-b", "main", "."});
}

void GitRepo::set_env(const std::string& name, std::optional<std::string> value)
{
    env_.emplace_back(name, std::move(value));
}

GitOutput GitRepo::run(const std::vector<std::string>& args, const std::string& input) const
{
    std::vector<std::string> argv_text = {"git",
                                          "-c", "user.name=Test User",
                                          "-c", "user.email=test@example.invalid",
                                          "-c", "init.defaultBranch=main",
                                          "-c", "core.autocrlf=false"};
    if (!pin_autocrlf_)
        argv_text.resize(argv_text.size() - 2);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = git_environment(home_, base_time + 60 * tick_++);
    for (const auto& [name, value] : env_) {
        std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name + "="); });
        if (value)
            env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> argv, envp;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (chdir(path().c_str()) != 0)
            _exit(127);
        execvpe("git", argv.data(), envp.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    int to_child = in[1], from_out = out[0], from_err = err[0];
    if (input.empty())
        close_fd(to_child);
    else
        fcntl(to_child, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    GitOutput result;
    size_t written = 0;
    char buf[65536];
    while (to_child >= 0 || from_out >= 0 || from_err >= 0) {
        pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (to_child >= 0 && fds[0].revents) {
            ssize_t n = ::write(to_child, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN)
                close_fd(to_child);
            if (written == input.size())
                close_fd(to_child);
        }
        for (int k = 1; k <= 2; ++k) {
            int& fd = k == 1 ? from_out : from_err;
            if (fd < 0 || !fds[k].revents)
                continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                (k == 1 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                close_fd(fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string GitRepo::git(const std::vector<std::string>& args, const std::string& input) const
{
    GitOutput r = run(args, input);
    if (r.status != 0) {
        std::string cmd = "git";
        for (const auto& a : args)
            cmd += " " + a;
        throw std::runtime_error(cmd + " failed (" + std::to_string(r.status) + "): " + r.err);
    }
    return r.out;
}

std::string GitRepo::git_line(const std::vector<std::string>& args) const
{
    std::string out = git(args);
    if (out.ends_with('\n'))
        out.pop_back();
    return out;
}

void GitRepo::write(const std::string& relative, const std::string& content) const
{
    write_text(path() / relative, content);
}

std::string GitRepo::commit(const std::string& message,
                            std::initializer_list<std::pair<std::string, std::string>> files) const
{
    for (const auto& [name, content] : files)
        write(name, content);
    git({"add", "-A", "."});
    git({"commit", "-q", "--allow-empty", "-m", message});
    return rev("HEAD");
}

std::string GitRepo::rev(const std::string& revision) const
{
    return git_line({"rev-parse", "--verify", "-q", revision});
}

std::string GitRepo::fsck() const
{
    GitOutput r = run({"fsck", "--strict", "--no-progress"});
    if (r.status == 0 && r.err.find("error") == std::string::npos && r.err.find("warning") == std::string::npos)
        return {};
    return "git fsck --strict (" + std::to_string(r.status) + "): " + r.out + r.err;
}

}  // namespace pelunox::test
