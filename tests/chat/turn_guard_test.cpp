// A command that the guard puts to the user, in a whole turn: the turn
// stops at a question of kind "guard" with "Allow" and "Deny" and waits;
// the answer decides whether the command runs. A turn that nobody can
// answer refuses the command unasked.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include "chat/turn_harness_test.hpp"
#include "core/text/unicode.hpp"
#include "guard/guard.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::chat::testing {
namespace {

constexpr const char* kRule = R"({"commands":[{"pattern":"echo","rule":"ask"}]})";
const std::string kCommand = "echo asked-first";
const std::string kRefused = "\u26d4 the guard refused running \"echo asked-first\" \u2014 ";

struct GuardedTurn : TurnWorld {
    // The turn's one tool call, then its final answer.
    explicit GuardedTurn(const std::string& tool = "run_bash", const Json& args = Json{{"command", kCommand}})
    {
        auto g = guard::Guard::compile_from_json(kRule, guard::Here{std::nullopt, work_dir()});
        EXPECT_TRUE(g) << g.error().message();
        state.guard = std::make_shared<const guard::Guard>(std::move(*g));
        model.step(step_reply("", {{tool, args}}));
        model.step(final_answer("Finished."));
    }

    // Starts the turn in a new session under the confirm-first policy.
    void begin(bool no_user = false)
    {
        c = prepare("Run it");
        TurnArgs a = args_for(c, "Run it");
        a.guard_policy = "confirm";
        a.no_user = no_user;
        a.generation = register_turn(a.session_id);
        running = asio::co_spawn(io, run_agent_task(state, std::move(a)), asio::use_future);
    }

    // The approval the turn waits for (the first question.asked, within ten
    // seconds), checked for what every approval carries.
    std::optional<Json> approval()
    {
        std::optional<Json> asked;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !asked && std::chrono::steady_clock::now() < until;) {
            for (auto& e : events())
                if (e.type == "question.asked" && !asked)
                    asked = std::move(e.data);
            if (!asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (asked) {
            EXPECT_EQ((*asked)["kind"], "guard");
            EXPECT_EQ((*asked)["options"], Json({"Allow", "Deny"}));
            EXPECT_EQ((*asked)["message_id"], c.mid);
        }
        return asked;
    }

    // Answers on the runtime, as the session endpoints do; none dismisses.
    void answer(const std::string& request_id, std::optional<std::string> choice)
    {
        auto svc = services::make_turn_services(app);
        asio::post(io, [q = state.questions, svc, sid = c.sid, request_id, choice] {
            if (choice)
                q->reply(*svc, sid, request_id, {*choice});
            else
                q->reject(*svc, sid, request_id);
        });
    }

    bool finished() { return running.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

    Json tool_part()
    {
        for (const auto& p : message(c).parts)
            if (p.value("type", "") == "tool")
                return p;
        return Json();
    }

    Chat c;
    std::future<RunOutcome> running;
};

TEST(TurnGuard, TheAnswerDecidesWhetherTheCommandRuns)
{
    struct Row {
        const char* what;
        std::optional<std::string> answer;  // none: dismissed
        std::string output;
        std::string stored_answer;
    };
    const Row rows[] = {
        {"allowed", "Allow", "asked-first", "Allow"},
        {"denied", "Deny", kRefused + "not approved", "Deny"},
        {"dismissed", std::nullopt, kRefused + "not approved", "Dismissed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        GuardedTurn w;
        w.begin();
        auto asked = w.approval();
        ASSERT_TRUE(asked);
        EXPECT_TRUE((*asked)["question"].get<std::string>().starts_with("running \"echo asked-first\" \u2014 "))
            << (*asked)["question"];
        // The turn waits: the model has not been asked for its next step.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(w.running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(w.model.requests(ModelScript::Kind::Step).size(), 1u);

        w.answer((*asked)["request_id"], row.answer);
        ASSERT_TRUE(w.finished());
        EXPECT_TRUE(w.running.get().ok);

        Json tool = w.tool_part();
        ASSERT_TRUE(tool.is_object()) << Json(w.message(w.c).parts).dump();
        EXPECT_EQ(unicode_trim(tool.value("output", "")), row.output) << tool.dump();
        // The model read the same outcome.
        auto steps = w.model.requests(ModelScript::Kind::Step);
        ASSERT_EQ(steps.size(), 2u);
        const std::string escaped = Json(row.output).dump();
        EXPECT_NE(steps[1].dump().find(escaped.substr(1, escaped.size() - 2)), std::string::npos);
        // The stored question is closed with the answer.
        bool closed = false;
        for (const auto& p : w.message(w.c).parts)
            if (p.value("type", "") == "question")
                closed = p.value("state", "") == "answered" && p.value("answer", "") == row.stored_answer &&
                         p.value("kind", "") == "guard";
        EXPECT_TRUE(closed) << Json(w.message(w.c).parts).dump();
    }
}

// Tools that judge their acts on the runtime's own threads ask as well: a
// thread of the runtime cannot wait for the answer, so their gate moves to
// the blocking pool.
TEST(TurnGuard, ToolsRunningOnTheRuntimeAskToo)
{
    // Reading outside the turn's workspace is put to the user.
    // Outside the temporary folder too, which counts as no one's.
    test::TempDir elsewhere(test::outside_the_temp_folder());
    const std::filesystem::path outside = elsewhere.path() / "clip.mp3";
    test::write_text(outside, "not really audio");
    GuardedTurn w("media", Json{{"operation", "probe"}, {"path", outside.string()}});
    w.begin();
    auto asked = w.approval();
    ASSERT_TRUE(asked);
    EXPECT_TRUE((*asked)["question"].get<std::string>().starts_with("reading \"" + outside.string() + "\" \u2014 "))
        << (*asked)["question"];
    w.answer((*asked)["request_id"], "Deny");
    ASSERT_TRUE(w.finished());
    EXPECT_EQ(w.tool_part().value("output", ""),
              "\u26d4 the guard refused reading \"" + outside.string() + "\" \u2014 not approved");
}

TEST(TurnGuard, ATurnNobodyCanAnswerRefusesUnasked)
{
    GuardedTurn w;
    w.begin(/*no_user=*/true);
    ASSERT_TRUE(w.finished());
    EXPECT_TRUE(w.running.get().ok);
    EXPECT_EQ(w.tool_part().value("output", ""), kRefused + "no user to ask");
    for (const auto& e : w.events())
        EXPECT_NE(e.type, "question.asked");
    EXPECT_EQ(w.state.questions->pending_count(), 0u);
}

}  // namespace
}  // namespace pelunox::chat::testing
