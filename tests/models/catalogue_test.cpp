// Model catalogue, pricing, the usage record and reasoning-effort names.
#include <gtest/gtest.h>

#include "models/efforts.hpp"
#include "models/model_info.hpp"
#include "models/usage.hpp"

using namespace pelunox;
using namespace pelunox::models;

// Expected price rows are written out as literals, and usage_cost then combines such a row with a
// usage record, whose input count includes the cached tokens. The record's JSON form is checked
// both ways. The effort tests are separate: they order effort names by rank and pick the closest
// one a model supports.
TEST(ModelCatalogue, LooksUpWholeNamesOnly)
{
    // After the first field come the prices per million tokens for input, output, cache reads and
    // cache writes, in that order. Swapping two of them would still compile.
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
        EXPECT_EQ(lookup_model_info(c.name), c.info) << c.name;
}

TEST(ModelCatalogue, NonAnthropicRowsPriceCacheWritesAsInput)
{
    // The Claude rows are left out because their cache writes cost more than input, for example
    // 3.75 against 3 for claude-sonnet-4. The name "unknown" puts the default row under the same
    // rule.
    for (const char* name : {"o1", "gpt-4o", "o3-mini", "gpt-4.1", "gpt-4o-mini", "gpt-4.1-mini",
                             "gpt-4.1-nano", "deepseek-chat", "gemini-2.5-pro", "deepseek-v4-pro",
                             "gemini-2.5-flash", "unknown"}) {
        auto info = lookup_model_info(name);
        EXPECT_EQ(info.cache_write_per_million, info.input_per_million) << name;
    }
}

TEST(ModelCatalogue, UsageCost)
{
    // OpenAI-compatible report: 1000 prompt tokens of which 800 cached, 100 out.
    LlmUsage openai{1000, 100, 0, 800, 0};
    // The uncached part is 1000 - 800 = 200 tokens, so the cost is 0.0008 + 0.0004 + 0.0004 =
    // 0.0016.
    EXPECT_DOUBLE_EQ(usage_cost(openai, default_model_info()),
                     100 * 8e-6 + 200 * 2e-6 + 800 * 0.5e-6);
    // Anthropic: 10 uncached + 2000 read + 500 written = 2510 prompt tokens.
    LlmUsage anthropic{2510, 300, 0, 2000, 500};
    // Subtracting both cache counts from the input leaves 2510 - 2000 - 500 = 10 tokens at the
    // input price. The small tolerance allows for rounding when the four products are added in
    // another order.
    EXPECT_NEAR(usage_cost(anthropic, lookup_model_info("claude-sonnet-4")),
                300 * 15e-6 + 10 * 3e-6 + 2000 * 0.3e-6 + 500 * 3.75e-6, 1e-15);
    // Reasoning tokens are inside `output` and are not billed twice.
    LlmUsage reasoning{0, 100, 60, 0, 0};
    // Adding the 60 reasoning tokens to the output would bill 160 tokens instead of 100.
    EXPECT_DOUBLE_EQ(usage_cost(reasoning, default_model_info()), 100 * 8e-6);
    // Cache counts larger than the input floor the uncached part at 0.
    LlmUsage odd{10, 0, 0, 50, 50};
    // Here 10 - 50 - 50 would be -90, and a negative input charge would lower the total. Only the
    // cache reads and writes are billed.
    EXPECT_DOUBLE_EQ(usage_cost(odd, default_model_info()), 50 * 0.5e-6 + 50 * 2e-6);
    EXPECT_EQ(usage_cost(LlmUsage{}, default_model_info()), 0.0);
}

TEST(UsageRecord, WritesEveryCounterAndReadsStrictly)
{
    const LlmUsage u{150, 25, 1, 2, 3};
    Json j = u;
    // The text is compared whole, so the key names and their order are both fixed.
    EXPECT_EQ(to_compact_json(j),
              R"({"input":150,"output":25,"reasoning":1,"cache_read":2,"cache_write":3})");
    EXPECT_EQ(usage_from_json(j).value(), u);
    // A negative counter makes the read fail; it is not clamped to 0.
    EXPECT_FALSE(usage_from_json(Json::parse(R"({"input":-1})")).has_value());
}

TEST(Efforts, SortsByRankStably)
{
    std::vector<std::string> names{"xhigh", "foo", "low", "High", "medium"};
    sort_efforts(names);
    // Names without a rank go last in their original order, and "High" is one of them because case
    // counts.
    EXPECT_EQ(names, (std::vector<std::string>{"low", "medium", "xhigh", "foo", "High"}));
    std::vector<std::string> dup{"high", "x", "low", "high", "y"};
    sort_efforts(dup);
    // Duplicates are kept, and "x" stays ahead of "y" as in the input.
    EXPECT_EQ(dup, (std::vector<std::string>{"low", "high", "high", "x", "y"}));
    std::vector<std::string> empty;
    sort_efforts(empty);
    EXPECT_TRUE(empty.empty());
}

// An exact match wins, otherwise the supported name nearest in rank. A tie goes to the higher one
// whatever the list order: "medium" between "low" and "high" gives "high". With "xhigh" and "low"
// there is no tie, since "low" is one step away and "xhigh" two. Unranked supported names are used
// only when no ranked one exists, and then the first is taken. An unranked request or an empty
// list gives nullopt.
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
        EXPECT_EQ(map_reasoning_effort(c.requested, c.supported), c.expected)
            << c.requested;
}
