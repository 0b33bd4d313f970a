#pragma once
// The ways a test ends a running manager (pid, port, data folder) and the
// requests it sends on the way, shared by the tests of this program.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "api/manager_exe.hpp"
#include "core/json/json.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

// Running and not a zombie.
inline bool pid_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// The pid a file holds (a lock's, a pid file's), 0 when it holds none.
inline pid_t pid_in(const std::filesystem::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    return in >> pid ? pid : 0;
}

inline Json get_json(unsigned short port, const std::string& target)
{
    auto r = http_call(port, "GET", target);
    return Json::parse(r.body, nullptr, false);
}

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

// The orderly stops of a manager: SIGTERM, SIGINT and `pelunox stop`;
// then `more`.
inline std::vector<Ending> orderly_stops(std::initializer_list<Ending> more = {})
{
    std::vector<Ending> out{
        {"SIGTERM", [](pid_t pid, unsigned short, const std::filesystem::path&) { ::kill(pid, SIGTERM); }},
        {"SIGINT", [](pid_t pid, unsigned short, const std::filesystem::path&) { ::kill(pid, SIGINT); }},
        {"StopRole", [](pid_t, unsigned short port, const std::filesystem::path& data) { run_stop_role(port, data); }},
    };
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// A case of a manager of its own (home, data folder, log, port) that the
// case's ending (its `Param`, or a part of it) stops; stopped as the case
// ends when it still runs, a failed assertion included.
template <class Param>
class EndedManagerTestOf : public ::testing::TestWithParam<Param> {
protected:
    ~EndedManagerTestOf() override
    {
        if (manager_ > 0)
            stop_manager(manager_);
    }

    void start()
    {
        manager_ = start_manager(home_.path(), data_, port_, log_);
        ASSERT_GT(manager_, 0);
        ASSERT_TRUE(eventually([&] { return health_ok(port_); }, std::chrono::seconds(30))) << read_text(log_);
    }

    TempDir home_;
    std::filesystem::path data_ = home_.path() / "data";
    std::string log_ = (home_.path() / "manager.log").string();
    unsigned short port_ = free_port();
    pid_t manager_ = 0;
};

using EndedManagerTest = EndedManagerTestOf<Ending>;

}  // namespace pelunox::test
