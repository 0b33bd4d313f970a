// The real executable as a manager stopped in order (a stop signal, the stop
// role) while a turn streams its answer: the text streamed before the stop
// is kept with the assistant message, marked interrupted and closed, as the
// user's stop keeps it; the next start reads it back.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "app/manager_endings.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Named apart: the test sources of this program are compiled together.
namespace turn_at_stop {

using test::get_json;
using test::post_json;
using test::run_stop_role;

const std::string kStreamed = "Looking at the files you named, the first one already shows";

const std::vector<test::Ending> kStops = test::orderly_stops();

class TurnAtTheStop : public test::EndedManagerTest {};

TEST_P(TurnAtTheStop, KeepsTheStreamedTextMarkedInterrupted)
{
    fs::create_directories(data_);
    test::ChatProvider model("openai");
    // Every step streams the head of an answer, then holds the connection.
    std::atomic<int> streamed{0};
    model.shape_steps = [&](test::Reply& reply, const test::Received&) {
        reply = test::Reply::openai_sse({test::content_payload(kStreamed)}, false).hang();
        streamed.fetch_add(1);
    };
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string provider = test::add_to_manager(port_, model).value("id", "");
    ASSERT_FALSE(provider.empty());
    const std::string session = post_json(port_, "/api/sessions", Json::object()).value("id", "");
    ASSERT_FALSE(session.empty());
    Json chat = post_json(port_, "/api/chat",
                          {{"session_id", session},
                           {"content", "What do the files say?"},
                           {"provider_id", provider},
                           {"model_id", "test-model"},
                           {"enabled_memory", false}});
    const std::string message = chat.value("message_id", "");
    ASSERT_FALSE(message.empty()) << chat.dump();
    ASSERT_TRUE(test::eventually([&] { return streamed.load() > 0; }, 30s)) << test::read_text(log_);
    // The head is on the loopback at once; the turn has it well within this.
    std::this_thread::sleep_for(1s);

    GetParam().ask(manager_, port_, data_);
    int status = 0;
    ASSERT_TRUE(test::eventually([&] { return ::waitpid(manager_, &status, WNOHANG) == manager_; }, 30s))
        << test::read_text(log_);
    manager_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << test::read_text(log_);

    ASSERT_NO_FATAL_FAILURE(start());
    Json s = get_json(port_, "/api/sessions/" + session);
    Json answer;
    for (const auto& m : s["messages"])
        if (m.value("role", "") == "assistant")
            answer = m;
    ASSERT_TRUE(answer.is_object()) << s.dump();
    EXPECT_NE(answer.value("content", "").find(kStreamed), std::string::npos) << answer.dump();
    bool marked = false;
    std::string kept;
    for (const auto& p : answer["parts"]) {
        marked = marked || p.value("type", "") == "interrupted";
        if (p.value("type", "") == "text")
            kept += p.value("text", "");
    }
    EXPECT_TRUE(marked) << answer.dump();
    EXPECT_NE(kept.find(kStreamed), std::string::npos) << answer.dump();
    EXPECT_FALSE(answer.value("completed_at", "").empty()) << answer.dump();
    EXPECT_EQ(s["session"].value("state", ""), "idle");
}

INSTANTIATE_TEST_SUITE_P(Stops, TurnAtTheStop, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace turn_at_stop
