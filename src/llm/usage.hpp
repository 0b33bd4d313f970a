#pragma once
// The shared slot a streamed model call adds its usage reports to. The
// record itself (models::LlmUsage) is stored with the sessions.

#include <memory>
#include <mutex>
#include <optional>

#include "models/usage.hpp"

namespace pelunox::llm {

// The client reports usage in the stored record's type.
using models::LlmUsage;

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
