// The automatic choice of persona and mode against the scripted provider.

#include <gtest/gtest.h>

#include "chat/classify.hpp"
#include "chat/turn_harness_test.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::chat;
using namespace pelunox::chat::testing;

namespace {

// Runs the automatic choice against a scripted model server and checks which persona and mode come
// out, what the request holds, and when it gives up. Each test makes a TurnWorld, prepares a chat,
// queues router replies and then calls this helper, which points the model's address at the
// scripted server and waits for the result. The replies must be queued before the call that uses
// them, and the requests gathered in the same world show how many attempts were made. An empty
// result means that no choice was reached.
std::optional<Classification> classify(TurnWorld& w, const TurnWorld::Chat& c, ClassifyOptions options = {})
{
    llm::LlmConfig config;
    config.provider = "openai";
    config.model = "test-model";
    config.api_key = "sk-test";
    config.base_url = w.model.server.url("/v1");
    return w.sync(auto_classify(w.app, c.sid, c.mid, "Design a shop", llm::resolve_endpoint(config), std::move(options)));
}

}  // namespace

TEST(AutoClassify, AnswersResolveAgainstTheCatalogue)
{
    struct Case {
        std::string answer;
        std::string agent;
        std::string mode;
    };
    // The name is found bare, in backquotes, as JSON, after "name:" and inside a sentence in
    // capitals. plan and debug bring the mode of the same name, while writer, defined by the file
    // written below, gets build.
    std::vector<Case> cases = {
        {"plan", "plan", "plan"},
        {"`plan`", "plan", "plan"},
        {R"({"agent": "plan"})", "plan", "plan"},
        {"name: plan", "plan", "plan"},
        {"This looks like a DEBUG job.", "debug", "debug"},
        {"writer", "writer", "build"},
    };
    for (const auto& c : cases) {
        TurnWorld w;
        test::write_text(w.dir.path / "ai" / "agents" / "writer.md", "---\nname: writer\n---\nWrites.\n");
        auto chat = w.prepare("Design a shop");
        w.model.router(plain_answer(c.answer));
        auto got = classify(w, chat);
        ASSERT_TRUE(got) << c.answer;
        EXPECT_EQ(got->agent, c.agent) << c.answer;
        EXPECT_EQ(got->mode, c.mode) << c.answer;
    }
}

TEST(AutoClassify, RecentChatLeavesOutTheTurnsMessages)
{
    TurnWorld w;
    auto chat = w.prepare("Design a shop");
    w.model.router(plain_answer("plan"));
    ClassifyOptions options;
    // prepare has already stored the task as a user message; left in, it would stand under "Recent
    // chat" and again under "New task", as the second half of the test shows.
    options.leave_out = chat.user_id;
    ASSERT_TRUE(classify(w, chat, options));
    auto request = w.model.requests(ModelScript::Kind::Router).at(0);
    EXPECT_EQ(request["messages"][1]["content"],
              "Recent chat:\n(none \xE2\x80\x94 this is the first message)\n\nNew task:\nDesign a shop\n\n"
              "First message of chat: yes\n\nAgent name:");

    w.model.router(plain_answer("plan"));
    ASSERT_TRUE(classify(w, chat));
    // Requests pile up within one world, so the second call's is at index 1.
    request = w.model.requests(ModelScript::Kind::Router).at(1);
    EXPECT_NE(request["messages"][1]["content"].get<std::string>().find("User: Design a shop\n\nNew task"),
              std::string::npos);
}

TEST(AutoClassify, GivesUpAfterTwoFailedAttempts)
{
    struct Case {
        const char* name;
        std::vector<Reply> replies;
    };
    std::vector<Case> cases;
    cases.push_back({"provider errors", {Reply::json(500, R"({"error":{"message":"down"}})"),
                                         Reply::json(500, R"({"error":{"message":"down"}})")}});
    cases.push_back({"unparseable", {plain_answer("auto"), plain_answer("no idea")}});
    // Each reply is held back 2 s against a limit of 300 ms an attempt, so a good answer that
    // comes late counts as a failure.
    cases.push_back({"too slow", {plain_answer("plan").delay_head(2s), plain_answer("plan").delay_head(2s)}});
    for (auto& c : cases) {
        TurnWorld w;
        auto chat = w.prepare("Design a shop");
        for (auto& r : c.replies)
            w.model.router(std::move(r));
        ClassifyOptions options;
        options.attempt_limit = 300ms;
        EXPECT_EQ(classify(w, chat, options), std::nullopt) << c.name;
        // One retry and no more, whichever way the first attempt failed.
        EXPECT_EQ(w.model.requests(ModelScript::Kind::Router).size(), 2u) << c.name;
    }
}

TEST(AutoClassify, AnInterruptEndsTheWait)
{
    TurnWorld w;
    auto chat = w.prepare("Design a shop");
    w.model.router(plain_answer("plan").hang());
    ClassifyOptions options;
    // The interrupt comes once the router's request is in (a busy machine
    // can take a while to send it).
    std::thread stop([&w, token = options.interrupt] {
        // Waits up to 500 times 10 ms, about 5 s, then cancels regardless, so the thread ends even
        // if no request comes.
        for (int i = 0; i < 500 && w.model.requests(ModelScript::Kind::Router).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        token.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(classify(w, chat, options), std::nullopt);
    stop.join();
    // Leaves room for those 5 s, yet fails if the wait lasted as long as a reply that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // An interrupt is not a failed attempt: no second request follows.
    EXPECT_EQ(w.model.requests(ModelScript::Kind::Router).size(), 1u);
}
