// The usage slot, effort refusals and the thinking parameters.
#include <gtest/gtest.h>

#include "llm/efforts.hpp"
#include "llm/endpoint.hpp"
#include "llm/errors.hpp"
#include "llm/thinking_params.hpp"
#include "llm/usage.hpp"

using namespace pelunox;
using namespace pelunox::llm;

// The slot keeps two facts apart: whether any report arrived, and the running totals. An unfilled
// slot reads as all zeros too, so a caller that needs to tell "nothing reported" from "zero
// tokens" has to ask has_usage.
TEST(UsageSlot, StartsEmptyAndAddsReports)
{
    auto slot = usage_slot();
    EXPECT_FALSE(has_usage(slot));
    EXPECT_EQ(read_usage(slot), LlmUsage{});
    apply_usage(slot, LlmUsage{});  // a report of zeros still fills the slot
    EXPECT_TRUE(has_usage(slot));
    // Reports are added field by field, not replaced: 100 + 50 gives 150 and 20 + 5 gives 25,
    // while the last three fields come from the second report alone.
    apply_usage(slot, {100, 20, 0, 0, 0});
    apply_usage(slot, {50, 5, 1, 2, 3});
    EXPECT_EQ(read_usage(slot), (LlmUsage{150, 25, 1, 2, 3}));
    // A null slot is a valid argument for reading and yields zeros.
    EXPECT_EQ(read_usage(nullptr), LlmUsage{});
}

TEST(Efforts, RecognisesRejection)
{
    // Builds an error with nothing but a message, so the verdict can rest on the text alone and
    // not on a status or code.
    auto with = [](const char* message) {
        LlmError e;
        e.message = message;
        return efforts::is_reasoning_effort_rejection(e);
    };
    // Case is ignored, and the two words may be joined by an underscore or a space.
    EXPECT_TRUE(with("HTTP 400: Unsupported parameter: Reasoning_Effort"));
    EXPECT_TRUE(with("this model does not support Reasoning Effort"));
    // One word of the pair is not enough: "effort" or "reasoning" alone leaves the error unrelated
    // to the effort setting.
    EXPECT_FALSE(with("effort is too high"));
    EXPECT_FALSE(with("reasoning is not supported"));
}

TEST(ThinkingParams, WritesEffortInTheConfiguredForm)
{
    // With the chat_template_kwargs format, thinking switched off wins over the effort: "high" is
    // dropped and only enable_thinking false is written. In the plain form the thinking flag
    // changes nothing. The format name is matched exactly, so the mixed-case spelling falls back
    // to the plain reasoning_effort key.
    struct Case {
        std::optional<std::string> format;
        bool thinking;
        std::optional<std::string> effort;
        const char* expected;
    } cases[] = {
        {"chat_template_kwargs", false, "high", R"({"model":"m","chat_template_kwargs":{"enable_thinking":false}})"},
        {"chat_template_kwargs", true, "high", R"({"model":"m","chat_template_kwargs":{"reasoning_effort":"high"}})"},
        {"chat_template_kwargs", true, std::nullopt, R"({"model":"m"})"},
        {std::nullopt, false, "low", R"({"model":"m","reasoning_effort":"low"})"},
        {std::nullopt, true, std::nullopt, R"({"model":"m"})"},
        {"Chat_Template_Kwargs", true, "xhigh", R"({"model":"m","reasoning_effort":"xhigh"})"},
    };
    for (const auto& c : cases) {
        LlmConfig config;
        config.effort_format = c.format;
        config.thinking = c.thinking;
        config.reasoning_effort = c.effort;
        Json body = Json::object();
        // The model goes in first because the comparison is on serialized text, where key order
        // counts; new parameters must land after it.
        body["model"] = "m";
        apply_thinking_params(body, resolve_endpoint(config));
        EXPECT_EQ(to_compact_json(body), c.expected);
    }
    // An existing key keeps its place and gets the new value.
    Json body = Json::parse(R"({"reasoning_effort":"low","model":"m"})");
    LlmConfig config;
    config.reasoning_effort = "high";
    apply_thinking_params(body, resolve_endpoint(config));
    EXPECT_EQ(to_compact_json(body), R"({"reasoning_effort":"high","model":"m"})");
}
