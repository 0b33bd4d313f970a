#pragma once
// Token usage of one model call and the shared slot a streamed call adds its
// usage reports to.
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
#include <memory>
#include <mutex>
#include <optional>

#include "core/json/json.hpp"

namespace pelunox::llm {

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

// A mutex over an optional usage record, shared by the stream handle, the
// reader task and its parser. Empty until the first report.
struct UsageSlotState {
    std::mutex mutex;
    std::optional<LlmUsage> value;
};
using UsageSlot = std::shared_ptr<UsageSlotState>;

// A new, empty slot.
UsageSlot usage_slot();

// Adds one report to the slot (an empty slot first becomes all zeros). A null
// slot is ignored.
void apply_usage(const UsageSlot& slot, const LlmUsage& report);

// A copy of the slot's record; an empty or null slot reads as all zeros.
LlmUsage read_usage(const UsageSlot& slot);

// Whether any report has reached the slot.
bool has_usage(const UsageSlot& slot);

namespace generate {
using llm::apply_usage;
}

}  // namespace pelunox::llm
