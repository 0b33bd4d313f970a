#pragma once
// The real executable as a manager, for the tests that stop and start one:
// a free port on 127.0.0.1 (support/ports.hpp), its health check, and the
// process started with a data folder and a home of its own. Include it where PELUNOX_EXE names the
// executable.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/test_http_client.hpp"
#include "support/ports.hpp"

namespace pelunox::test {

// A field of /proc/<pid>/status ("VmRSS", "VmHWM", ...) in KiB; 0 when
// unknown.
inline long status_kib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

inline bool health_ok(unsigned short port)
{
    try {
        return http_call(port, "GET", "/api/health").status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

#ifdef PELUNOX_EXE
// Starts "PELUNOX_EXE manager --port N" with only PELUNOX_DATA_DIR, HOME and
// PATH set, and the `extra_env` entries ("NAME=value"); its output and
// errors are appended to `log`. 0 when it cannot start.
inline pid_t start_manager(const std::filesystem::path& home, const std::filesystem::path& data,
                           unsigned short port, const std::string& log, const std::vector<std::string>& extra = {},
                           const std::vector<std::string>& extra_env = {})
{
    std::vector<std::string> args = {PELUNOX_EXE, "manager", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"PELUNOX_DATA_DIR=" + data.string(), "HOME=" + home.string(),
                                         "PATH=/usr/bin:/bin"};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The test's calls to the port carry the credential the manager makes
    // in its config folder.
    std::string config = (home / ".config").string();
    for (const auto& e : extra_env)
        if (e.starts_with("XDG_CONFIG_HOME=/"))
            config = e.substr(16);
    remember_api_token_file(port, config + "/pelunox/api.token");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a manager that start_manager started: SIGTERM, SIGKILL when it has
// not ended within ten seconds; it is reaped either way.
inline void stop_manager(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, nullptr, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > stop_by) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Stops the manager when the test leaves its scope, a failed assertion
// included.
struct ManagerStop {
    pid_t pid;
    ~ManagerStop() { stop_manager(pid); }
};
#endif

}  // namespace pelunox::test
