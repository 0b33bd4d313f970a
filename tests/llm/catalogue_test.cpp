// Model catalogue, pricing, usage slot and reasoning-effort helpers.
#include <gtest/gtest.h>

#include "llm/efforts.hpp"
#include "llm/endpoint.hpp"
#include "llm/errors.hpp"
#include "llm/modelinfo.hpp"
#include "llm/thinking_params.hpp"
#include "llm/usage.hpp"

using namespace pelunox;
using namespace pelunox::llm;
using modelinfo::ModelInfo;

// Lookup is an exact, case-sensitive match: a trailing space, a provider prefix or a dated suffix
// is enough to miss a row. A miss is not an error, so a misspelt name silently gets the default
// prices.
TEST(ModelCatalogue, LooksUpWholeNamesOnly)
{
    // After the first number come the prices per million tokens for input, output, cache reads and
    // cache writes, in that order.
    const ModelInfo def{1'000'000, 2, 8, 0.5, 2};
    struct Case {
        const char* name;
        ModelInfo info;
    } cases[] = {
        {"o1", {200'000, 15, 60, 7.5, 15}},
        {"gpt-4o", {128'000, 2.5, 10, 1.25, 2.5}},
        {"gpt-4o-mini", {128'000, 0.15, 0.6, 0.075, 0.15}},
        {"gpt-4.1", {1'047'576, 2, 8, 0.5, 2}},
        {"gemini-2.5-pro", {1'048'576, 1.25, 10, 0.31, 1.25}},
        {"deepseek-chat", {1'000'000, 0.14, 0.28, 0.0028, 0.14}},
        {"deepseek-reasoner", {1'000'000, 0.14, 0.28, 0.0028, 0.14}},
        {"deepseek-v4-flash", {1'000'000, 0.14, 0.28, 0.0028, 0.14}},
        {"deepseek-v4-pro", {1'000'000, 0.435, 0.87, 0.003625, 0.435}},
        {"claude-opus-4-20250514", {200'000, 15, 75, 1.5, 18.75}},
        {"claude-sonnet-4", {1'000'000, 3, 15, 0.3, 3.75}},
        {"claude-3-5-haiku-20241022", {200'000, 0.8, 4, 0.08, 1}},
        // Anything not listed byte for byte gets the default row.
        {"o3", def},
        {"", def},
        {"x", def},
        {"Claude-3-5-haiku-20241022", def},
        {"gpt-4o ", def},
        {"openai/gpt-4o", def},
        {"gpt-4o-2024-08-06", def},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modelinfo::lookup(c.name), c.info) << c.name;
}

// Rows that do charge extra for cache writes look like claude-sonnet-4, with 3.75 against 3 for
// input. The name "unknown" brings the default row under the same rule.
TEST(ModelCatalogue, NonAnthropicRowsPriceCacheWritesAsInput)
{
    for (const char* name : {"o1", "gpt-4o", "o3-mini", "gpt-4.1", "gpt-4o-mini", "gpt-4.1-mini",
                             "gpt-4.1-nano", "deepseek-chat", "gemini-2.5-pro", "deepseek-v4-pro",
                             "gemini-2.5-flash", "unknown"}) {
        auto info = modelinfo::lookup(name);
        EXPECT_EQ(info.cache_write_per_million, info.input_per_million) << name;
    }
}

TEST(ModelCatalogue, UsageCost)
{
    // OpenAI-compatible report: 1000 prompt tokens of which 800 cached, 100 out.
    LlmUsage openai{1000, 100, 0, 800, 0};
    // Cached tokens are part of the input count, so they are subtracted before the full price
    // applies: 1000 - 800 = 200. The total is 0.0008 + 0.0004 + 0.0004 = 0.0016.
    EXPECT_DOUBLE_EQ(modelinfo::usage_cost(openai, modelinfo::default_info()),
                     100 * 8e-6 + 200 * 2e-6 + 800 * 0.5e-6);
    // Anthropic: 10 uncached + 2000 read + 500 written = 2510 prompt tokens.
    LlmUsage anthropic{2510, 300, 0, 2000, 500};
    // Both cache counts come off the input, 2510 - 2000 - 500 = 10, and each is billed at its own
    // rate, for a total of 0.007005. The tolerance allows for rounding when the terms are added in
    // a different order.
    EXPECT_NEAR(modelinfo::usage_cost(anthropic, modelinfo::lookup("claude-sonnet-4")),
                300 * 15e-6 + 10 * 3e-6 + 2000 * 0.3e-6 + 500 * 3.75e-6, 1e-15);
    // Reasoning tokens are inside `output` and are not billed twice.
    LlmUsage reasoning{0, 100, 60, 0, 0};
    EXPECT_DOUBLE_EQ(modelinfo::usage_cost(reasoning, modelinfo::default_info()), 100 * 8e-6);
    // Cache counts larger than the input floor the uncached part at 0.
    LlmUsage odd{10, 0, 0, 50, 50};
    // 10 - 50 - 50 would be negative and would lower the bill. With the floor, just the two cache
    // terms remain, 0.000025 + 0.0001.
    EXPECT_DOUBLE_EQ(modelinfo::usage_cost(odd, modelinfo::default_info()), 50 * 0.5e-6 + 50 * 2e-6);
    EXPECT_EQ(modelinfo::usage_cost(LlmUsage{}, modelinfo::default_info()), 0.0);
}

TEST(UsageSlot, StartsEmptyAndAddsReports)
{
    // An empty slot reads as zeros, the same as a report of zeros, so has_usage is the way to tell
    // whether anything was reported.
    auto slot = usage_slot();
    EXPECT_FALSE(has_usage(slot));
    EXPECT_EQ(read_usage(slot), LlmUsage{});
    apply_usage(slot, LlmUsage{});  // a report of zeros still fills the slot
    EXPECT_TRUE(has_usage(slot));
    apply_usage(slot, {100, 20, 0, 0, 0});
    apply_usage(slot, {50, 5, 1, 2, 3});
    // Reports accumulate field by field: 100 + 50 = 150 and 20 + 5 = 25. The extra parentheses
    // keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(read_usage(slot), (LlmUsage{150, 25, 1, 2, 3}));
    // A null slot is accepted and reads as no usage.
    EXPECT_EQ(read_usage(nullptr), LlmUsage{});

    Json j = read_usage(slot);
    // The comparison is on text, so it fixes the key names and their order as well as the values.
    EXPECT_EQ(to_compact_json(j),
              R"({"input":150,"output":25,"reasoning":1,"cache_read":2,"cache_write":3})");
    EXPECT_EQ(usage_from_json(j).value(), read_usage(slot));
    // Counts cannot be negative, and such a report is refused as a whole.
    EXPECT_FALSE(usage_from_json(Json::parse(R"({"input":-1})")).has_value());
}

TEST(Efforts, SortsByRankStably)
{
    // The known order is low, medium, high, xhigh. Other names go last in the order they came, and
    // High is one of them because case matters.
    std::vector<std::string> names{"xhigh", "foo", "low", "High", "medium"};
    efforts::sort_efforts(names);
    EXPECT_EQ(names, (std::vector<std::string>{"low", "medium", "xhigh", "foo", "High"}));
    // Equal entries are kept, not merged, and the unknown x and y stay in their original order.
    std::vector<std::string> dup{"high", "x", "low", "high", "y"};
    efforts::sort_efforts(dup);
    EXPECT_EQ(dup, (std::vector<std::string>{"low", "high", "high", "x", "y"}));
    std::vector<std::string> empty;
    efforts::sort_efforts(empty);
    EXPECT_TRUE(empty.empty());
}

// The choice goes by distance in rank, and a tie goes to the higher effort: medium lies one step
// from both low and high and gives high, whichever is listed first. Unknown supported names are
// passed over while a known one exists; if none does, the first entry is used. An unknown request
// or an empty list gives no result.
TEST(Efforts, MapsToNearestSupported)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* requested;
        V supported;
        std::optional<std::string> expected;
    } cases[] = {
        {"xhigh", {"low", "medium", "high"}, "high"},
        {"low", {"medium", "xhigh"}, "medium"},
        {"medium", {"low", "high"}, "high"},
        {"medium", {"high", "low"}, "high"},
        {"high", {"medium", "xhigh", "high"}, "high"},
        {"Medium", {"low", "medium"}, std::nullopt},
        {"none", {"low"}, std::nullopt},
        {"low", {}, std::nullopt},
        {"low", {"foo", "bar"}, "foo"},
        {"low", {"foo", "high"}, "high"},
        {"medium", {"xhigh", "low", "low"}, "low"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(efforts::map_reasoning_effort(c.requested, c.supported), c.expected)
            << c.requested;
}

TEST(Efforts, RecognisesRejection)
{
    // Only the message is set, so the decision has to come from its text.
    auto with = [](const char* message) {
        LlmError e;
        e.message = message;
        return efforts::is_reasoning_effort_rejection(e);
    };
    // The phrase is found in any letter case, with an underscore or a space between the words.
    // Either word alone is not enough, so a complaint about effort or reasoning in general is not
    // taken for this rejection.
    EXPECT_TRUE(with("HTTP 400: Unsupported parameter: Reasoning_Effort"));
    EXPECT_TRUE(with("this model does not support Reasoning Effort"));
    EXPECT_FALSE(with("effort is too high"));
    EXPECT_FALSE(with("reasoning is not supported"));
}

// With chat_template_kwargs, switching thinking off writes enable_thinking as false and drops the
// effort; otherwise the effort goes inside that object. Without that format the effort is a
// top-level key and the thinking flag leaves no trace. The format name is matched by case, so
// Chat_Template_Kwargs falls back to the top-level form. With no effort set and thinking on,
// nothing is added.
TEST(ThinkingParams, WritesEffortInTheConfiguredForm)
{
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
        // Starting with a key already in the body shows that existing content survives and that
        // new keys are added after it.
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
