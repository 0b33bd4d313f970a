#pragma once
// The application settings document (config/settings.json): six sections,
// each a plain record written with its keys in declared order. Reading is
// strict: a missing key or section takes its default, a value of the wrong
// type (or a negative or fractional number for an unsigned key), null for any
// key but debug.browser_headless, or a repeated key refuses the document.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::stores {

struct BrowserSettings {
    // "anonymous": no stored profile; any other text (normally "persist")
    // keeps the profile in settings::browser_data_dir.
    std::string mode = "persist";

    static Result<BrowserSettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const BrowserSettings&) const = default;
};

struct WisdomSettings {
    bool enabled = true;
    bool auto_apply = true;
    uint32_t min_repetitions = 2;
    bool retro_enabled = true;
    uint32_t retro_min_turns = 6;
    uint64_t retro_cooldown_secs = 1200;
    bool workspace_rules_enabled = false;
    std::string review_model_id;
    std::string review_provider_id;

    static Result<WisdomSettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const WisdomSettings&) const = default;
};

struct MemorySettings {
    bool auto_extract_enabled = true;
    uint32_t extract_every_n_turns = 5;
    uint64_t extract_idle_secs = 30;
    uint64_t extract_min_turn_chars = 24;
    uint64_t extract_max_memories = 10;
    float initial_salience = 0.6f;
    bool merge_enabled = true;
    bool recall_inject_enabled = true;
    uint64_t recall_top_k = 4;
    uint64_t recall_max_chars = 1600;
    float recall_min_score = 0.15f;
    bool persona_enabled = true;
    uint64_t persona_trigger_every_n = 40;
    uint64_t persona_max_chars = 2000;
    uint64_t retention_days = 0;
    uint64_t retention_min_keep_l1 = 20;
    bool consolidate_enabled = true;

    static Result<MemorySettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const MemorySettings&) const = default;
};

struct DevelopmentSettings {
    // "parallel" lets subagents run in parallel; any other text does not.
    std::string mode = "linear";

    static Result<DevelopmentSettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const DevelopmentSettings&) const = default;
};

struct ModulesSettings {
    bool groups_enabled = true;
    bool workflows_enabled = true;
    bool experimental_enabled = false;
    bool companies_enabled = false;

    static Result<ModulesSettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const ModulesSettings&) const = default;
};

struct DebugSettings {
    // Whether the Secretary's web-app browser runs without a window; unset
    // counts as true. Always written, as null when unset.
    std::optional<bool> browser_headless;

    static Result<DebugSettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const DebugSettings&) const = default;
};

// How long a model request may take and how often a failing one is tried
// again. A limit of 0 is no limit. Kept in settings.json under "providers",
// which is written only when it differs from these defaults.
struct ProviderSettings {
    // From sending the request to the first byte of the reply.
    uint64_t first_byte_timeout_secs = 60;
    // The whole request, the streamed answer included.
    uint64_t request_timeout_secs = 900;
    // Attempts after the first one that failed for a passing reason (a
    // server error, a cut connection, a reply that did not come in time).
    uint32_t max_retries = 5;
    // From the first failure of a step on, the time its retries may take.
    uint64_t retry_window_secs = 300;

    // The largest value each may take: a day for the times, a hundred
    // retries. A file that asks for more is read as these.
    static constexpr uint64_t kMaxSecs = 86400;
    static constexpr uint32_t kMaxRetries = 100;

    // Why these limits cannot be kept, in a sentence; nullopt when they can.
    std::optional<std::string> problem() const;

    static Result<ProviderSettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const ProviderSettings&) const = default;
};

struct AppSettings {
    BrowserSettings browser;
    WisdomSettings wisdom;
    MemorySettings memory;
    DevelopmentSettings development;
    ModulesSettings modules;
    DebugSettings debug;
    ProviderSettings providers;

    static Result<AppSettings> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const AppSettings&) const = default;
};

}  // namespace pelunox::stores
