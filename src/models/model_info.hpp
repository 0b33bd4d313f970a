#pragma once
// The built-in model catalogue: context window and list prices per model,
// compiled in. Unknown names get a default row, so lookups never fail.

#include <cstdint>
#include <string_view>

namespace pelunox::models {

struct LlmUsage;

struct ModelInfo {
    uint64_t context_window = 0;       // tokens
    double input_per_million = 0;      // USD per 1M uncached prompt tokens
    double output_per_million = 0;     // USD per 1M generated tokens
    double cache_read_per_million = 0; // USD per 1M prompt tokens read from the cache
    double cache_write_per_million = 0;// USD per 1M prompt tokens written to the cache

    bool operator==(const ModelInfo&) const = default;
};

// The catalogue row of `model`, matched byte for byte on the whole name (no
// trimming, case folding or prefix matching). Unlisted names get the default
// row: 1,000,000 tokens, 2 / 8 / 0.5 / 2 USD per million.
ModelInfo lookup_model_info(std::string_view model);

// The default row.
ModelInfo default_model_info();

// A number that changes whenever a row of the catalogue (or the default row)
// changes: what a cache of prices keeps to know it was priced by this one.
uint64_t catalogue_fingerprint();

// Price of a usage record in US dollars:
//   uncached input (input - cache_read - cache_write, floored at 0) at the
//   input price, output at the output price (reasoning tokens are already
//   inside output and are not billed again), cache reads and writes at
//   their prices; every count divided by 1,000,000 first.
double usage_cost(const LlmUsage& usage, const ModelInfo& info);

}  // namespace pelunox::models
