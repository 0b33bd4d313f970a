// A provider that never answers and one that keeps failing: stop ends the
// turn at once whatever the turn's request waits on; a reply that never
// begins fails the attempt after the first-byte limit; failed attempts are
// tried again only as often and as long as the configuration allows, and
// each one's reason is kept with the turn's message.

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gated_clock_test.hpp"
#include "interrupt_support_test.hpp"
#include "llm/call_send.hpp"
#include "loop_harness_test.hpp"

namespace pelunox::agent::testing {
namespace {

using std::chrono::steady_clock;

// A provider that takes the request and sends nothing back.
Reply silent() { return Reply::json(200, "{}").delay_head(std::chrono::minutes(10)); }

std::vector<Json> kept_retries(const RecordingPersistence& persistence)
{
    std::vector<Json> out;
    for (const auto& p : persistence.parts())
        if (p.value("type", "") == "retry")
            out.push_back(p);
    return out;
}

TEST(ProviderLimits, StopEndsTheTurnAtOnceWhateverTheRequestWaitsOn)
{
    struct Case {
        const char* waiting_on;
        bool goal_hangs;
    };
    for (const Case& c : {Case{"goal inference", true}, Case{"the step's model call", false}}) {
        SCOPED_TRACE(c.waiting_on);
        TurnFixture f;
        if (c.goal_hangs)
            f.provider.goal_reply(silent());
        else
            f.provider.step(silent());
        auto turn = std::make_unique<AgentRun>(f.context(), MemorySteps{});
        TurnLoopThread loop;
        auto done = asio::co_spawn(loop.io, turn->run("Go.", {}), asio::use_future);
        const size_t expected = c.goal_hangs ? 1 : 2;
        ASSERT_TRUE(wait_until([&] { return f.provider.server.requests().size() >= expected; }, 20s));
        // The request is held by the provider now.
        std::this_thread::sleep_for(200ms);
        const auto stopped = steady_clock::now();
        turn->ctx.interrupt.cancel();
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
        EXPECT_LT(steady_clock::now() - stopped, 1s);
        auto r = done.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Agent interrupted.");
        EXPECT_EQ(f.provider.step_requests().size(), c.goal_hangs ? 0u : 1u);
    }
}

TEST(ProviderLimits, AReplyThatNeverBeginsEndsTheTurnWithAStatedError)
{
    TurnFixture f;
    f.clock = std::make_shared<GatedClock>([] { return true; });
    f.provider.step(silent());
    f.provider.step(silent());
    AgentRunContext ctx = f.context();
    ctx.config.first_byte_timeout = 300ms;
    ctx.config.max_retries = 1;
    AgentRun turn(std::move(ctx), {});
    const auto started = steady_clock::now();
    auto r = f.run(turn);
    ASSERT_FALSE(r);
    const std::string reason = llm::generate::first_byte_timeout_text(300ms);
    EXPECT_NE(r.error().message.find(reason), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("gave up after 2 failed attempts"), std::string::npos) << r.error().message;
    // Two attempts of 300 ms each, the wait between them on the turn's clock.
    EXPECT_LT(steady_clock::now() - started, 15s);
    EXPECT_EQ(f.provider.step_requests().size(), 2u);
    auto kept = kept_retries(*f.persistence);
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& k : kept)
        EXPECT_NE(k["message"].get<std::string>().find(reason), std::string::npos) << k.dump();
}

TEST(ProviderLimits, FailingAttemptsEndAfterTheBoundedRetriesWithEachReasonKept)
{
    struct Case {
        const char* what;
        std::function<Reply()> reply;
        uint32_t max_retries;
        std::chrono::milliseconds window;
        size_t attempts;     // requests the turn makes in all
        const char* reason;  // in every kept record
    };
    auto server_error = [] { return Reply::json(500, R"({"error":{"message":"the upstream fell over"}})"); };
    auto cut_mid_call = [] {
        return Reply::openai_sse({tool_call_payload(0, "read_file", R"({"path": "a.t)")}, false).drop();
    };
    const std::vector<Case> cases = {
        {"500s, bounded by count", server_error, 3, 0ms, 4, "the upstream fell over"},
        {"a stream cut mid tool call, bounded by count", cut_mid_call, 2, 0ms, 3, ""},
        // Waits of 10 s each: the third failure would wait past 25 s.
        {"500s, bounded by time", server_error, 50, 25s, 3, "the upstream fell over"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TurnFixture f;
        f.clock = std::make_shared<GatedClock>([] { return true; });
        for (size_t i = 0; i < c.attempts + 2; ++i)
            f.provider.step(c.reply());
        AgentRunContext ctx = f.context();
        ctx.config.max_retries = c.max_retries;
        ctx.config.retry_window = c.window;
        AgentRun turn(std::move(ctx), {});
        auto r = f.run(turn);
        ASSERT_FALSE(r);
        EXPECT_EQ(f.provider.step_requests().size(), c.attempts);
        EXPECT_NE(r.error().message.find(fmt::format("gave up after {} failed attempts", c.attempts)),
                  std::string::npos)
            << r.error().message;
        auto kept = kept_retries(*f.persistence);
        ASSERT_EQ(kept.size(), c.attempts);
        std::set<std::string> ids;
        for (const auto& k : kept) {
            ids.insert(k["id"].get<std::string>());
            EXPECT_FALSE(k["message"].get<std::string>().empty()) << k.dump();
            EXPECT_NE(k["message"].get<std::string>().find(c.reason), std::string::npos) << k.dump();
            EXPECT_FALSE(k["code"].get<std::string>().empty()) << k.dump();
        }
        EXPECT_EQ(ids.size(), kept.size()) << "each attempt has a record of its own";
    }
}

// A provider that takes every request and never answers: the turn ends
// with the failure's reason and the count of attempts at `ends_at` (within
// 100 ms before it and never more than a second after the window). Real
// time: the first-byte wait runs on the event loop's timers.
// `first` comes before the silence.
void silent_turn_ends_with_the_window(std::chrono::milliseconds first_byte, std::chrono::milliseconds window,
                                      uint32_t max_retries, size_t attempts, std::chrono::milliseconds ends_at,
                                      std::vector<Reply> first = {})
{
    TurnFixture f;
    for (auto& r : first)
        f.provider.step(std::move(r));
    for (size_t i = 0; i < attempts + 2; ++i)
        f.provider.step(silent());
    AgentRunContext ctx = f.context();
    ctx.config.first_byte_timeout = first_byte;
    ctx.config.retry_window = window;
    ctx.config.max_retries = max_retries;
    AgentRun turn(std::move(ctx), {});
    const auto started = steady_clock::now();
    auto r = f.run(turn);
    const auto took = steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_GE(took, ends_at - 100ms);
    EXPECT_LE(took, window + 1s);
    EXPECT_NE(r.error().message.find("the provider did not begin its reply"), std::string::npos)
        << r.error().message;
    EXPECT_NE(r.error().message.find(fmt::format("gave up after {} failed attempt", attempts)), std::string::npos)
        << r.error().message;
    EXPECT_EQ(f.provider.step_requests().size(), attempts);
}

TEST(ProviderLimits, ASilentProviderEndsTheTurnAtTheRetryWindowsEnd)
{
    // The first-byte limit (10 s) is longer than the window (1.5 s): the
    // only attempt that fits is cut to the window.
    silent_turn_ends_with_the_window(10s, 1500ms, 5, 1, 1500ms);
    // A reset first, tried again at once; the second attempt is cut to
    // what the window has left.
    std::vector<Reply> reset;
    reset.push_back(Reply::json(200, "{}").reset());
    silent_turn_ends_with_the_window(10s, 2s, 5, 2, 2s, std::move(reset));
}

TEST(ProviderLimits, AConnectionResetBeforeTheAnswerIsTriedAgainWithinASecond)
{
    // The first three resets of a call wait 0.25, 0.5 and 1 s; the table's
    // first wait, which a 5xx keeps, is 10 s.
    for (size_t resets : {1u, 3u}) {
        SCOPED_TRACE(resets);
        TurnFixture f;
        for (size_t i = 0; i < resets; ++i)
            f.provider.step(Reply::json(200, "{}").reset());
        f.provider.step(step_reply("", {{"final_answer", {{"answer", "done"}}}}));
        AgentRun turn(f.context(), {});
        const auto started = steady_clock::now();
        auto r = f.run(turn);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, "done");
        EXPECT_LT(steady_clock::now() - started, resets == 1 ? 1500ms : 3s);
        EXPECT_EQ(f.provider.step_requests().size(), resets + 1);
        auto kept = kept_retries(*f.persistence);
        ASSERT_EQ(kept.size(), resets);
        for (const auto& k : kept)
            EXPECT_EQ(k.value("code", ""), "network") << k.dump();
    }
}

// The default limits (first byte 60 s, 5 attempts, window 300 s): five
// minutes of real time, so not part of the suite. Run it by hand:
//   build-test/tests/agent/<binary> --gtest_also_run_disabled_tests \
//     --gtest_filter='ProviderLimits.DISABLED_ASilentProviderUnderTheDefaultLimitsEndsWithinTheWindow'
TEST(ProviderLimits, DISABLED_ASilentProviderUnderTheDefaultLimitsEndsWithinTheWindow)
{
    // Attempts of 60 s each at 0, 70, 140 and 230 s (waits of 10, 10 and
    // 30 s between them); the next wait (60 s) would pass the window's end,
    // so the turn ends at 290 s.
    silent_turn_ends_with_the_window(60s, 300s, 5, 4, 290s);
}

}  // namespace
}  // namespace pelunox::agent::testing
