#include "llm/usage.hpp"

namespace pelunox::llm {

void to_json(Json& j, const LlmUsage& u)
{
    j = Json::object();
    j["input"] = u.input;
    j["output"] = u.output;
    j["reasoning"] = u.reasoning;
    j["cache_read"] = u.cache_read;
    j["cache_write"] = u.cache_write;
}

Result<LlmUsage> usage_from_json(const Json& j)
{
    FieldReader r(j);
    LlmUsage u;
    u.input = TRY(r.get_or<uint64_t>("input", 0));
    u.output = TRY(r.get_or<uint64_t>("output", 0));
    u.reasoning = TRY(r.get_or<uint64_t>("reasoning", 0));
    u.cache_read = TRY(r.get_or<uint64_t>("cache_read", 0));
    u.cache_write = TRY(r.get_or<uint64_t>("cache_write", 0));
    return u;
}

UsageSlot usage_slot() { return std::make_shared<UsageSlotState>(); }

void apply_usage(const UsageSlot& slot, const LlmUsage& report)
{
    if (!slot)
        return;
    std::lock_guard lock(slot->mutex);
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
