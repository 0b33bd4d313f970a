// In-run compaction in a whole turn through run_agent_task: a turn long
// enough that its older steps no longer fit the recent-step budget, on a
// model whose context window the catalogue knows, passes 70 % of that
// window; the step after it is asked with the summary in place of the old
// steps. A model the catalogue does not list compacts at 70 % of the
// default window, here before the first request of a turn on a long
// restored history.

#include <fstream>

#include <fmt/format.h>

#include "turn_harness_test.hpp"

namespace pelunox::chat::testing {
namespace {

// The text of file `n`: 30 lines that all name it, about 1,500 characters
// (more than the 1,200 that one tool result counts for in the history).
std::string file_text(int n)
{
    std::string out;
    for (int line = 0; line < 30; ++line)
        out += fmt::format("content of f{:02} line {:02} lorem ipsum dolor sit amet\n", n, line);
    return out;
}

// Step `s` (0-based) reads ten files at once: f{10s} .. f{10s+9}.
std::vector<std::pair<std::string, Json>> ten_reads(int s)
{
    std::vector<std::pair<std::string, Json>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back({"read_file", Json{{"path", fmt::format("f{:02}.txt", 10 * s + i)}}});
    return calls;
}

// Whether some text of the request's messages contains `text`.
bool mentions(const Json& value, const std::string& text)
{
    if (value.is_string())
        return value.get_ref<const std::string&>().find(text) != std::string::npos;
    if (value.is_structured())
        for (const auto& item : value)
            if (mentions(item, text))
                return true;
    return false;
}

TEST(TurnCompaction, LongTurnPastItsThresholdIsSummarisedAndGoesOnFromTheSummary)
{
    TurnWorld w;
    for (int n = 0; n < 30; ++n)
        std::ofstream(w.work_dir() / fmt::format("f{:02}.txt", n)) << file_text(n);

    // gpt-4o has a window of 128,000 tokens: the third step's 100,000 input
    // tokens pass 70 % of it, so the fourth step starts with a compaction.
    // Each step's history counts about 12,000 characters, so the two newest
    // stay verbatim (32,000) and the first is summarised.
    w.model.step(step_reply("Reading the first files.", ten_reads(0), 1'000, 20));
    w.model.step(step_reply("", ten_reads(1), 1'000, 20));
    w.model.step(step_reply("", ten_reads(2), 100'000, 20));
    const std::string summary = "## Objective\n- read the thirty files";
    w.model.compaction(plain_answer("  " + summary + "\n"));
    w.model.step(final_answer("Done.", 2'000, 10));

    auto chat = w.prepare("Read all thirty files.");
    TurnArgs args = w.args_for(chat, "Read all thirty files.");
    args.model = "gpt-4o";
    RunOutcome outcome = w.run(std::move(args));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.answer, "Done.");

    // One summary call, shown the task and the first step only.
    auto compactions = w.model.requests(ModelScript::Kind::Compaction);
    ASSERT_EQ(compactions.size(), 1u);
    EXPECT_TRUE(mentions(compactions[0]["messages"], "Read all thirty files."));
    EXPECT_TRUE(mentions(compactions[0]["messages"], "content of f00"));
    EXPECT_TRUE(mentions(compactions[0]["messages"], "content of f09"));
    EXPECT_FALSE(mentions(compactions[0]["messages"], "content of f10"));
    EXPECT_EQ(compactions[0]["messages"].back()["role"], "user");
    EXPECT_TRUE(mentions(compactions[0]["messages"], "Create a new anchored summary from the conversation history."));

    // The step after it carries the summary instead of the first step, and
    // keeps the task and the two newest steps.
    auto steps = w.model.requests(ModelScript::Kind::Step);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(mentions(steps[2]["messages"], "content of f00"));
    const Json& last = steps[3]["messages"];
    EXPECT_TRUE(mentions(last, "[Previous conversation summary — keep this context]:\n" + summary));
    EXPECT_FALSE(mentions(last, "content of f00"));
    EXPECT_FALSE(mentions(last, "content of f09"));
    EXPECT_TRUE(mentions(last, "content of f10"));
    EXPECT_TRUE(mentions(last, "content of f29"));
    EXPECT_TRUE(mentions(last, "New task:\nRead all thirty files."));

    // The stored part: step 1 summarised, the history kept from the user's message.
    models::Message m = w.message(chat);
    const Json* compaction = nullptr;
    for (const auto& p : m.parts)
        if (p.value("type", "") == "compaction")
            compaction = &p;
    ASSERT_NE(compaction, nullptr);
    EXPECT_EQ((*compaction)["summary"], summary);
    EXPECT_EQ((*compaction)["auto"], true);
    EXPECT_EQ((*compaction)["summarized_steps"], Json::array({1}));
    EXPECT_EQ((*compaction)["tail_start_id"], chat.user_id);
    EXPECT_EQ(m.content, "Done.");

    auto types = TurnWorld::types(w.events());
    EXPECT_NE(std::find(types.begin(), types.end(), "session.compacted"), types.end());
}

// The text of earlier request `n`: its mark, then `size` filler characters.
std::string earlier_request(int n, size_t size)
{
    return fmt::format("earlier request {:02} ", n) + std::string(size, static_cast<char>('a' + n % 26));
}

TEST(TurnCompaction, RestoredHistoryOfAnUnlistedModelIsSummarisedBeforeTheFirstRequest)
{
    // "test-model" is not in the catalogue: its window is the default
    // 1,000,000 tokens, 70 % of it 2,800,000 characters of history. Twenty
    // earlier requests of 150,000 characters pass that; three short ones
    // stay far below.
    struct Case {
        const char* name;
        int earlier;
        size_t size;
        bool compacts;
    };
    const Case cases[] = {{"long", 20, 150'000, true}, {"short", 3, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TurnWorld w;
        std::string sid;
        {
            auto store = w.app->sessions().lock();
            sid = store->create_session("Test", "", w.work_dir().string())->id;
            for (int n = 0; n < c.earlier; ++n) {
                ASSERT_TRUE(store->add_message(sid, "user", earlier_request(n, c.size), {}));
                ASSERT_TRUE(store->add_message(sid, "assistant", fmt::format("answer {:02}", n), {}));
            }
        }
        const std::string summary = "## Objective\n- go on with the earlier requests";
        if (c.compacts)
            w.model.compaction(plain_answer(summary));
        w.model.step(final_answer("Done."));
        if (c.compacts)
            w.model.step(final_answer("Done again."));

        auto chat = w.prepare("Go on, please.", sid);
        RunOutcome outcome = w.run(w.args_for(chat, "Go on, please."));
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.answer, "Done.");

        auto compactions = w.model.requests(ModelScript::Kind::Compaction);
        auto steps = w.model.requests(ModelScript::Kind::Step);
        ASSERT_EQ(steps.size(), 1u);
        const Json& first = steps[0]["messages"];
        EXPECT_TRUE(mentions(first, "Go on, please."));
        if (!c.compacts) {
            EXPECT_TRUE(compactions.empty());
            EXPECT_TRUE(mentions(first, "earlier request 00"));
            EXPECT_TRUE(mentions(first, "answer 02"));
            EXPECT_FALSE(mentions(first, "[Previous conversation summary"));
            continue;
        }

        // One summary request, shown only the newest of the earlier steps
        // (the prefix is far past what the summariser is sent).
        ASSERT_EQ(compactions.size(), 1u);
        EXPECT_LT(compactions[0].dump().size(), 100'000u);
        EXPECT_TRUE(mentions(compactions[0]["messages"], "answer 19"));
        EXPECT_FALSE(mentions(compactions[0]["messages"], "earlier request 00"));

        // The first step carries the summary and the task, not the history.
        EXPECT_LT(steps[0].dump().size(), 100'000u);
        EXPECT_TRUE(mentions(first, "[Previous conversation summary — keep this context]:\n" + summary));
        EXPECT_FALSE(mentions(first, "earlier request 00"));
        EXPECT_FALSE(mentions(first, "earlier request 19"));

        // Stored on the turn's message: everything before this turn's request.
        models::Message m = w.message(chat);
        const Json* part = nullptr;
        for (const auto& p : m.parts)
            if (p.value("type", "") == "compaction")
                part = &p;
        ASSERT_NE(part, nullptr);
        EXPECT_EQ((*part)["summary"], summary);
        EXPECT_EQ((*part)["tail_start_id"], chat.user_id);
        EXPECT_FALSE(part->contains("summarized_steps"));

        // The next turn rebuilds from the summary: no second compaction, and
        // its request is as small.
        auto next = w.prepare("And the next one.", sid);
        RunOutcome again = w.run(w.args_for(next, "And the next one."));
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.answer, "Done again.");
        EXPECT_EQ(w.model.requests(ModelScript::Kind::Compaction).size(), 1u);
        steps = w.model.requests(ModelScript::Kind::Step);
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_LT(steps[1].dump().size(), 100'000u);
        EXPECT_TRUE(mentions(steps[1]["messages"], summary));
        EXPECT_TRUE(mentions(steps[1]["messages"], "And the next one."));
        EXPECT_FALSE(mentions(steps[1]["messages"], "earlier request 00"));
    }
}

TEST(TurnCompaction, RestoredHistoryWhoseSummaryDoesNotComeIsSentWhole)
{
    // The same long history as above; the summariser answers only white
    // space, so the compaction fails and the first step is asked with every
    // earlier request and answer, as restored from the stored messages.
    TurnWorld w;
    std::string sid;
    {
        auto store = w.app->sessions().lock();
        sid = store->create_session("Test", "", w.work_dir().string())->id;
        for (int n = 0; n < 20; ++n) {
            ASSERT_TRUE(store->add_message(sid, "user", earlier_request(n, 150'000), {}));
            ASSERT_TRUE(store->add_message(sid, "assistant", fmt::format("answer {:02}", n), {}));
        }
    }
    w.model.compaction(plain_answer("  \n "));
    w.model.step(final_answer("Done."));

    auto chat = w.prepare("Go on, please.", sid);
    RunOutcome outcome = w.run(w.args_for(chat, "Go on, please."));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.answer, "Done.");

    ASSERT_EQ(w.model.requests(ModelScript::Kind::Compaction).size(), 1u);
    auto steps = w.model.requests(ModelScript::Kind::Step);
    ASSERT_EQ(steps.size(), 1u);
    const Json& first = steps[0]["messages"];
    EXPECT_FALSE(mentions(first, "[Previous conversation summary"));
    // Each earlier request and answer once, in order, then the task.
    std::vector<std::string> seen;
    for (const auto& m : first) {
        const std::string content = m.value("content", Json("")).is_string() ? m.value("content", "") : "";
        if (content.find("earlier request ") != std::string::npos)
            seen.push_back(content.substr(content.find("earlier request "), 18));
        else if (content.starts_with("answer "))
            seen.push_back(content);
        else if (content.find("Go on, please.") != std::string::npos)
            seen.push_back("task");
    }
    std::vector<std::string> expected;
    for (int n = 0; n < 20; ++n) {
        expected.push_back(fmt::format("earlier request {:02}", n));
        expected.push_back(fmt::format("answer {:02}", n));
    }
    expected.push_back("task");
    EXPECT_EQ(seen, expected);

    // Nothing was stored as a compaction.
    for (const auto& p : w.message(chat).parts)
        EXPECT_NE(p.value("type", ""), "compaction");
}

}  // namespace
}  // namespace pelunox::chat::testing
