/*
 * Holds a fixed table of context windows and prices per million tokens, and prices a message's
 * usage with them. lookup_model_info finds a model's figures, which the caller passes to
 * usage_cost; catalogue_fingerprint condenses the table into one number that follows changes to
 * its names, figures or order.
 */
#include "models/model_info.hpp"

#include <algorithm>
#include <array>

#include "models/usage.hpp"

namespace pelunox::models {

namespace {

struct Row {
    std::string_view name;
    ModelInfo info;
};

// The figures are positional and fill ModelInfo in the order its members are declared, so
// reordering those members would silently shift prices.
constexpr std::array<Row, 19> kCatalogue{{
    {"o1", {200'000, 15, 60, 7.5, 15}},
    {"gpt-4o", {128'000, 2.5, 10, 1.25, 2.5}},
    {"o3-mini", {200'000, 1.1, 4.4, 0.55, 1.1}},
    {"gpt-4.1", {1'047'576, 2, 8, 0.5, 2}},
    {"gpt-4o-mini", {128'000, 0.15, 0.6, 0.075, 0.15}},
    {"gpt-4.1-mini", {1'047'576, 0.4, 1.6, 0.1, 0.4}},
    {"gpt-4.1-nano", {1'047'576, 0.1, 0.4, 0.025, 0.1}},
    {"deepseek-chat", {1'000'000, 0.14, 0.28, 0.0028, 0.14}},
    {"gemini-2.5-pro", {1'048'576, 1.25, 10, 0.31, 1.25}},
    {"claude-sonnet-4", {1'000'000, 3, 15, 0.3, 3.75}},
    {"deepseek-v4-pro", {1'000'000, 0.435, 0.87, 0.003625, 0.435}},
    {"gemini-2.5-flash", {1'048'576, 0.3, 2.5, 0.03, 0.3}},
    {"deepseek-reasoner", {1'000'000, 0.14, 0.28, 0.0028, 0.14}},
    {"deepseek-v4-flash", {1'000'000, 0.14, 0.28, 0.0028, 0.14}},
    {"claude-opus-4-20250514", {200'000, 15, 75, 1.5, 18.75}},
    {"claude-sonnet-4-20250514", {1'000'000, 3, 15, 0.3, 3.75}},
    {"claude-3-5-haiku-20241022", {200'000, 0.8, 4, 0.08, 1}},
    {"claude-3-5-sonnet-20241022", {200'000, 3, 15, 0.3, 3.75}},
    {"claude-3-5-sonnet-20240620", {200'000, 3, 15, 0.3, 3.75}},
}};

constexpr ModelInfo kDefault{1'000'000, 2, 8, 0.5, 2};

}  // namespace

ModelInfo default_model_info() { return kDefault; }

uint64_t catalogue_fingerprint()
{
    // FNV-1a over every row's name and figures.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    };
    auto row = [&](std::string_view name, const ModelInfo& info) {
        mix(name.data(), name.size());
        // The zero byte ends the name, so that its last characters cannot run into the figures
        // that follow.
        mix("\0", 1);
        // Converting the window to double gives an array of one type without padding, which can be
        // hashed as raw bytes.
        const double figures[] = {static_cast<double>(info.context_window), info.input_per_million,
                                  info.output_per_million, info.cache_read_per_million, info.cache_write_per_million};
        mix(figures, sizeof figures);
    };
    for (const auto& r : kCatalogue)
        row(r.name, r.info);
    // The default counts too, under an empty name, so changing only the fallback prices also
    // changes the result.
    row("", kDefault);
    return h;
}

ModelInfo lookup_model_info(std::string_view model)
{
    // Only an exact, case-sensitive name matches: "gpt-4o" finds its row, while "GPT-4o" gets the
    // default figures.
    for (const auto& row : kCatalogue)
        if (row.name == model)
            return row.info;
    return kDefault;
}

double usage_cost(const LlmUsage& usage, const ModelInfo& info)
{
    // Cached tokens are taken out of the input so that they are charged only at their own prices:
    // input 1000 with 600 read and 100 written leaves 300. The comparisons stop the unsigned
    // subtraction from wrapping: input 500 with 600 read gives 0.
    uint64_t uncached = usage.input > usage.cache_read ? usage.input - usage.cache_read : 0;
    uncached = uncached > usage.cache_write ? uncached - usage.cache_write : 0;
    auto term = [](uint64_t tokens, double price) {
        return static_cast<double>(tokens) / 1'000'000.0 * price;
    };
    // Reasoning tokens are a share of `output`, so they are not priced again.
    return term(usage.output, info.output_per_million) +
           term(uncached, info.input_per_million) +
           term(usage.cache_read, info.cache_read_per_million) +
           term(usage.cache_write, info.cache_write_per_million);
}

}  // namespace pelunox::models
