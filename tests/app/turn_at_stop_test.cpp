// The real executable as a manager stopped in order (a stop signal, the stop
// role) while a turn streams its answer, runs a command of the model's or
// waits to ask the provider again: what the assistant message held before
// the stop (the text streamed, the tool call, the retries) is kept, marked
// interrupted and closed, as the user's stop keeps it; the next start reads
// it back.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "app/manager_endings.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/processes.hpp"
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

// On the started manager: the model added as its provider, a new session
// and the session's first chat message, whose answer `chat` is.
void send_first_message(unsigned short port, test::ChatProvider& model, const std::string& content,
                        std::string& session, Json& chat)
{
    const std::string provider = test::add_to_manager(port, model).value("id", "");
    ASSERT_FALSE(provider.empty());
    session = post_json(port, "/api/sessions", Json::object()).value("id", "");
    ASSERT_FALSE(session.empty());
    chat = post_json(port, "/api/chat",
                     {{"session_id", session},
                      {"content", content},
                      {"provider_id", provider},
                      {"model_id", "test-model"},
                      {"enabled_memory", false}});
}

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
    std::string session;
    Json chat;
    ASSERT_NO_FATAL_FAILURE(send_first_message(port_, model, "What do the files say?", session, chat));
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

// What else a turn may be doing at the stop: a command of the model's
// running, or a wait before the provider is asked again. Each keeps what
// the message held (the tool call, the retries) with the same mark.
enum class Doing { RunningACommand, WaitingForARetry };

struct AtTheStop {
    Doing doing;
    test::Ending ending;
};

const char* name_of(Doing d) { return d == Doing::RunningACommand ? "RunningACommand" : "WaitingForARetry"; }
void PrintTo(const AtTheStop& a, std::ostream* os) { *os << name_of(a.doing) << " " << a.ending.name; }

std::vector<AtTheStop> doings_at_stops()
{
    std::vector<AtTheStop> out;
    for (Doing d : {Doing::RunningACommand, Doing::WaitingForARetry})
        for (const auto& e : kStops)
            out.push_back({d, e});
    return out;
}

class TurnDoingAtTheStop : public test::EndedManagerTestOf<AtTheStop> {
protected:
    // The assistant message of the session as the manager answers it.
    Json answer(const std::string& session)
    {
        Json s = get_json(port_, "/api/sessions/" + session);
        Json found;
        if (s.contains("messages"))
            for (const auto& m : s["messages"])
                if (m.value("role", "") == "assistant")
                    found = m;
        return found;
    }
    static bool has_part(const Json& message, const std::string& type)
    {
        if (!message.is_object() || !message.contains("parts"))
            return false;
        for (const auto& p : message["parts"])
            if (p.value("type", "") == type)
                return true;
        return false;
    }
};

TEST_P(TurnDoingAtTheStop, KeepsWhatTheMessageHeldMarkedInterrupted)
{
    fs::create_directories(data_);
    const Doing doing = GetParam().doing;
    test::ChatProvider model("openai");
    // This test's own command, told apart from the other rows' by the port.
    const std::string command = fmt::format("sleep 47.25 && echo {}", port_);
    auto running = [&] { return test::process_running({"sleep 47.25", std::to_string(port_)}); };
    if (doing == Doing::RunningACommand)
        model.script({"run_bash", {{"command", command}}});
    else
        model.shape_steps = [](test::Reply& reply, const test::Received&) {
            reply = test::Reply::json(500, R"({"error":{"message":"the backend is down"}})");
        };
    ASSERT_NO_FATAL_FAILURE(start());
    std::string session;
    Json chat;
    ASSERT_NO_FATAL_FAILURE(send_first_message(port_, model, "Wait for the build", session, chat));
    ASSERT_FALSE(chat.value("message_id", "").empty()) << chat.dump();
    // The turn is at it: the command runs, or the message shows the retry
    // it waits for.
    const std::string kept_part = doing == Doing::RunningACommand ? "tool" : "retry";
    if (doing == Doing::RunningACommand)
        ASSERT_TRUE(test::eventually(running, 30s)) << test::read_text(log_);
    else
        ASSERT_TRUE(test::eventually([&] { return has_part(answer(session), kept_part); }, 30s))
            << answer(session).dump() << "\n"
            << test::read_text(log_);
    const Json before = answer(session);

    GetParam().ending.ask(manager_, port_, data_);
    int status = 0;
    ASSERT_TRUE(test::eventually([&] { return ::waitpid(manager_, &status, WNOHANG) == manager_; }, 30s))
        << test::read_text(log_);
    manager_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << test::read_text(log_);
    if (doing == Doing::RunningACommand)
        EXPECT_TRUE(test::eventually([&] { return !running(); }, 10s));

    ASSERT_NO_FATAL_FAILURE(start());
    const Json after = answer(session);
    ASSERT_TRUE(after.is_object()) << before.dump();
    EXPECT_TRUE(has_part(after, kept_part)) << "before the stop: " << before.dump() << "\nafter: " << after.dump();
    EXPECT_TRUE(has_part(after, "interrupted")) << after.dump();
    EXPECT_FALSE(after.value("completed_at", "").empty()) << after.dump();
    Json s = get_json(port_, "/api/sessions/" + session);
    EXPECT_EQ(s["session"].value("state", ""), "idle");
}

INSTANTIATE_TEST_SUITE_P(Stops, TurnDoingAtTheStop, ::testing::ValuesIn(doings_at_stops()), [](const auto& info) {
    return std::string(name_of(info.param.doing)) + info.param.ending.name;
});

}  // namespace turn_at_stop
