// A whole chat turn with the memory switch on, against the scripted
// provider: a stored memory that matches the request reaches the model, the
// model adds a memory with "mem" and finds it with "memory", and the change
// is journaled and announced on /api/events.

#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "memory/memory_service.hpp"
#include "memory_report/memory_report.hpp"

using namespace pelunox;
using test::eventually;

namespace {

// The parameter is the wire format, so the test runs once against each protocol. Members are built
// in declaration order, and that order matters: register_with() needs both the running app and the
// scripted server whose address it stores.
struct MemoryTurn : ::testing::TestWithParam<std::string> {
    test::ChatApi api;
    test::ChatProvider model{GetParam()};
    std::string provider_id = model.register_with(*api.app);
};

// The first event of that type within 30 seconds (heartbeats do not extend
// the wait).
std::optional<Json> until(test::SseClient& c, const std::string& type)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        // Each read gets just the time left until the fixed end. Frames of other types are read
        // and dropped, so two types wanted from one stream must be asked for in the order they
        // arrive.
        auto f = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (!f)
            break;
        if (f->event == type)
            return Json::parse(f->data);
    }
    return std::nullopt;
}

}  // namespace

TEST_P(MemoryTurn, RecallsAddsSearchesAndJournals)
{
    // Added straight through the service, before any turn. The journal is expected to hold one
    // report later on, so this add must not leave one of its own.
    auto stored = memory::MemoryService::open(api.dir.path).add("preference", {"language"},
                                                                 "The user prefers answers in Persian.");
    ASSERT_TRUE(stored);
    test::SseClient global(api.port(), "/api/events");
    auto chat = [&](const std::string& sid, const std::string& content) {
        Json body{{"session_id", sid},       {"content", content},      {"provider_id", provider_id},
                  {"model_id", "test-model"}, {"enabled_memory", true}, {"surface", "web"}};
        // Connected before the message is posted; otherwise a fast turn could complete before
        // anyone listens.
        test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
        api.call_json("POST", "/api/chat", body.dump());
        return until(events, "message.completed");
    };

    // The memory-manager session curates with "mem".
    std::string curator = api.call_json("POST", "/api/sessions", "{}")["id"];
    ASSERT_TRUE(api.app->sessions().lock()->update_session(curator, {{"kind", Json("memory")}}));
    // One entry per agent step: the first request gets "mem", the next "final_answer". Both are
    // queued before chat(), because a step that finds the script empty answers "ok" and ends the
    // turn.
    model.script({"mem", {{"operation", "add"}, {"scope", "global"}, {"kind", "decision"},
                          {"body", "Deploys happen on Fridays after the review."}}});
    model.script({"final_answer", {{"answer", "Noted."}}});
    ASSERT_TRUE(chat(curator, "Remember: deploys happen on Fridays after the review."));

    auto changed = until(global, "memory.changed");
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["summary"], "1 new");
    EXPECT_EQ((*changed)["report"]["session_id"], curator);
    // Polled, since the event's arrival does not promise that the report is already on disk.
    ASSERT_TRUE(eventually([&] { return memory_report::load(api.dir.path).size() == 1; }));
    auto report = memory_report::load(api.dir.path).front();
    EXPECT_EQ(report.source, "chat");
    ASSERT_EQ(report.added.size(), 1u);
    EXPECT_EQ(report.added[0].kind, "decision");
    EXPECT_EQ(report.added[0].preview, "Deploys happen on Fridays after the review.");

    // An ordinary turn gets the matching memory in its request and finds the
    // new one with "memory".
    std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    model.script({"memory", {{"operation", "search"}, {"query", "when do deploys happen"}}});
    // Echoes the last tool result as the answer, so the completed message shows what "memory"
    // returned.
    model.script_with([](const std::string& last) { return test::ModelCall{"final_answer", {{"answer", last}}}; });
    // Leaves the curator's requests out of the search below.
    size_t before = model.server.requests().size();
    auto done = chat(sid, "Which language should answers use, and when do we deploy?");
    ASSERT_TRUE(done);

    std::string first_step;
    auto requests = model.server.requests();
    // Side requests may be mixed in, so the date heading is what marks an agent step. If no body
    // has it, first_step stays empty and the check fails.
    for (size_t i = before; i < requests.size(); ++i)
        if (requests[i].body.find("CURRENT DATE AND TIME") != std::string::npos) {
            first_step = requests[i].body;
            break;
        }
    size_t date = first_step.find("CURRENT DATE AND TIME");
    EXPECT_NE(first_step.find("=== RELEVANT MEMORIES (from your past conversations \u2014 use when relevant) ===- "
                              "[preference] The user prefers answers in Persian."),
              std::string::npos)
        << first_step.substr(date == std::string::npos ? 0 : date, 600);

    std::string answer = (*done)["message"].dump();
    // The scripted "mem" call gave no tags, so "curated" was added by the application.
    EXPECT_NE(answer.find("kind=decision tags=[curated]"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Deploys happen on Fridays after the review."), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(Wire, MemoryTurn, ::testing::Values("openai", "anthropic"));
