// The real executable as a manager, killed with SIGKILL in the middle of a
// stream of chat turns and session writes, then started again on the same
// data directory: every session file still reads, and every chat message
// that was answered 200 is there.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "support/temp_dir.hpp"

#ifdef PELUNOX_EXE

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

unsigned short free_port()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

bool health_ok(unsigned short port)
{
    try {
        return test::http_call(port, "GET", "/api/health").status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

pid_t start_manager(const fs::path& home, const fs::path& data, unsigned short port, const std::string& log)
{
    std::vector<std::string> args = {PELUNOX_EXE, "manager", "--port", std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"PELUNOX_DATA_DIR=" + data.string(), "HOME=" + home.string(),
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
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

Json post(unsigned short port, const std::string& target, const Json& body, unsigned* status = nullptr)
{
    auto r = test::http_call(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
    if (status)
        *status = r.status;
    return Json::parse(r.body, nullptr, false);
}

}  // namespace

TEST(ChatReliability, KilledManagerLosesNoAnsweredMessage)
{
    test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = free_port();
    test::ChatProvider model("openai");

    pid_t pid = start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::eventually([&] { return health_ok(port); }, std::chrono::seconds(30))) << test::read_text(log);

    Json provider = post(port, "/api/providers",
                         Json{{"name", "openai"}, {"base_url", model.server.url("/v1")}, {"api_key", "sk-test"}});
    std::string pid_text = provider.value("id", "");
    ASSERT_FALSE(pid_text.empty()) << provider.dump();
    post(port, "/api/providers/" + pid_text + "/models", Json{{"model_id", "test-model"}});

    std::vector<std::string> sessions;
    for (int i = 0; i < 4; ++i)
        sessions.push_back(post(port, "/api/sessions", Json::object())["id"]);

    // Writers: chat messages to every session, and session writes beside them.
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::map<std::string, std::vector<std::string>> answered;  // session -> user message ids
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int n = 0; !stop; ++n) {
                const std::string& sid = sessions[static_cast<size_t>(w)];
                try {
                    unsigned status = 0;
                    Json r = post(port, "/api/chat",
                                  Json{{"session_id", sid},
                                       {"content", fmt::format("message {} of writer {}", n, w)},
                                       {"provider_id", pid_text},
                                       {"model_id", "test-model"},
                                       {"enabled_memory", false}},
                                  &status);
                    if (status == 200 && r.contains("message_id")) {
                        std::lock_guard lock(mu);
                        answered[sid].push_back(r["message_id"]);
                    }
                    post(port, "/api/sessions/" + sid + "/todos/clear", Json::object());
                    post(port, "/api/sessions", Json{{"title", fmt::format("extra {} {}", w, n)}});
                } catch (const std::exception&) {
                    return;  // the manager is gone
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    stop = true;
    for (auto& t : writers)
        t.join();

    size_t total = 0;
    for (auto& [sid, ids] : answered)
        total += ids.size();
    EXPECT_GT(total, 0u);

    // Every session file reads as a whole JSON document.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(data / "activity" / "sessions")) {
        if (e.path().extension() != ".json")
            continue;
        ++files;
        auto doc = parse_json(test::read_text(e.path()));
        EXPECT_TRUE(doc && doc->is_object()) << e.path();
    }
    EXPECT_GE(files, sessions.size());

    pid = start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::eventually([&] { return health_ok(port); }, std::chrono::seconds(30))) << test::read_text(log);
    for (auto& [sid, ids] : answered) {
        auto r = test::http_call(port, "GET", "/api/sessions/" + sid);
        ASSERT_EQ(r.status, 200u) << sid;
        Json state = Json::parse(r.body);
        std::set<std::string> present;
        for (auto& m : state["messages"])
            present.insert(m["id"].get<std::string>());
        for (auto& id : ids)
            EXPECT_TRUE(present.contains(id)) << "lost message " << id << " of " << sid;
        // No session is left busy by the killed process.
        EXPECT_EQ(state["session"]["state"], "idle");
    }
    ::kill(pid, SIGTERM);
    if (!test::eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

#endif
