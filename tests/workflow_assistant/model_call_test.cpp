// The assistant's model calls against the scripted provider: the retry
// schedule on a recording pause, the verifier's verdicts and the describer.
#include "workflow_assistant/model_call.hpp"

#include <gtest/gtest.h>

#include "core/async.hpp"
#include "secretary/drive/model.hpp"
#include "workflow_assistant/assistant_fixture.hpp"
#include "workflow_assistant/describe.hpp"

namespace pelunox::workflow_assistant {
namespace {

using test::Role;

// The system text matches neither the describer's nor the verifier's opening words, so the
// provider files these calls under Role::Design.
std::vector<llm::ChatRequestMessage> hello()
{
    return {llm::ChatRequestMessage::simple("system", "design"), llm::ChatRequestMessage::simple("user", "hi")};
}

test::Reply busy()
{
    test::Reply r = test::Reply::json(429, R"({"error":{"message":"slow down"}})");
    r.header("retry-after-ms", "1");  // the client's own retries of a rate limit hardly wait here
    return r;
}

// Two layers of retry are told apart: `waits` holds only the pauses between the assistant's own
// calls, while `requests` counts what reached the provider, including the client's inner retries.
TEST(AssistantModelCall, RetryScheduleByMarker)
{
    struct Case {
        const char* label;
        std::function<void(test::RoleProvider&)> script;
        std::vector<int> waits;
        size_t requests;
        std::string outcome;  // the answer, or the start of the failure
        bool ok;
    } cases[] = {
        {"429 every time: four calls, waits 3, 6, 9",
         [](auto& p) {
             // At least 4 * kGenerateAttempts replies are needed; a shorter queue would answer 400
             // and change the outcome.
             for (int i = 0; i < 40; ++i)
                 p.push(Role::Design, busy());
         },
         // The client retries a rate limit five times of its own in each call.
         {3, 6, 9}, 4 * secretary::drive::kGenerateAttempts, "LLM call failed: HTTP 429: slow down", false},
        {"Concurrency limit once, then an answer",
         [](auto& p) {
             // The status is 400, so it is the message text that makes this call worth repeating.
             // One wait of 3 seconds separates the two requests.
             p.push_error(Role::Design, 400, "Concurrency limit exceeded for this key");
             p.push_text(Role::Design, "the graph");
         },
         {3}, 2, "the graph", true},
        {"401 is not retried",
         [](auto& p) { p.push_error(Role::Design, 401, "invalid api key"); },
         {}, 1, "LLM call failed: HTTP 401: invalid api key", false},
        {"502 inside a longer number is retried",
         [](auto& p) {
             // The digits 502 occur inside 1850277, which shows that the marker is searched for
             // anywhere in the text. Four replies cover the first call and its three retries.
             for (int i = 0; i < 4; ++i)
                 p.push_error(Role::Design, 400, "request 1850277 was refused");
         },
         {3, 6, 9}, 4, "LLM call failed: HTTP 400: request 1850277 was refused", false},
    };
    for (const auto& c : cases) {
        test::AssistantWorld world;
        c.script(world.provider);
        auto answer = block_on(call_assistant_llm(*world.app, hello(), 16000, world.recorder.pause()));
        EXPECT_EQ(*world.recorder.waits, c.waits) << c.label;
        EXPECT_EQ(world.provider.calls().size(), c.requests) << c.label;
        // Must stop the test on a mismatch, because the lines below read either the value or the
        // error.
        ASSERT_EQ(answer.has_value(), c.ok) << c.label;
        if (c.ok)
            EXPECT_EQ(*answer, c.outcome) << c.label;
        else
            EXPECT_TRUE(answer.error().message().starts_with(c.outcome)) << c.label << ": " << answer.error().message();
        auto calls = world.provider.calls();
        ASSERT_FALSE(calls.empty());
    }
}

// Only a boolean true passes. A missing reason becomes "no reason", while an empty one stays
// empty. Prose earns exactly one more call. The blank checks need no model, and the request is
// looked at first: with both texts blank the result is a pass.
TEST(AssistantModelCall, VerifierVerdicts)
{
    struct Case {
        const char* label;
        std::string user;
        std::string summary;
        std::vector<std::string> answers;
        bool passed;
        std::string reason;
        size_t calls;
    } cases[] = {
        {"fenced match", "send me the news", "It sends the news.",
         {"ok:\n```json\n{\"match\": true, \"reason\": \"fits\"}\n```"}, true, "fits", 1},
        {"match as a string fails", "send me the news", "It sends the news.", {R"({"match": "true"})"}, false,
         "no reason", 1},
        {"an empty reason is kept", "send me the news", "It sends it.", {R"({"match": false, "reason": ""})"}, false,
         "", 1},
        {"prose twice", "send me the news", "It sends the news.", {"looks fine", "still fine"}, false,
         "verifier returned unparseable JSON", 2},
        {"prose then JSON", "send me the news", "It sends the news.", {"hmm", R"({"match":true,"reason":"ok"})"},
         true, "ok", 2},
        {"blank request comes first", " \n", "", {}, true, "no user request to check against", 0},
        {"blank summary", "send me the news", "  ", {}, false, "describer returned no summary", 0},
    };
    for (const auto& c : cases) {
        test::AssistantWorld world;
        for (const auto& a : c.answers)
            world.provider.push_text(Role::Verify, a);
        auto v = block_on(verify_graph_info(*world.app, c.user, c.summary, R"({"id":"g"})", world.recorder.pause()));
        EXPECT_EQ(v.passed, c.passed) << c.label;
        EXPECT_EQ(v.reason, c.reason) << c.label;
        auto calls = world.provider.calls(Role::Verify);
        // Needed before calls[0] is read. The rows with a blank text expect zero calls, so the
        // prompt checks are skipped for them.
        ASSERT_EQ(calls.size(), c.calls) << c.label;
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].system(), test::golden("verifier.txt")) << c.label;
            EXPECT_EQ(calls[0].user(), "USER REQUEST:\n" + c.user + "\n\nGRAPH SUMMARY:\n" + c.summary +
                                           "\n\nGRAPH JSON:\n{\"id\":\"g\"}")
                << c.label;
        }
    }
}

// Unlike an unreadable answer, a failed call is not asked again: one request, and the model error
// is kept in the reason behind its own prefix.
TEST(AssistantModelCall, FailingVerifierFailsTheCheck)
{
    test::AssistantWorld world;
    world.provider.push_error(Role::Verify, 401, "invalid api key");
    auto v = block_on(verify_graph_info(*world.app, "do it", "It does it.", "{}", world.recorder.pause()));
    EXPECT_FALSE(v.passed);
    EXPECT_EQ(v.reason, "verifier LLM failed: LLM call failed: HTTP 401: invalid api key");
    EXPECT_EQ(world.provider.calls().size(), 1u);
}

// Three outcomes in queue order: surrounding whitespace is removed, an answer of whitespace alone
// becomes empty, and a provider error also becomes empty instead of reaching the caller.
TEST(AssistantModelCall, DescriberTrimsAndNeverFails)
{
    test::AssistantWorld world;
    world.provider.push_text(Role::Describe, "\n  It sends a daily digest.  \n");
    world.provider.push_text(Role::Describe, " \n\t ");
    world.provider.push_error(Role::Describe, 401, "invalid api key");
    EXPECT_EQ(block_on(describe_graph_info(world.app, "{\"id\":\"g\"}", "fa")), "It sends a daily digest.");
    EXPECT_EQ(block_on(describe_graph_info(world.app, "{}", "")), "");
    EXPECT_EQ(block_on(describe_graph_info(world.app, "{}", "")), "");
    auto calls = world.provider.calls(Role::Describe);
    ASSERT_EQ(calls.size(), 3u);  // no retry of its own
    EXPECT_EQ(calls[0].system(), test::golden("describer.txt"));
    // The last argument is placed in the user message as the language hint; the system prompt is
    // compared with the stored text and does not depend on it.
    EXPECT_EQ(calls[0].user(), "User request (language hint): fa\n\nWorkflow JSON:\n{\"id\":\"g\"}");
}

}  // namespace
}  // namespace pelunox::workflow_assistant
