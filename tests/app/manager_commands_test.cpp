// The real executable as a manager whose chat turn runs shell commands: a
// job sent to the background, then a loop that keeps a long sleep going.
// However the manager is ended in order (a stop signal, the stop role, a
// reset), no process of either command outlives it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "app/manager_endings.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Ending;
using test::pid_alive;
using test::pid_in;
using test::post_json;
using test::run_stop_role;

namespace {

const std::vector<Ending> kEndings = test::orderly_stops({
    {"Reset",
     [](pid_t, unsigned short port, const fs::path&) {
         post_json(port, "/api/reset", {{"confirm", true}});
     }},
});

class CommandsOfAManager : public ::testing::TestWithParam<Ending> {
protected:
    ~CommandsOfAManager() override
    {
        // Also when the test failed: the manager, then every command's
        // process that still runs.
        if (manager_ > 0 && ::waitpid(manager_, nullptr, WNOHANG) == 0) {
            ::kill(manager_, SIGKILL);
            ::waitpid(manager_, nullptr, 0);
        }
        for (const char* name : {"loop.pid", "sleep.pid", "job.pid"})
            if (pid_t pid = pid_in(pids_ / name); pid > 0 && pid_alive(pid))
                ::kill(pid, SIGKILL);
    }

    test::TempDir home_;
    fs::path data_ = home_.path() / "data";
    // Outside the data folder, which a reset clears.
    fs::path pids_ = home_.path() / "pids";
    std::string log_ = (home_.path() / "manager.log").string();
    unsigned short port_ = test::free_port();
    pid_t manager_ = 0;
};

TEST_P(CommandsOfAManager, EndWithIt)
{
    fs::create_directories(data_);
    fs::create_directories(pids_);
    test::ChatProvider model("openai");
    manager_ = test::start_manager(home_.path(), data_, port_, log_);
    ASSERT_GT(manager_, 0);
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port_); }, 30s)) << test::read_text(log_);

    Json provider = test::add_to_manager(port_, model);
    const std::string provider_id = provider.value("id", "");
    ASSERT_FALSE(provider_id.empty()) << provider.dump();

    const std::string job = (pids_ / "job.pid").string();
    const std::string loop = (pids_ / "loop.pid").string();
    const std::string sleeping = (pids_ / "sleep.pid").string();
    // Returns at once; the job runs on in the command's session.
    model.script({"run_bash", {{"command", fmt::format("sleep 300 > /dev/null 2>&1 & echo $! > {}", job)}}});
    // Runs until it is stopped: a sleep that ends is started again.
    model.script(
        {"run_bash",
         {{"command", fmt::format("echo $$ > {}; while true; do sleep 300 & echo $! > {}; wait; done", loop, sleeping)},
          {"timeout", 3600}}});
    // The commands' working folder holds the pid files: the model's /tmp is
    // its session's own, so a file it writes elsewhere there is not ours.
    std::string session = post_json(port_, "/api/sessions", Json{{"directory", pids_.string()}}).value("id", "");
    ASSERT_FALSE(session.empty());
    Json chat = post_json(port_, "/api/chat",
                          {{"session_id", session},
                           {"content", "start the server and wait"},
                           {"provider_id", provider_id},
                           {"model_id", "test-model"},
                           {"enabled_memory", false}});
    ASSERT_TRUE(chat.contains("message_id")) << chat.dump();

    std::vector<pid_t> started;
    ASSERT_TRUE(test::eventually(
        [&] {
            started = {pid_in(job), pid_in(loop), pid_in(sleeping)};
            return std::all_of(started.begin(), started.end(), [](pid_t p) { return p > 0 && pid_alive(p); });
        },
        30s))
        << test::read_text(log_);

    GetParam().ask(manager_, port_, data_);
    int status = 0;
    ASSERT_TRUE(test::eventually([&] { return ::waitpid(manager_, &status, WNOHANG) == manager_; }, 30s))
        << test::read_text(log_);
    manager_ = 0;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // Killed processes that init has not reaped yet count as gone.
    for (pid_t pid : started)
        EXPECT_TRUE(test::eventually([&] { return !pid_alive(pid); }, 2s)) << "still running: " << pid;

    if (std::string(GetParam().name) == "Reset") {
        // The fresh manager the reset started waits a few seconds before it
        // starts; it is stopped once it is up.
        EXPECT_TRUE(test::eventually([&] { return test::health_ok(port_); }, 30s)) << "the fresh manager did not start";
        run_stop_role(port_, data_);
        EXPECT_TRUE(test::eventually([&] { return !test::health_ok(port_); }, 30s)) << "the fresh manager did not stop";
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, CommandsOfAManager, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
