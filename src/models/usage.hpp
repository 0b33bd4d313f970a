#pragma once
// Token usage of one model call, as the provider client reports it and as
// the session files and the usage records store it.
//
// Counters, all providers alike:
//   input        every prompt token of the call, cached or not
//   output       generated tokens; reasoning tokens are part of this count
//   reasoning    the reasoning share of `output` (0 when not reported)
//   cache_read   prompt tokens served from the provider's cache
//   cache_write  prompt tokens written to the provider's cache
// So the uncached prompt is input - cache_read - cache_write for every
// provider, which is what pricing relies on.

#include <cstdint>

#include "core/json/json.hpp"

namespace pelunox::models {

struct LlmUsage {
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t reasoning = 0;
    uint64_t cache_read = 0;
    uint64_t cache_write = 0;

    bool operator==(const LlmUsage&) const = default;
};

// {"input":..,"output":..,"reasoning":..,"cache_read":..,"cache_write":..}
void to_json(Json& j, const LlmUsage& u);
// Strict: each member, when present, must be a non-negative integer; absent
// members are 0.
Result<LlmUsage> usage_from_json(const Json& j);

}  // namespace pelunox::models
