#include "webui/manager_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "api/test_http_client.hpp"
#include "core/json/json.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool healthy(unsigned short port)
{
    try {
        return http_call(port, "GET", "/api/health").status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Result<std::unique_ptr<ManagerProcess>> ManagerProcess::start(const fs::path& executable, const fs::path& dist,
                                                             std::vector<std::string> env)
{
    if (::access(executable.c_str(), X_OK) != 0)
        return fail("the pelunox executable is missing: " + executable.string());
    std::unique_ptr<ManagerProcess> m(new ManagerProcess());
    m->executable_ = executable;
    m->dist_ = dist;
    m->env_ = std::move(env);
    std::string tmpl = (fs::temp_directory_path() / "pelunox-webui-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return fail("cannot create a data folder");
    m->root_ = tmpl;
    fs::create_directories(m->root_ / "data");
    fs::create_directories(m->root_ / "xdg");
    fs::create_directories(m->root_ / "home");

    // The port is chosen here and handed over; a clash with another process
    // in between shows as a failed start below and a retry.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m->port_ = free_port();
        auto up = m->launch();
        if (!up)
            return fail(up.error().message());
        if (*up)
            return m;
    }
    return fail("the manager exited at start:\n" + m->log());
}

ManagerProcess::~ManagerProcess()
{
    stop();
    if (port_ != 0)
        forget_api_token(port_);
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

Result<bool> ManagerProcess::launch()
{
    std::vector<std::string> args = {executable_.string(), "manager", "--hostname", "127.0.0.1", "--port",
                                     std::to_string(port_)};
    std::vector<std::string> env = {
        "PELUNOX_DATA_DIR=" + (root_ / "data").string(),
        "XDG_DATA_HOME=" + (root_ / "xdg").string(),
        "HOME=" + (root_ / "home").string(),
        "PELUNOX_DIST=" + dist_.string(),
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
    };
    env.insert(env.end(), env_.begin(), env_.end());
    // The maker's service and the add-on store lie on this machine, on a
    // port nothing listens on, unless the test names its own: no browser
    // test reaches beyond the machine.
    for (const char* name : {"PELUNOX_MAKER_URL=", "PELUNOX_STORE_URL="})
        if (std::none_of(env_.begin(), env_.end(), [&](const std::string& e) { return e.starts_with(name); }))
            env.push_back(std::string(name) + "http://127.0.0.1:1");
    std::string log = (root_ / "manager.log").string();
    std::string dir = root_.string();
    // Everything the child needs is built before the fork: the test
    // process has other threads, so the child must not allocate.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        return fail("fork failed");
    if (pid == 0) {
        ::setsid();
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    // A health answer counts once this manager says it listens on the port:
    // another test's manager that took the port first answers it too.
    const auto log_from = read_text(root_ / "manager.log").size();
    const std::string listening = "listening on http://127.0.0.1:" + std::to_string(port_) + "\n";
    auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        if (read_text(root_ / "manager.log").find(listening, log_from) != std::string::npos && healthy(port_)) {
            // The manager made the user's credential before it listened:
            // the test's calls to it carry it from now on.
            auto token = read_text(config_home() / "pelunox" / "api.token");
            while (!token.empty() && token.back() == '\n')
                token.pop_back();
            if (token.empty())
                return fail("the manager listens without the credential file " +
                            (config_home() / "pelunox" / "api.token").string());
            token_ = token;
            remember_api_token(port_, token_);
            return true;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("the manager did not answer /api/health within 30 s:\n" + log_tail());
}

fs::path ManagerProcess::config_home() const
{
    for (const auto& e : env_)
        if (e.starts_with("XDG_CONFIG_HOME=") && e.size() > 16 && e[16] == '/')
            return e.substr(16);
    std::string home = (root_ / "home").string();
    for (const auto& e : env_)
        if (e.starts_with("HOME="))
            home = e.substr(5);
    return fs::path(home) / ".config";
}

Result<std::string> ManagerProcess::open_link() const
{
    auto answer = http_call(port_, "POST", "/api/open-link");
    auto parsed = Json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || !parsed.is_object() || !parsed.contains("url"))
        return fail("no link to open the interface: " + std::to_string(answer.status) + " " + answer.body);
    return parsed["url"].get<std::string>();
}

void ManagerProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGINT);
    auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever the manager started in its own group goes with it.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

Result<void> ManagerProcess::restart(const std::function<Result<void>()>& while_stopped)
{
    stop();
    if (while_stopped)
        TRY(while_stopped());
    // The port was just freed; another process may take it in between, so
    // a few tries.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto up = TRY(launch());
        if (up)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return fail("the manager did not start again on port " + std::to_string(port_) + ":\n" + log_tail());
}

std::string ManagerProcess::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string ManagerProcess::log() const { return log_tail(); }

std::string ManagerProcess::log_tail() const
{
    auto text = read_text(root_ / "manager.log");
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

}  // namespace pelunox::test
