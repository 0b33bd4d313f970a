#pragma once
// A user of their own for a test: a home, data, config and runtime folder
// under a temporary folder, and the program run with that environment.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::install_test {

namespace fs = std::filesystem;

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

class Sandbox {
public:
    Sandbox();
    const fs::path& root() const { return dir_.path(); }
    fs::path home() const { return root() / "home"; }
    // XDG_DATA_HOME of the runs (home/share unless set otherwise).
    fs::path data_home() const { return data_home_ ? *data_home_ : home() / "share"; }
    void set_data_home(fs::path folder) { data_home_ = std::move(folder); }
    // The per-user data folder the program picks by default.
    fs::path user_data() const { return data_home() / "pelunox"; }

    // The environment of a run: this user's folders, no display, nothing
    // inherited that would pick another interface, manager or data folder;
    // PELUNOX_DATA_DIR when given.
    std::vector<std::pair<std::string, std::string>> env(const std::optional<fs::path>& data_dir) const;

    Ran run(const fs::path& program, std::vector<std::string> args, const std::optional<fs::path>& data_dir,
            std::optional<fs::path> cwd = std::nullopt,
            std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // http_get and http_post send this user's credential to a manager on
    // the port that another program started (a detached one).
    void trust(std::uint16_t port) const;

    // Starts a long-running role with both outputs appended to `log`.
    platform::Process start(const fs::path& program, std::vector<std::string> args,
                            const std::optional<fs::path>& data_dir, const fs::path& log,
                            std::optional<fs::path> cwd = std::nullopt) const;

    platform::SpawnOptions options(const fs::path& program, std::vector<std::string> args,
                                   const std::optional<fs::path>& data_dir, std::optional<fs::path> cwd) const;

private:
    test::TempDir dir_;
    std::optional<fs::path> data_home_;
};

// GET of the path on 127.0.0.1:port (with the credential of the sandbox's
// user when a program was started on that port): the status and the body.
std::pair<unsigned, std::string> http_get(std::uint16_t port, const std::string& path);

// A JSON body sent to the path on 127.0.0.1:port (POST unless `method`
// says otherwise), as http_get asks.
std::pair<unsigned, std::string> http_post(std::uint16_t port, const std::string& path, const std::string& json,
                                           const std::string& method = "POST");

// Waits until a manager answers its health check on the port.
bool wait_until_up(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Asks the process to end (SIGTERM) and waits for it.
void end(platform::Process& process);

}  // namespace pelunox::install_test
