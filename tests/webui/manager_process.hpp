#pragma once
// The built pelunox executable in the manager role, started by a test on a
// free port of 127.0.0.1 with a data folder of its own and the web UI folder
// of the source tree; stopped (and its folder removed) when the object goes.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pelunox::test {

class ManagerProcess {
public:
    // `executable`: the pelunox binary; `dist`: the web UI folder it serves;
    // `env`: more "NAME=value" entries of its environment (a display).
    static Result<std::unique_ptr<ManagerProcess>> start(const std::filesystem::path& executable,
                                                        const std::filesystem::path& dist,
                                                        std::vector<std::string> env = {});
    ~ManagerProcess();
    ManagerProcess(const ManagerProcess&) = delete;
    ManagerProcess& operator=(const ManagerProcess&) = delete;

    unsigned short port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;
    // The manager's working directory (the working directory of chat turns
    // that name none).
    const std::filesystem::path& workdir() const { return root_; }
    // The user's credential the manager made in its config folder (its
    // HOME's .config, or XDG_CONFIG_HOME when `env` names one); the test's
    // http_call and SseClient send it to the manager's port.
    const std::string& token() const { return token_; }
    // A one-time link that opens the interface with the credential (what
    // `pelunox web` opens).
    Result<std::string> open_link() const;
    // The manager's own output so far (for failure messages).
    std::string log() const;
    // Stops the manager and starts a new one on the same port and data
    // folder (what a page sees when its manager restarts). `while_stopped`
    // runs in between: the place for a test's own writes into the data
    // folder, which a running manager owns (at its start it removes the
    // temporary files of writes it finds there).
    Result<void> restart(const std::function<Result<void>()>& while_stopped = {});

private:
    ManagerProcess() = default;
    // Starts the process on port_; false when it exited at start.
    Result<bool> launch();
    void stop();
    std::string log_tail() const;
    std::filesystem::path config_home() const;
    std::filesystem::path executable_;
    std::filesystem::path dist_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    std::filesystem::path root_;
    std::string token_;
};

}  // namespace pelunox::test
