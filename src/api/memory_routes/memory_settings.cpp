/*
 * Converts the memory settings to JSON for answers and applies patches to them. A patch works on a
 * copy of the record, one setting at a time, and pulls a number that is out of range to the
 * nearest limit instead of refusing it. A client should therefore read the returned values, which
 * may differ from those it sent.
 */
#include "api/memory_routes/memory_settings.hpp"

#include <algorithm>
#include <cmath>

namespace pelunox::api::memory_routes {

namespace {

Json widened(float f)
{
    // JSON has no form for NaN or infinity, so such a value is written as null.
    if (!std::isfinite(f))
        return Json(nullptr);
    // A stored 0.1f, for example, becomes 0.10000000149011612.
    return Json(static_cast<double>(f));
}

float clamp_float(float v, float lo, float hi)
{
    // std::clamp would hand NaN back unchanged, since its comparisons with NaN are false. Infinity
    // needs no such test and ends at a limit.
    if (std::isnan(v))
        return lo;
    return std::clamp(v, lo, hi);
}

}  // namespace

Json memory_settings_value(const stores::MemorySettings& s)
{
    Json j = Json::object();
    j["auto_extract_enabled"] = s.auto_extract_enabled;
    j["extract_every_n_turns"] = s.extract_every_n_turns;
    j["extract_idle_secs"] = s.extract_idle_secs;
    j["extract_min_turn_chars"] = s.extract_min_turn_chars;
    j["extract_max_memories"] = s.extract_max_memories;
    j["initial_salience"] = widened(s.initial_salience);
    j["merge_enabled"] = s.merge_enabled;
    j["recall_inject_enabled"] = s.recall_inject_enabled;
    j["recall_top_k"] = s.recall_top_k;
    j["recall_max_chars"] = s.recall_max_chars;
    j["recall_min_score"] = widened(s.recall_min_score);
    j["persona_enabled"] = s.persona_enabled;
    j["persona_trigger_every_n"] = s.persona_trigger_every_n;
    j["persona_max_chars"] = s.persona_max_chars;
    j["retention_days"] = s.retention_days;
    j["retention_min_keep_l1"] = s.retention_min_keep_l1;
    j["consolidate_enabled"] = s.consolidate_enabled;
    return j;
}

// The tests ask whether a key is present, not what it holds, so a sent false or 0 is applied. An
// absent key keeps its stored value, which is not clamped again.
stores::MemorySettings apply_memory_patch(stores::MemorySettings s, const MemorySettingsPatch& p)
{
    if (p.auto_extract_enabled)
        s.auto_extract_enabled = *p.auto_extract_enabled;
    // At least 1, with no upper limit: 0 becomes 1.
    if (p.extract_every_n_turns)
        s.extract_every_n_turns = std::max<uint32_t>(*p.extract_every_n_turns, 1);
    if (p.extract_idle_secs)
        s.extract_idle_secs = *p.extract_idle_secs;
    if (p.extract_min_turn_chars)
        s.extract_min_turn_chars = *p.extract_min_turn_chars;
    if (p.extract_max_memories)
        s.extract_max_memories = std::clamp<uint64_t>(*p.extract_max_memories, 1, 50);
    // 7.5 is stored as 5, and -1 as 0.
    if (p.initial_salience)
        s.initial_salience = clamp_float(*p.initial_salience, 0.0f, 5.0f);
    if (p.merge_enabled)
        s.merge_enabled = *p.merge_enabled;
    if (p.recall_inject_enabled)
        s.recall_inject_enabled = *p.recall_inject_enabled;
    if (p.recall_top_k)
        s.recall_top_k = std::clamp<uint64_t>(*p.recall_top_k, 1, 20);
    // 50 becomes 200, and 200000 becomes 100000.
    if (p.recall_max_chars)
        s.recall_max_chars = std::clamp<uint64_t>(*p.recall_max_chars, 200, 100000);
    if (p.recall_min_score)
        s.recall_min_score = clamp_float(*p.recall_min_score, 0.0f, 1.0f);
    if (p.persona_enabled)
        s.persona_enabled = *p.persona_enabled;
    // Only a lower limit: 3 becomes 5, while 1000 stays.
    if (p.persona_trigger_every_n)
        s.persona_trigger_every_n = std::max<uint64_t>(*p.persona_trigger_every_n, 5);
    if (p.persona_max_chars)
        s.persona_max_chars = std::clamp<uint64_t>(*p.persona_max_chars, 500, 20000);
    // Taken as sent, 0 included.
    if (p.retention_days)
        s.retention_days = *p.retention_days;
    if (p.retention_min_keep_l1)
        s.retention_min_keep_l1 = *p.retention_min_keep_l1;
    if (p.consolidate_enabled)
        s.consolidate_enabled = *p.consolidate_enabled;
    return s;
}

}  // namespace pelunox::api::memory_routes
