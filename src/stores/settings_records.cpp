/*
 * Converts the application settings between JSON and typed records. AppSettings::from_json hands
 * each section to that section's own from_json through section(), and the first error ends the
 * read, so a caller gets complete settings or none. to_json goes the other way and builds a fresh
 * document from the fields alone. The two directions meet only in their key strings:
 * SettingsStore::save sends its merged document back through from_json, so a field left out of
 * either direction falls back to its default there.
 */
#include "stores/settings_records.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace pelunox::stores {

namespace {

// A 32-bit float written as its shortest decimal form (0.6, not
// 0.6000000238418579).
Json float_json(float f) { return Json(std::strtod(fmt::format("{}", f).c_str(), nullptr)); }

// Reads a section member: absent gives the defaults; anything but an object
// (null included) refuses the document.
template <typename T>
Result<T> section(const FieldReader& r, std::string_view key)
{
    // T{} carries the member initializers of the struct, so a document without "wisdom" still
    // gives min_repetitions 2.
    if (!r.has(key))
        return T{};
    Json v = TRY(r.get<Json>(key));
    // The key goes into the error as context because key names repeat between sections: "mode"
    // exists in both browser and development.
    return TRY_CTX(T::from_json(v), std::string(key));
}

}  // namespace

// Only the type of mode is checked. An unknown word is kept and written back unchanged; reducing
// it to a known one happens in SettingsStore::set_browser_mode.
Result<BrowserSettings> BrowserSettings::from_json(const Json& v)
{
    FieldReader r(v);
    BrowserSettings s;
    // s.mode still holds its member initializer when it is passed as the fallback, so each default
    // is stated once, in the struct. The other from_json functions use the same pattern.
    s.mode = TRY(r.get_or<std::string>("mode", s.mode));
    return s;
}

Json BrowserSettings::to_json() const
{
    Json j = Json::object();
    j["mode"] = mode;
    return j;
}

// Applies no ranges. The bounds on min_repetitions, retro_min_turns and retro_cooldown_secs belong
// to the SettingsStore setters, so a file with min_repetitions 50 is read as 50.
Result<WisdomSettings> WisdomSettings::from_json(const Json& v)
{
    FieldReader r(v);
    WisdomSettings s;
    s.enabled = TRY(r.get_or<bool>("enabled", s.enabled));
    s.auto_apply = TRY(r.get_or<bool>("auto_apply", s.auto_apply));
    s.min_repetitions = TRY(r.get_or<uint32_t>("min_repetitions", s.min_repetitions));
    s.retro_enabled = TRY(r.get_or<bool>("retro_enabled", s.retro_enabled));
    s.retro_min_turns = TRY(r.get_or<uint32_t>("retro_min_turns", s.retro_min_turns));
    s.retro_cooldown_secs = TRY(r.get_or<uint64_t>("retro_cooldown_secs", s.retro_cooldown_secs));
    s.workspace_rules_enabled = TRY(r.get_or<bool>("workspace_rules_enabled", s.workspace_rules_enabled));
    s.review_model_id = TRY(r.get_or<std::string>("review_model_id", s.review_model_id));
    s.review_provider_id = TRY(r.get_or<std::string>("review_provider_id", s.review_provider_id));
    return s;
}

// Writes defaults too. SettingsStore's merge works key by key, so a field without a key here could
// not be compared or saved.
Json WisdomSettings::to_json() const
{
    Json j = Json::object();
    j["enabled"] = enabled;
    j["auto_apply"] = auto_apply;
    j["min_repetitions"] = min_repetitions;
    j["retro_enabled"] = retro_enabled;
    j["retro_min_turns"] = retro_min_turns;
    j["retro_cooldown_secs"] = retro_cooldown_secs;
    j["workspace_rules_enabled"] = workspace_rules_enabled;
    j["review_model_id"] = review_model_id;
    j["review_provider_id"] = review_provider_id;
    return j;
}

// Checks types but not ranges: 0 for extract_every_n_turns comes through as 0, and code that uses
// these values has to allow for that.
Result<MemorySettings> MemorySettings::from_json(const Json& v)
{
    FieldReader r(v);
    MemorySettings s;
    s.auto_extract_enabled = TRY(r.get_or<bool>("auto_extract_enabled", s.auto_extract_enabled));
    s.extract_every_n_turns = TRY(r.get_or<uint32_t>("extract_every_n_turns", s.extract_every_n_turns));
    s.extract_idle_secs = TRY(r.get_or<uint64_t>("extract_idle_secs", s.extract_idle_secs));
    s.extract_min_turn_chars = TRY(r.get_or<uint64_t>("extract_min_turn_chars", s.extract_min_turn_chars));
    s.extract_max_memories = TRY(r.get_or<uint64_t>("extract_max_memories", s.extract_max_memories));
    s.initial_salience = TRY(r.get_or<float>("initial_salience", s.initial_salience));
    s.merge_enabled = TRY(r.get_or<bool>("merge_enabled", s.merge_enabled));
    s.recall_inject_enabled = TRY(r.get_or<bool>("recall_inject_enabled", s.recall_inject_enabled));
    s.recall_top_k = TRY(r.get_or<uint64_t>("recall_top_k", s.recall_top_k));
    s.recall_max_chars = TRY(r.get_or<uint64_t>("recall_max_chars", s.recall_max_chars));
    s.recall_min_score = TRY(r.get_or<float>("recall_min_score", s.recall_min_score));
    s.persona_enabled = TRY(r.get_or<bool>("persona_enabled", s.persona_enabled));
    s.persona_trigger_every_n = TRY(r.get_or<uint64_t>("persona_trigger_every_n", s.persona_trigger_every_n));
    s.persona_max_chars = TRY(r.get_or<uint64_t>("persona_max_chars", s.persona_max_chars));
    s.retention_days = TRY(r.get_or<uint64_t>("retention_days", s.retention_days));
    s.retention_min_keep_l1 = TRY(r.get_or<uint64_t>("retention_min_keep_l1", s.retention_min_keep_l1));
    s.consolidate_enabled = TRY(r.get_or<bool>("consolidate_enabled", s.consolidate_enabled));
    return s;
}

Json MemorySettings::to_json() const
{
    Json j = Json::object();
    j["auto_extract_enabled"] = auto_extract_enabled;
    j["extract_every_n_turns"] = extract_every_n_turns;
    j["extract_idle_secs"] = extract_idle_secs;
    j["extract_min_turn_chars"] = extract_min_turn_chars;
    j["extract_max_memories"] = extract_max_memories;
    // Assigning the float directly would widen it to double and put the extra digits in the file.
    // The short form reads back as the same 0.6f, so repeated loading and saving does not shift
    // the value.
    j["initial_salience"] = float_json(initial_salience);
    j["merge_enabled"] = merge_enabled;
    j["recall_inject_enabled"] = recall_inject_enabled;
    j["recall_top_k"] = recall_top_k;
    j["recall_max_chars"] = recall_max_chars;
    j["recall_min_score"] = float_json(recall_min_score);
    j["persona_enabled"] = persona_enabled;
    j["persona_trigger_every_n"] = persona_trigger_every_n;
    j["persona_max_chars"] = persona_max_chars;
    j["retention_days"] = retention_days;
    j["retention_min_keep_l1"] = retention_min_keep_l1;
    j["consolidate_enabled"] = consolidate_enabled;
    return j;
}

Result<DevelopmentSettings> DevelopmentSettings::from_json(const Json& v)
{
    FieldReader r(v);
    DevelopmentSettings s;
    s.mode = TRY(r.get_or<std::string>("mode", s.mode));
    return s;
}

Json DevelopmentSettings::to_json() const
{
    Json j = Json::object();
    j["mode"] = mode;
    return j;
}

// Each missing switch takes its own default, so an empty section gives groups and workflows on,
// experimental and companies off.
Result<ModulesSettings> ModulesSettings::from_json(const Json& v)
{
    FieldReader r(v);
    ModulesSettings s;
    s.groups_enabled = TRY(r.get_or<bool>("groups_enabled", s.groups_enabled));
    s.workflows_enabled = TRY(r.get_or<bool>("workflows_enabled", s.workflows_enabled));
    s.experimental_enabled = TRY(r.get_or<bool>("experimental_enabled", s.experimental_enabled));
    s.companies_enabled = TRY(r.get_or<bool>("companies_enabled", s.companies_enabled));
    return s;
}

Json ModulesSettings::to_json() const
{
    Json j = Json::object();
    j["groups_enabled"] = groups_enabled;
    j["workflows_enabled"] = workflows_enabled;
    j["experimental_enabled"] = experimental_enabled;
    j["companies_enabled"] = companies_enabled;
    return j;
}

Result<DebugSettings> DebugSettings::from_json(const Json& v)
{
    FieldReader r(v);
    DebugSettings s;
    // get_opt keeps three states apart (unset, true, false), where get_or would need a fallback
    // and lose the unset one.
    s.browser_headless = TRY(r.get_opt<bool>("browser_headless"));
    return s;
}

Json DebugSettings::to_json() const
{
    Json j = Json::object();
    // The condition asks whether a value is set, not what it is: a stored false is written as
    // false. Writing null keeps the key present, so going from true to unset still counts as a
    // change when SettingsStore merges.
    j["browser_headless"] = browser_headless ? Json(*browser_headless) : Json(nullptr);
    return j;
}

// Reads first and limits afterwards, so a value of the wrong type is still refused while one that
// is merely too large is lowered. The relation between the two timeouts is not looked at here;
// problem() covers it.
Result<ProviderSettings> ProviderSettings::from_json(const Json& v)
{
    FieldReader r(v);
    ProviderSettings s;
    s.first_byte_timeout_secs = TRY(r.get_or<uint64_t>("first_byte_timeout_secs", s.first_byte_timeout_secs));
    s.request_timeout_secs = TRY(r.get_or<uint64_t>("request_timeout_secs", s.request_timeout_secs));
    s.max_retries = TRY(r.get_or<uint32_t>("max_retries", s.max_retries));
    s.retry_window_secs = TRY(r.get_or<uint64_t>("retry_window_secs", s.retry_window_secs));
    // Only the upper end is cut: 100000 seconds becomes 86400, and 0 stays 0, which means no
    // limit. Likewise 250 retries become 100 below.
    s.first_byte_timeout_secs = std::min(s.first_byte_timeout_secs, kMaxSecs);
    s.request_timeout_secs = std::min(s.request_timeout_secs, kMaxSecs);
    s.retry_window_secs = std::min(s.retry_window_secs, kMaxSecs);
    s.max_retries = std::min(s.max_retries, kMaxRetries);
    return s;
}

// Reports the first rule broken, in the order tested, so limits with several faults yield one
// sentence. The ceilings matter here although from_json lowers to them, because a caller can fill
// the struct directly.
std::optional<std::string> ProviderSettings::problem() const
{
    const std::string most = " can be at most " + std::to_string(kMaxSecs) + " seconds (0 is no limit)";
    if (first_byte_timeout_secs > kMaxSecs)
        return "the wait for the first byte" + most;
    if (request_timeout_secs > kMaxSecs)
        return "the time a whole request may take" + most;
    if (retry_window_secs > kMaxSecs)
        return "the time retries may take" + most;
    if (max_retries > kMaxRetries)
        return "a request can be tried again at most " + std::to_string(kMaxRetries) + " times";
    // Zero means no limit, so the two times are compared only when both are set. 120 for the first
    // byte against 60 for the request is refused; 120 against 0 passes, and so do equal values.
    if (first_byte_timeout_secs > 0 && request_timeout_secs > 0 && first_byte_timeout_secs > request_timeout_secs)
        return "the wait for the first byte cannot be longer than the time a whole request may take";
    return std::nullopt;
}

Json ProviderSettings::to_json() const
{
    Json j = Json::object();
    j["first_byte_timeout_secs"] = first_byte_timeout_secs;
    j["request_timeout_secs"] = request_timeout_secs;
    j["max_retries"] = max_retries;
    j["retry_window_secs"] = retry_window_secs;
    return j;
}

// Fills a local record and returns it only after the last section has been read, so an error in
// "providers" also discards the sections before it.
Result<AppSettings> AppSettings::from_json(const Json& v)
{
    // Tested before any member is looked up, so a document that is an array or a bare number gets
    // an error naming the kind found.
    if (!v.is_object())
        return fail("expected an object, found " + std::string(json_type_name(v)));
    FieldReader r(v);
    AppSettings s;
    s.browser = TRY(section<BrowserSettings>(r, "browser"));
    s.wisdom = TRY(section<WisdomSettings>(r, "wisdom"));
    s.memory = TRY(section<MemorySettings>(r, "memory"));
    s.development = TRY(section<DevelopmentSettings>(r, "development"));
    s.modules = TRY(section<ModulesSettings>(r, "modules"));
    s.debug = TRY(section<DebugSettings>(r, "debug"));
    s.providers = TRY(section<ProviderSettings>(r, "providers"));
    return s;
}

// Leaving "providers" out loses nothing on reading, since section() turns its absence back into
// the same defaults. With max_retries 5 and the other limits untouched there is no such section;
// with 6 all four of its keys appear.
Json AppSettings::to_json() const
{
    Json j = Json::object();
    j["browser"] = browser.to_json();
    j["wisdom"] = wisdom.to_json();
    j["memory"] = memory.to_json();
    j["development"] = development.to_json();
    j["modules"] = modules.to_json();
    j["debug"] = debug.to_json();
    // The model request limits are written only once they differ from the
    // defaults: the file keeps its form for everybody else.
    if (providers != ProviderSettings{})
        j["providers"] = providers.to_json();
    return j;
}

}  // namespace pelunox::stores
