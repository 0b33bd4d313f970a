#pragma once
// The ways a test ends a running manager (pid, port, data folder) and the
// requests it sends on the way, shared by the tests of this program.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "api/manager_exe.hpp"
#include "core/json/json.hpp"
#include "platform/process.hpp"

namespace pelunox::test {

inline Json post_json(unsigned short port, const std::string& target, const Json& body)
{
    auto r = http_call(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
    return Json::parse(r.body, nullptr, false);
}

// `pelunox stop` for the manager of the data folder on the port.
inline void run_stop_role(unsigned short port, const std::filesystem::path& data)
{
    platform::SpawnOptions stop;
    stop.program = PELUNOX_EXE;
    stop.args = {"stop", "--port", std::to_string(port)};
    stop.env_set = {{"PELUNOX_DATA_DIR", data.string()}};
    (void)platform::run_captured(stop, {.timeout = std::chrono::seconds(40)});
}

struct Ending {
    const char* name;
    // How the manager (pid, port, data folder) is asked to end.
    void (*ask)(pid_t, unsigned short, const std::filesystem::path&);
    // A kill: what an orderly end does is left to the next start.
    bool crash = false;
};

inline void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

}  // namespace pelunox::test
