/*
 * Keeps the token counts of a streamed call in a slot that several holders share; each access to
 * the value checks for a null slot, then takes the slot's mutex.
 */
#include "llm/usage.hpp"

namespace pelunox::llm {

UsageSlot usage_slot() { return std::make_shared<UsageSlotState>(); }

void apply_usage(const UsageSlot& slot, const LlmUsage& report)
{
    if (!slot)
        return;
    std::lock_guard lock(slot->mutex);
    // Reports add up rather than replace: inputs of 10 and then 5 read as 15.
    LlmUsage& u = slot->value ? *slot->value : slot->value.emplace();
    u.input += report.input;
    u.output += report.output;
    u.reasoning += report.reasoning;
    u.cache_read += report.cache_read;
    u.cache_write += report.cache_write;
}

LlmUsage read_usage(const UsageSlot& slot)
{
    if (!slot)
        return {};
    std::lock_guard lock(slot->mutex);
    return slot->value.value_or(LlmUsage{});
}

bool has_usage(const UsageSlot& slot)
{
    if (!slot)
        return false;
    std::lock_guard lock(slot->mutex);
    return slot->value.has_value();
}

}  // namespace pelunox::llm
