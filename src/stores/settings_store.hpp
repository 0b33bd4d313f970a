#pragma once
// The application settings, loaded once from config/settings.json and kept
// in memory; every change rewrites the whole file (temporary file + rename).
//
// The file is shared by every process that builds an application state. A
// setter takes the file's lock, re-reads the file, applies its one change to
// what it read and writes. `save` (for callers that changed several fields
// directly) writes the keys this process changed since it last read or wrote
// the file over the file's current content, so changes made meanwhile by
// another process to other keys are kept. A write that fails is returned as
// an error; setters then leave the settings as they were.
//
// The store has no lock of its own: the application state keeps it behind one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "stores/settings_records.hpp"

namespace pelunox::stores {

namespace settings {

// The folder "browser-data" in the data directory (resolved on every call).
std::filesystem::path browser_data_dir();
std::string default_browser_mode();  // "persist"
std::string default_dev_mode();      // "linear"

}  // namespace settings

class SettingsStore {
public:
    // Loads `dir`/settings.json. A missing file gives the defaults; a file that
    // cannot be read as settings is set aside (one line on standard error) and
    // the defaults are used. Nothing is written here.
    explicit SettingsStore(std::filesystem::path dir);

    // The current settings, read and changed directly by callers that hold the
    // application state's lock; call save() after changing them.
    const AppSettings& settings() const { return settings_; }
    AppSettings& settings() { return settings_; }

    Result<void> save();

    BrowserSettings browser_settings() const { return settings_.browser; }
    WisdomSettings wisdom_settings() const { return settings_.wisdom; }
    DevelopmentSettings development_settings() const { return settings_.development; }

    // Each setter changes one thing, writes the file and returns the value as
    // stored.
    Result<std::string> set_browser_mode(std::string_view mode);
    Result<std::string> set_dev_mode(std::string_view mode);
    Result<WisdomSettings> set_review_model(std::string model_id, std::string provider_id);
    Result<WisdomSettings> set_wisdom_enabled(bool on);
    Result<WisdomSettings> set_wisdom_auto_apply(bool on);
    Result<WisdomSettings> set_retro_enabled(bool on);
    Result<WisdomSettings> set_workspace_rules_enabled(bool on);
    Result<WisdomSettings> set_wisdom_min_reps(uint32_t n);       // kept within 1..10
    Result<WisdomSettings> set_retro_min_turns(uint32_t n);       // kept within 2..100
    Result<WisdomSettings> set_retro_cooldown_secs(uint64_t secs);  // at most 86400
    Result<MemorySettings> set_memory_settings(MemorySettings memory);
    Result<ModulesSettings> set_modules(std::optional<bool> groups, std::optional<bool> workflows,
                                        std::optional<bool> experimental, std::optional<bool> companies);
    Result<std::optional<bool>> set_debug_browser_headless(std::optional<bool> headless);
    // Refused, with the reason, when `limits` cannot be kept.
    Result<ProviderSettings> set_provider_limits(const ProviderSettings& limits);

    std::filesystem::path file() const { return dir_ / "settings.json"; }

private:
    template <typename F>
    Result<void> update(F&& change);
    Result<void> write_locked(const AppSettings& next);
    Result<std::optional<AppSettings>> read_file_locked();

    std::filesystem::path dir_;
    AppSettings settings_;
    Json base_;  // the settings as this process last read or wrote them
};

}  // namespace pelunox::stores
