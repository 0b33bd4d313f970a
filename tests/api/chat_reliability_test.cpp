// The real executable as a manager, killed with SIGKILL in the middle of a
// stream of chat turns and session writes, then started again on the same
// data directory: every session file still reads, and every chat message
// that was answered 200 is there.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "support/temp_dir.hpp"

#ifdef PELUNOX_EXE

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

// An answer that is not JSON gives a discarded value and does not throw, so an exception from here
// means that the request itself failed. The status is stored before the body is parsed.
Json post_json(unsigned short port, const std::string& target, const Json& body, unsigned* status = nullptr)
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
    const unsigned short port = test::free_port();
    test::ChatProvider model("openai");

    pid_t pid = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30)))
        << test::read_text(log);

    // The scripted model lives in the test's own process, so it outlives the killed manager.
    Json provider = post_json(port, "/api/providers",
                              Json{{"name", "openai"}, {"base_url", model.server.url("/v1")}, {"api_key", "sk-test"}});
    std::string pid_text = provider.value("id", "");
    ASSERT_FALSE(pid_text.empty()) << provider.dump();
    post_json(port, "/api/providers/" + pid_text + "/models", Json{{"model_id", "test-model"}});

    // Filled before the writers start and only read by them, so it needs no lock. Writer w keeps
    // to sessions[w].
    std::vector<std::string> sessions;
    for (int i = 0; i < 4; ++i)
        sessions.push_back(post_json(port, "/api/sessions", Json::object())["id"]);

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
                    Json r = post_json(port, "/api/chat",
                                       Json{{"session_id", sid},
                                            {"content", fmt::format("message {} of writer {}", n, w)},
                                            {"provider_id", pid_text},
                                            {"model_id", "test-model"},
                                            {"enabled_memory", false}},
                                       &status);
                    // An id is noted only after its 200 has arrived, so whatever is in `answered`
                    // was acknowledged before the kill. A message cut off without an answer may or
                    // may not be stored, and nothing is claimed about it.
                    if (status == 200 && r.contains("message_id")) {
                        std::lock_guard lock(mu);
                        answered[sid].push_back(r["message_id"]);
                    }
                    post_json(port, "/api/sessions/" + sid + "/todos/clear", Json::object());
                    // Creates further session files while messages are being written, which is why
                    // the file count below is checked with "at least".
                    post_json(port, "/api/sessions", Json{{"title", fmt::format("extra {} {}", w, n)}});
                } catch (const std::exception&) {
                    // An exception leaving a thread's function would end the whole test process,
                    // so the failed request ends this writer quietly.
                    return;  // the manager is gone
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Set after the kill, not before it, so that the writers are still sending when the process
    // dies. The process has also been reaped by now, so it can no longer change the files read
    // below.
    stop = true;
    for (auto& t : writers)
        t.join();

    size_t total = 0;
    // With nothing acknowledged the check for lost messages would pass without testing anything.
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

    // Same data directory and same port as before, so the second process has just the files to go
    // by.
    pid = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30)))
        << test::read_text(log);
    for (auto& [sid, ids] : answered) {
        auto r = test::http_call(port, "GET", "/api/sessions/" + sid);
        ASSERT_EQ(r.status, 200u) << sid;
        Json state = Json::parse(r.body);
        // Stored messages that are not in `answered` are allowed; the check goes one way, from
        // acknowledged to present.
        std::set<std::string> present;
        for (auto& m : state["messages"])
            present.insert(m["id"].get<std::string>());
        for (auto& id : ids)
            EXPECT_TRUE(present.contains(id)) << "lost message " << id << " of " << sid;
        // No session is left busy by the killed process.
        EXPECT_EQ(state["session"]["state"], "idle");
    }
    ::kill(pid, SIGTERM);
    // With WNOHANG waitpid returns 0 while the child still runs and its pid once it has ended.
    // After ten seconds without a clean stop the process is killed, so it does not outlive the
    // test.
    if (!test::eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

#endif
