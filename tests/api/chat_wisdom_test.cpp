// Learned rules end to end over the HTTP API and the scripted provider: the
// user corrects the assistant twice, the second correction files a proposal
// that is applied at once and announced on /api/events, and the next turn's
// system prompt carries the rule. A turn whose model records a lesson files
// it too.

#include <gtest/gtest.h>

#include <filesystem>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "wisdom/wisdom_store.hpp"

using namespace pelunox;
using test::eventually;

namespace {

std::optional<Json> next_wisdom_event(test::SseClient& c, const std::string& type)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        auto f = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (!f)
            break;
        if (f->event == type)
            return Json::parse(f->data);
    }
    return std::nullopt;
}

struct WisdomChat {
    WisdomChat()
    {
        provider_id = model.register_with(*api.app);
        sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    }

    bool chat(const std::string& content)
    {
        Json body{{"session_id", sid}, {"content", content}, {"provider_id", provider_id},
                  {"model_id", "test-model"}, {"surface", "web"}};
        test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
        api.call_json("POST", "/api/chat", body.dump());
        return next_wisdom_event(events, "message.completed").has_value();
    }

    // The last agent step request sent since `from`.
    std::string last_step(size_t from)
    {
        std::string step;
        auto requests = model.server.requests();
        for (size_t i = from; i < requests.size(); ++i)
            if (requests[i].body.find("CURRENT DATE AND TIME") != std::string::npos)
                step = requests[i].body;
        return step;
    }

    wisdom::WisdomStore store() { return *api.app->wisdom->lock(); }

    test::ChatApi api;
    test::ChatProvider model{"openai"};
    std::string provider_id;
    std::string sid;
};

}  // namespace

TEST(WisdomChat, TwoCorrectionsBecomeARuleOfTheNextTurn)
{
    WisdomChat w;
    w.model.answer_side("You watch a coding-assistant conversation.", [](const std::string&) {
        return std::string(
            R"({"durable": true, "intent": "Always answer in Persian", "category": "rule", "confidence": 0.9})");
    });
    test::SseClient global(w.api.port(), "/api/events");

    ASSERT_TRUE(w.chat("Write a haiku about rain."));
    ASSERT_TRUE(w.chat("No, always answer in Persian."));
    ASSERT_TRUE(eventually([&] { return w.store().corrections.size() == 1; }));
    EXPECT_TRUE(w.store().proposals.empty());
    ASSERT_TRUE(w.chat("I said: always answer in Persian!"));

    auto announced = next_wisdom_event(global, "wisdom.proposal.new");
    ASSERT_TRUE(announced);
    EXPECT_EQ((*announced)["auto_applied"], true);
    EXPECT_EQ((*announced)["proposal"]["title"], "Always answer in Persian");
    EXPECT_EQ((*announced)["proposal"]["status"], "approved");
    EXPECT_EQ((*announced)["proposal"]["occurrences"], 2);
    EXPECT_TRUE(std::filesystem::exists(w.api.dir.path / "ai" / "rules" / "always-answer-in-persian.md"));

    size_t before = w.model.server.requests().size();
    ASSERT_TRUE(w.chat("Now write one about snow."));
    std::string step = w.last_step(before);
    ASSERT_FALSE(step.empty());
    EXPECT_NE(step.find("=== DURABLE RULES (from your corrections"), std::string::npos) << step.substr(0, 3000);
    EXPECT_NE(step.find("- always-answer-in-persian: # Always answer in Persian"), std::string::npos);
}

TEST(WisdomChat, ALessonFromANativeToolCall)
{
    WisdomChat w;
    w.model.script({"learn_lesson",
                    {{"kind", "rule"}, {"intent", "Run the tests before answering"}, {"reason", "failed twice"}}});
    w.model.script({"final_answer", {{"answer", "done"}}});
    ASSERT_TRUE(w.chat("Fix the build."));
    auto s = w.store();
    ASSERT_EQ(s.proposals.size(), 1u);
    EXPECT_EQ(s.proposals[0].source, "agent");
    EXPECT_EQ(s.proposals[0].status, "approved");
    // The observation came back to the model.
    auto requests = w.model.server.requests();
    bool observed = false;
    for (const auto& r : requests)
        observed = observed || r.body.find("Lesson applied automatically") != std::string::npos;
    EXPECT_TRUE(observed);
}

// The side requests of a turn (the title of a new chat, the review of a
// correction) go out after the turn's own first request, whatever the order
// in which the message's reading starts them.
TEST(WisdomChat, TheAnswerIsAskedForAheadOfTheTitleAndTheReview)
{
    WisdomChat w;
    const std::string review = "You watch a coding-assistant conversation.";
    const std::string title = "Return ONLY a short title";
    w.model.answer_side(review, [](const std::string&) {
        return std::string(R"({"durable": false, "intent": "", "category": "rule", "confidence": 0.1})");
    });
    // The place of the first request holding `marker` among those from
    // `from`; none: npos, after every place.
    constexpr size_t none = std::string::npos;
    auto first = [&](size_t from, const std::string& marker) {
        auto requests = w.model.server.requests();
        for (size_t i = from; i < requests.size(); ++i)
            if (requests[i].body.find(marker) != std::string::npos)
                return i;
        return none;
    };
    const std::string step = "CURRENT DATE AND TIME";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        w.sid = w.api.call_json("POST", "/api/sessions", "{}")["id"];
        size_t before = w.model.server.requests().size();
        ASSERT_TRUE(w.chat("Write a haiku about rain."));
        ASSERT_TRUE(eventually([&] { return first(before, title) != none; }));
        EXPECT_LT(first(before, step), first(before, title));

        before = w.model.server.requests().size();
        ASSERT_TRUE(w.chat("No, always answer in Persian."));
        ASSERT_TRUE(eventually([&] { return first(before, review) != none; }));
        EXPECT_LT(first(before, step), first(before, review));
    }

    // A correction sent while a turn runs is queued behind it: its review
    // waits for the turn that answers it.
    w.sid = w.api.call_json("POST", "/api/sessions", "{}")["id"];
    test::ModelCall held{"final_answer", {{"answer", "Snow falls."}}, {R"({"answer": ")", "Snow falls.", R"("})"}};
    w.model.script(held);
    auto post = [&](const std::string& content) {
        return w.api.call_json("POST", "/api/chat",
                               Json{{"session_id", w.sid}, {"content", content}, {"provider_id", w.provider_id},
                                    {"model_id", "test-model"}, {"surface", "web"}}
                                   .dump());
    };
    post("Write a haiku about snow.");
    ASSERT_TRUE(w.model.server.wait_held(std::chrono::seconds(20)));
    const size_t queued_from = w.model.server.requests().size();
    EXPECT_EQ(post("No, always answer in Persian.").value("queued", false), true);
    w.model.server.go_on(10);
    ASSERT_TRUE(eventually([&] { return first(queued_from, review) != none; }));
    EXPECT_LT(first(queued_from, step), first(queued_from, review));
}
