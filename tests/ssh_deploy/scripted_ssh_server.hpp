#pragma once
// A throw-away server account for the deployment tests: the scripted SSH
// server of ssh_peer.py (Debian's python3-asyncssh) on a free 127.0.0.1
// port, with a user whose home folder holds a space and a quote and a
// systemctl stand-in first on its PATH. Run as root, the commands run as
// "nobody" inside that home.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

namespace fs = std::filesystem;

// Waits until the condition holds or the limit passes; whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return eventually(condition, limit);
}

class ScriptedSshServer {
public:
    static constexpr const char* kUser = "deployer";
    static constexpr const char* kPassword = "pass word'\"$x";

    ScriptedSshServer()
    {
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        home = root_.path() / "home o'neil";
        bin_ = root_.path() / "bin";
        fs::create_directories(home);
        fs::create_directories(bin_);
        fs::copy_file(SYSTEMCTL_STANDIN, bin_ / "systemctl");
        fs::permissions(bin_ / "systemctl", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
        if (::geteuid() == 0 && ::chown(home.c_str(), 65534, 65534) != 0)
            throw std::runtime_error("cannot hand the home folder to nobody");
        port = free_port();
        start();
    }
    ~ScriptedSshServer()
    {
        stop();
        stop_relay();
    }
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

    void start()
    {
        fs::remove(ready_file());
        std::vector<std::string> args = {"/usr/bin/python3", "-W",         "ignore",        SSH_PEER,
                                         "--port",           std::to_string(port),
                                         "--host-key",       (root_.path() / "host_key").string(),
                                         "--user",           kUser,
                                         "--password",       kPassword,
                                         "--home",           home.string(),
                                         "--path",           bin_.string(),
                                         "--log",            log_file().string(),
                                         "--ready",          ready_file().string()};
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::setenv("PYTHONWARNINGS", "ignore", 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (!wait_until([&] { return fs::exists(ready_file()); }))
            throw std::runtime_error("the scripted SSH server did not start");
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // The same server on the same port, with a newly made host key.
    void restart_with_new_key()
    {
        stop();
        fs::remove(root_.path() / "host_key");
        start();
    }

    // Ends the relay the systemctl stand-in started, if any, and waits
    // until it is gone.
    void stop_relay() const
    {
        std::ifstream in(home / ".systemctl-standin" / "pelunox-bridge.service.pid");
        pid_t pid = 0;
        if (!(in >> pid) || pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        wait_until([&] {
            // Gone, or a zombie nobody has reaped yet.
            std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
            auto end = stat.rfind(')');
            return stat.empty() || (end != std::string::npos && stat.substr(end + 2, 1) == "Z");
        });
    }

    // The server's log: one JSON object per connection, login or command.
    std::vector<Json> events() const
    {
        std::vector<Json> out;
        std::ifstream in(log_file());
        for (std::string line; std::getline(in, line);)
            if (auto v = parse_json(line))
                out.push_back(*v);
        return out;
    }
    size_t count(const std::string& event) const
    {
        size_t n = 0;
        for (const auto& e : events())
            n += e.value("event", "") == event;
        return n;
    }

    uint16_t port = 0;
    fs::path home;

private:
    fs::path ready_file() const { return root_.path() / "ready"; }
    fs::path log_file() const { return root_.path() / "peer.log"; }

    TempDir root_;
    fs::path bin_;
    pid_t pid_ = -1;
};

}  // namespace pelunox::test
