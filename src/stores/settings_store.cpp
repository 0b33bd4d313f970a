/*
 * Keeps the settings in memory in step with a file that other processes also write. Setters go
 * through update(), which applies one change to the file's current content; save() instead merges
 * direct edits of settings_ by comparing them with base_. Both hold the file lock from the read to
 * the end of write_locked(), which replaces settings_ and base_ together. Direct edits must be
 * saved before a setter is called, because the setter replaces settings_ with what it read from
 * the file.
 */
#include "stores/settings_store.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "stores/files.hpp"

namespace pelunox::stores {

namespace fs = std::filesystem;

namespace settings {

fs::path browser_data_dir() { return data_dir() / "browser-data"; }
// Repeats the initializer of BrowserSettings::mode, as default_dev_mode() does for
// DevelopmentSettings::mode. Change each pair together, or a missing key and an unrecognized
// argument would give different modes.
std::string default_browser_mode() { return "persist"; }
std::string default_dev_mode() { return "linear"; }

}  // namespace settings

namespace {

// Per key: this process's value when it changed it since `base`, else the
// file's current value. All three documents have the same shape (to_json).
Json merge(const Json& base, const Json& mine, const Json& theirs)
{
    // With min_repetitions 2 in base, 2 in mine and 4 in theirs the result is 4; with 3 in mine it
    // is 3, because this process's own change wins.
    Json out = Json::object();
    for (const auto& [section, keys] : mine.items()) {
        Json merged = Json::object();
        for (const auto& [key, value] : keys.items()) {
            // The contains tests come first because base may have no "providers" section; its keys
            // in mine then all count as changed.
            bool changed = !base.contains(section) || !base[section].contains(key) ||
                           base[section][key] != value;
            merged[key] = changed ? value : theirs[section][key];
        }
        out[section] = std::move(merged);
    }
    return out;
}

}  // namespace

SettingsStore::SettingsStore(fs::path dir) : dir_(std::move(dir))
{
    // A folder that cannot be created is only logged, and the store still starts with usable
    // settings.
    if (auto r = create_private_dir(dir_); !r)
        log::linef("settings", "{}", r.error().to_string());
    if (auto doc = read_state_file(file())) {
        auto parsed = AppSettings::from_json(*doc);
        if (parsed)
            settings_ = std::move(*parsed);
        else
            set_aside_corrupt(file(), parsed.error().to_string());
    }
    // Taken from the record, not from the text read, so defaults filled in for missing keys do not
    // later look like changes.
    base_ = settings_.to_json();
}

// The settings in the file, nothing when it is missing or was set aside.
Result<std::optional<AppSettings>> SettingsStore::read_file_locked()
{
    // A failed read is returned as an error and stops the caller before it writes; only a missing
    // file gives the empty result.
    auto text = TRY(read_text_file(file()));
    if (!text)
        return std::optional<AppSettings>{};
    auto doc = parse_json(*text);
    // Bad JSON and invalid settings are brought to one Result type so that both end in the same
    // set-aside branch.
    auto parsed = doc ? AppSettings::from_json(*doc) : Result<AppSettings>(fail(doc.error()));
    if (!parsed) {
        set_aside_corrupt(file(), parsed.error().to_string());
        return std::optional<AppSettings>{};
    }
    return std::optional<AppSettings>(std::move(*parsed));
}

Result<void> SettingsStore::write_locked(const AppSettings& next)
{
    Json doc = next.to_json();
    // The file comes first: if the write fails, settings_ and base_ keep their old values, and a
    // later save() still sees the unsaved edits as changes.
    TRY(atomic_write_text(file(), to_pretty_json(doc)));
    settings_ = next;
    base_ = std::move(doc);
    return ok();
}

// The callback gets the file's settings, not settings_, so it should touch only the fields it
// means to change. Without a usable file it starts from the settings in memory.
template <typename F>
Result<void> SettingsStore::update(F&& change)
{
    auto lock = TRY(FileLock::acquire(file()));
    auto current = TRY(read_file_locked());
    AppSettings next = current ? std::move(*current) : settings_;
    change(next);
    return write_locked(next);
}

Result<void> SettingsStore::save()
{
    auto lock = TRY(FileLock::acquire(file()));
    auto current = TRY(read_file_locked());
    // With no file to merge with, base_ stands in for it and the result is simply this process's
    // settings.
    Json theirs = current ? current->to_json() : base_;
    Json merged = merge(base_, settings_.to_json(), theirs);
    // Going back through from_json also applies the provider ceilings, so a directly edited
    // timeout of 100000 is stored as 86400.
    auto next = AppSettings::from_json(merged);
    if (!next)
        return fail(std::move(next.error()).with_context("merging settings"));
    return write_locked(*next);
}

Result<std::string> SettingsStore::set_browser_mode(std::string_view mode)
{
    std::string stored = mode == "anonymous" ? "anonymous" : settings::default_browser_mode();
    TRY(update([&](AppSettings& s) { s.browser.mode = stored; }));
    return settings_.browser.mode;
}

Result<std::string> SettingsStore::set_dev_mode(std::string_view mode)
{
    std::string stored = mode == "parallel" ? "parallel" : settings::default_dev_mode();
    TRY(update([&](AppSettings& s) { s.development.mode = stored; }));
    return settings_.development.mode;
}

Result<WisdomSettings> SettingsStore::set_review_model(std::string model_id, std::string provider_id)
{
    // Both ids go in one update, so the file never pairs a new model with the previous provider.
    TRY(update([&](AppSettings& s) {
        s.wisdom.review_model_id = model_id;
        s.wisdom.review_provider_id = provider_id;
    }));
    return settings_.wisdom;
}

Result<WisdomSettings> SettingsStore::set_wisdom_enabled(bool on)
{
    TRY(update([&](AppSettings& s) { s.wisdom.enabled = on; }));
    return settings_.wisdom;
}

Result<WisdomSettings> SettingsStore::set_wisdom_auto_apply(bool on)
{
    TRY(update([&](AppSettings& s) { s.wisdom.auto_apply = on; }));
    return settings_.wisdom;
}

Result<WisdomSettings> SettingsStore::set_retro_enabled(bool on)
{
    TRY(update([&](AppSettings& s) { s.wisdom.retro_enabled = on; }));
    return settings_.wisdom;
}

Result<WisdomSettings> SettingsStore::set_workspace_rules_enabled(bool on)
{
    TRY(update([&](AppSettings& s) { s.wisdom.workspace_rules_enabled = on; }));
    return settings_.wisdom;
}

Result<WisdomSettings> SettingsStore::set_wisdom_min_reps(uint32_t n)
{
    uint32_t v = std::clamp<uint32_t>(n, 1, 10);
    TRY(update([&](AppSettings& s) { s.wisdom.min_repetitions = v; }));
    return settings_.wisdom;
}

Result<WisdomSettings> SettingsStore::set_retro_min_turns(uint32_t n)
{
    // 0, 1 and 2 all give 2; 3 to 100 stay as they are; 250 gives 100.
    uint32_t v = n < 3 ? 2 : std::min<uint32_t>(n, 100);
    TRY(update([&](AppSettings& s) { s.wisdom.retro_min_turns = v; }));
    return settings_.wisdom;
}

Result<WisdomSettings> SettingsStore::set_retro_cooldown_secs(uint64_t secs)
{
    uint64_t v = std::min<uint64_t>(secs, 86400);
    TRY(update([&](AppSettings& s) { s.wisdom.retro_cooldown_secs = v; }));
    return settings_.wisdom;
}

Result<MemorySettings> SettingsStore::set_memory_settings(MemorySettings memory)
{
    // Replaces the whole section, including memory keys another process has changed since the
    // caller got its copy.
    TRY(update([&](AppSettings& s) { s.memory = memory; }));
    return settings_.memory;
}

Result<ModulesSettings> SettingsStore::set_modules(std::optional<bool> groups,
                                                   std::optional<bool> workflows,
                                                   std::optional<bool> experimental,
                                                   std::optional<bool> companies)
{
    // An empty argument leaves that switch as the file has it.
    TRY(update([&](AppSettings& s) {
        if (groups)
            s.modules.groups_enabled = *groups;
        if (workflows)
            s.modules.workflows_enabled = *workflows;
        if (experimental)
            s.modules.experimental_enabled = *experimental;
        if (companies)
            s.modules.companies_enabled = *companies;
    }));
    return settings_.modules;
}

Result<std::optional<bool>> SettingsStore::set_debug_browser_headless(std::optional<bool> headless)
{
    // Here an empty argument is itself the new value: it clears the setting.
    TRY(update([&](AppSettings& s) { s.debug.browser_headless = headless; }));
    return settings_.debug.browser_headless;
}

Result<ProviderSettings> SettingsStore::set_provider_limits(const ProviderSettings& limits)
{
    // Checked before update(), so refused limits never take the lock or touch the file.
    if (auto why = limits.problem())
        return fail(*why);
    TRY(update([&](AppSettings& s) { s.providers = limits; }));
    return settings_.providers;
}

}  // namespace pelunox::stores
