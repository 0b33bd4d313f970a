// Whole chat turns over a real socket against the scripted provider, in both
// wire formats: POST /api/chat, the session's event stream until
// "message.completed", the session file, the queue, abort, a question,
// rollback and deletion.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::api;
using test::ChatApi;
using test::eventually;
using test::ModelCall;

namespace {

// Each test gets its own ChatApi and its own scripted provider, speaking the wire format named by
// the test parameter. The usual path is to open the event stream, script the model's replies, post
// through chat(), follow the stream with until(), and then compare the session file with what the
// stream said. SetUp registers the provider first, because chat() sends the provider_id it yields.
struct Turns : ::testing::TestWithParam<std::string> {
    ChatApi api;
    test::ChatProvider model{GetParam()};
    std::string provider_id;

    void SetUp() override { provider_id = model.register_with(*api.app); }

    // The reply comes back while the turn may still be running, so a test has to follow the event
    // stream before it looks at results. The model is named outright, so the turn does not depend
    // on a stored model list.
    Json chat(const std::string& sid, const std::string& content)
    {
        Json body{{"session_id", sid},
                  {"content", content},
                  {"provider_id", provider_id},
                  {"model_id", "test-model"},
                  {"enabled_memory", false}};
        return api.call_json("POST", "/api/chat", body.dump());
    }
    std::string session() { return api.call_json("POST", "/api/sessions", "{}")["id"]; }

    // Frames of the stream until an event of that type (or nothing).
    static std::optional<Json> until(test::SseClient& c, const std::string& type,
                                     std::vector<std::string>* seen = nullptr)
    {
        // Frames that do not match are consumed for good, so successive calls must name events in
        // the order the stream sends them. The 30 seconds apply to each frame, not to the whole
        // wait.
        while (auto f = c.next(std::chrono::seconds(30))) {
            // Heartbeats may fall anywhere between the real events; leaving them out keeps
            // positions such as seen[0] stable.
            if (seen && f->event != "__heartbeat")
                seen->push_back(f->event);
            // The wanted event has already been added to seen by now, so the list ends with it
            // when the call succeeds.
            if (f->event == type)
                return Json::parse(f->data);
        }
        return std::nullopt;
    }
    // Reads the session from disk and not through the API, so it shows what was really saved. The
    // tests call it after "session.idle", when the turn has finished writing.
    Json stored_file(const std::string& sid)
    {
        return Json::parse(test::read_text(api.dir.path / "activity" / "sessions" / (sid + ".json")));
    }
};

std::string text_of(const Json& message)
{
    std::string out;
    for (auto& p : message["parts"])
        if (p.value("type", "") == "text")
            out += p.value("text", "");
    // A message without any non-empty text part falls back to its plain content, so callers can
    // search either shape in the same way.
    return out.empty() ? message.value("content", "") : out;
}

bool process_running(const std::string& needle)
{
    // The shell that runs a command carries the command's text in its own arguments. Skipping
    // lines with "bash" leaves the started program itself, here the sleep.
    for (const auto& cmd : test::running_command_lines())
        if (cmd.find(needle) != std::string::npos && cmd.find("bash") == std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST_P(Turns, MessageRunsToCompletionAndIsStored)
{
    auto sid = session();
    // The stream is opened before the message is posted; opened later it could miss
    // "message.created", which is expected as the very first event.
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    model.script({"final_answer", {{"answer", "Hello from the model"}}});
    auto r = chat(sid, "Say hello");
    EXPECT_EQ(r["session_id"], sid);
    EXPECT_FALSE(r.contains("queued"));

    std::vector<std::string> seen;
    auto done = until(events, "message.completed", &seen);
    ASSERT_TRUE(done) << fmt::format("{}", fmt::join(seen, ","));
    EXPECT_EQ(seen[0], "message.created");
    EXPECT_EQ(seen[1], "session.working");
    Json msg = (*done)["message"];
    EXPECT_EQ(msg["role"], "assistant");
    EXPECT_NE(text_of(msg).find("Hello from the model"), std::string::npos) << msg.dump();
    // Completion of the message comes before the end of the turn. Waiting for idle as well is what
    // lets the stored state be compared with "idle" below.
    ASSERT_TRUE(until(events, "session.idle"));

    auto file = stored_file(sid);
    ASSERT_EQ(file["messages"].size(), 2u);
    EXPECT_EQ(file["messages"][0]["content"], "Say hello");
    // The parts and the completion time in the file must equal those in the event, so a client
    // that followed the stream and one that loads the session later see the same message.
    EXPECT_EQ(file["messages"][1]["parts"], msg["parts"]);
    EXPECT_EQ(file["messages"][1]["completed_at"], msg["completed_at"]);
    EXPECT_EQ(file["session"]["state"], "idle");
    // The first message titles the session; the refinement may have run.
    EXPECT_TRUE(file["session"]["title"] == "Say hello" || file["session"]["title"] == "Chat title")
        << file["session"].dump();
}

TEST_P(Turns, SecondMessageQueuesAndRunsAfter)
{
    auto sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    // Replies are used up in the order they are scripted: the command and "first answer" serve the
    // first turn, "second answer" the queued one. The one-second sleep keeps the first turn busy
    // while the second message is posted, so that it is queued.
    model.script({"run_bash", {{"command", "sleep 1 && echo first-done"}}});
    model.script({"final_answer", {{"answer", "first answer"}}});
    model.script({"final_answer", {{"answer", "second answer"}}});
    chat(sid, "first");
    auto r = chat(sid, "second");
    EXPECT_EQ(r["queued"], true);

    auto one = until(events, "message.completed");
    ASSERT_TRUE(one);
    EXPECT_NE(text_of((*one)["message"]).find("first answer"), std::string::npos);
    auto two = until(events, "message.completed");
    ASSERT_TRUE(two);
    EXPECT_NE(text_of((*two)["message"]).find("second answer"), std::string::npos);
    ASSERT_TRUE(until(events, "session.idle"));

    auto msgs = stored_file(sid)["messages"];
    // Two user messages and two answers, in the order first, its answer, second, its answer. The
    // queued mark at index 2 must be cleared once that message has had its turn.
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[2]["content"], "second");
    EXPECT_EQ(msgs[2]["queued"], false);
    EXPECT_EQ(msgs[3]["role"], "assistant");
}

INSTANTIATE_TEST_SUITE_P(Wire, Turns, ::testing::Values("openai", "anthropic"));

using TurnControl = Turns;

TEST_P(TurnControl, AbortStopsTheTurnAndItsCommand)
{
    auto sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    model.script({"run_bash", {{"command", "sleep 41.25 && echo never"}}});
    chat(sid, "wait a long time");
    // The abort must meet a running command, so the test waits until the sleep shows up among the
    // processes. The odd duration keeps the search from matching some other sleep.
    ASSERT_TRUE(eventually([] { return process_running("sleep 41.25"); }));
    EXPECT_EQ(api.call_json("POST", "/api/sessions/" + sid + "/abort")["ok"], true);
    ASSERT_TRUE(until(events, "session.idle"));
    // The sleep would last 41.25 seconds if left alone, so its disappearance within 5 seconds
    // shows that the abort ended it and that it did not simply run out.
    EXPECT_TRUE(eventually([] { return !process_running("sleep 41.25"); }, std::chrono::seconds(5)));
    EXPECT_EQ(api.app->sessions().lock()->get_session(sid)->state, models::SessionState::Idle);
}

TEST_P(TurnControl, QuestionReplyReachesTheTurn)
{
    auto sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    model.script({"ask_user", {{"question", "Which colour?"}, {"options", {"red", "blue"}}}});
    // This reply is built from the result the model was last sent. The final text can therefore
    // contain "blue" only if the client's answer travelled through the turn and back to the
    // provider.
    model.script_with([](const std::string& last_result) {
        return ModelCall{"final_answer", {{"answer", "You chose " + last_result}}};
    });
    chat(sid, "ask me");
    auto asked = until(events, "question.asked");
    ASSERT_TRUE(asked);
    // The id is made for this one question and reaches the client in the event; the reply route
    // needs it in its path.
    std::string rid = (*asked)["request_id"];
    EXPECT_EQ(api.call("POST", "/api/sessions/" + sid + "/questions/" + rid + "/reply", R"({"answers":["blue"]})")
                  .status,
              200);
    auto done = until(events, "message.completed");
    ASSERT_TRUE(done);
    EXPECT_NE(text_of((*done)["message"]).find("blue"), std::string::npos) << (*done).dump();
}

TEST_P(TurnControl, RollbackAndDeleteAfterATurn)
{
    auto sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    model.script({"final_answer", {{"answer", "one"}}});
    // The id returned by the chat call is that of the user's message. Rolling back to it takes out
    // that message as well as what followed it, hence two removed and an empty list in the file.
    auto user = chat(sid, "hello")["message_id"].get<std::string>();
    ASSERT_TRUE(until(events, "session.idle"));

    auto r = api.call_json("POST", "/api/sessions/" + sid + "/rollback", Json{{"message_id", user}}.dump());
    EXPECT_EQ(r["removed"].size(), 2u);
    EXPECT_EQ(stored_file(sid)["messages"], Json::array());

    EXPECT_EQ(api.call("DELETE", "/api/sessions/" + sid).status, 200);
    EXPECT_FALSE(std::filesystem::exists(api.dir.path / "activity" / "sessions" / (sid + ".json")));
    EXPECT_EQ(api.call("GET", "/api/sessions/" + sid).status, 404);
}

TEST_P(TurnControl, UnreachableProviderGivesAnErrorReply)
{
    // No stored model anywhere: discovery runs and fails; the reply says so.
    ChatApi bare;
    std::string pid;
    {
        // The inner block gives the store back before the chat is posted, so the test does not
        // hold it while the server resolves the provider.
        auto store = bare.app->providers().lock();
        pid = store->create_provider(GetParam(), "http://127.0.0.1:9", "k")->id;
    }
    auto sid = bare.call_json("POST", "/api/sessions", "{}")["id"].get<std::string>();
    // Subscribing inside the process, before the post, collects the events without a socket, so
    // they can be checked as one exact list.
    auto rx = events::subscribe(bare.app->events, sid);
    auto r = bare.call_json("POST", "/api/chat", Json{{"session_id", sid}, {"content", "hi"}, {"provider_id", pid}}.dump());
    EXPECT_EQ(r["session_id"], sid);
    // There is no wait here: when no model can be found, the error reply is already stored by the
    // time the POST returns.
    auto msgs = bare.app->sessions().lock()->get_messages(sid);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(msgs[1].content.starts_with("Error: ")) << msgs[1].content;
    EXPECT_FALSE(msgs[1].completed_at.empty());
    EXPECT_EQ(bare.app->sessions().lock()->get_session(sid)->state, models::SessionState::Idle);
    std::vector<std::string> seen;
    // try_next does not wait for events still to come, so this loop relies on the whole failed
    // turn having been published before the POST returned.
    while (auto e = rx.try_next())
        seen.push_back(e->type);
    // The first "message.created" belongs to the user's message, the second to the error reply.
    // That reply goes through the same part, updated and completed steps as a normal answer, and
    // the session still ends idle.
    EXPECT_EQ(seen, (std::vector<std::string>{"message.created", "session.working", "session.updated",
                                              "message.created", "message.part", "message.updated",
                                              "message.completed", "session.idle"}));
}

// A chat that brings its own provider kind and base is answered by that
// endpoint, though a stored provider is unreachable and knows no model.
TEST_P(TurnControl, OwnEndpointAnswersBesideAnUnreachableStoredProvider)
{
    ChatApi bare;
    test::ChatProvider own{GetParam()};
    own.script({"final_answer", {{"answer", "answered by the request's own endpoint"}}});
    {
        auto store = bare.app->providers().lock();
        ASSERT_TRUE(store->create_provider(GetParam(), "http://127.0.0.1:9", "stored-key"));
    }
    auto sid = bare.call_json("POST", "/api/sessions", "{}")["id"].get<std::string>();
    auto r = bare.call_json("POST", "/api/chat",
                            Json{{"session_id", sid},
                                 {"content", "hi"},
                                 {"provider", GetParam()},
                                 {"model_id", "test-model"},
                                 {"api_key", "sk-own"},
                                 {"api_base", own.server.url("/v1")},
                                 {"enabled_memory", false}}
                                .dump());
    EXPECT_EQ(r["session_id"], sid);
    std::string answer;
    // This test has no event stream, so it polls the store. One message means the answer has not
    // begun, and an empty completed_at means it is still being written; the text is copied out
    // only after both checks pass.
    EXPECT_TRUE(eventually([&] {
        auto msgs = bare.app->sessions().lock()->get_messages(sid);
        if (msgs.size() < 2 || msgs[1].completed_at.empty())
            return false;
        answer = msgs[1].content;
        return true;
    }));
    EXPECT_NE(answer.find("answered by the request's own endpoint"), std::string::npos) << answer;
    // The stored provider's key never went to the request's endpoint.
    for (const auto& req : own.server.requests())
        EXPECT_EQ(req.header("authorization"), "Bearer sk-own");
}

// TurnControl is an alias of Turns, but the test framework groups tests by the name written in
// TEST_P. These tests are thus a suite of their own and need their own instantiation, here with
// one wire format.
INSTANTIATE_TEST_SUITE_P(Wire, TurnControl, ::testing::Values("openai"));

// The model requests' limits set through the settings route govern the next
// turn: with a one-second wait for the first byte and no retries, a provider
// that takes the request and sends nothing ends the turn with the reason
// that names that second (the default would name a minute).
TEST(ChatLimits, TheLimitsSetThroughTheSettingsRouteGovernTheNextTurn)
{
    ChatApi api;
    test::ChatProvider model{"openai"};
    const std::string provider_id = model.register_with(*api.app);
    // The ten-minute delay is far longer than the 60 seconds the test polls for, so the turn
    // cannot end because a reply came; it has to end through the configured limit.
    model.server.on_request(
        [](const test::Received&) { return test::Reply::json(200, "{}").delay_head(std::chrono::minutes(10)); });
    auto set = api.call("PATCH", "/api/settings/providers", R"({"first_byte_timeout_secs":1,"max_retries":0})");
    ASSERT_EQ(set.status, 200u) << set.body;

    const std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    Json body{{"session_id", sid},
              {"content", "anyone there?"},
              {"provider_id", provider_id},
              {"model_id", "test-model"},
              {"enabled_memory", false}};
    ASSERT_TRUE(api.call_json("POST", "/api/chat", body.dump()).contains("message_id"));
    const std::string reason = "the provider did not begin its reply within 1 s";
    auto stated = [&] {
        // A session without a "messages" field counts as an empty list, so the poll just tries
        // again. The whole message is searched as text, whichever field holds the reason.
        for (const auto& m : api.call_json("GET", "/api/sessions/" + sid).value("messages", Json::array()))
            if (m.value("role", "") == "assistant" && m.dump().find(reason) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually(stated, std::chrono::seconds(60))) << api.call("GET", "/api/sessions/" + sid).body;
}
