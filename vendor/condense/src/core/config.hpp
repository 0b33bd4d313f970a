#pragma once
// The condenser's own settings: the optional TOML file "config.toml" in the
// folder "condense" of the user's configuration folder, read afresh on every
// load. A missing file gives the defaults. A faulty file fails the load; its
// users fall back (no hooks lists, no tee files, passthrough limit 2000), and
// the fault is reported once per distinct fault: one "condense: warning:"
// line on standard error and the fault reporter (see below).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::condense {

struct TrackingConfig {
    bool enabled = true;
    uint32_t history_days = 90;
    std::optional<std::string> database_path;
};

struct DisplayConfig {
    bool colors = true;
    bool emoji = true;
    uint64_t max_width = 120;
};

struct FilterConfig {
    std::vector<std::string> ignore_dirs;
    std::vector<std::string> ignore_files;
    static FilterConfig defaults();
};

enum class TeeMode { Failures, Always, Never };

struct TeeConfig {
    bool enabled = true;
    TeeMode mode = TeeMode::Failures;
    uint64_t max_files = 20;
    uint64_t max_file_size = 1048576;
    std::optional<std::string> directory;
};

struct TelemetryConfig {
    bool enabled = false;
    std::optional<bool> consent_given;
    std::optional<std::string> consent_date;
};

struct HooksConfig {
    std::vector<std::string> exclude_commands;
    std::vector<std::string> transparent_prefixes;
};

struct LimitsConfig {
    uint64_t grep_max_results = 200;
    uint64_t grep_max_per_file = 25;
    uint64_t status_max_files = 15;
    uint64_t status_max_untracked = 10;
    uint64_t passthrough_max_chars = 2000;
};

struct Config {
    TrackingConfig tracking;
    DisplayConfig display;
    FilterConfig filters = FilterConfig::defaults();
    TeeConfig tee;
    TelemetryConfig telemetry;
    HooksConfig hooks;
    LimitsConfig limits;

    // Reads the file at get_config_path(); reports a faulty file (see above).
    static Result<Config> load();
    // Reads a given file: missing (no metadata) gives the defaults; nothing
    // is reported.
    static Result<Config> load_from(const std::filesystem::path& path);
    // Parses configuration text.
    static Result<Config> parse(std::string_view text);
};

// "<config folder>/condense/config.toml", or "./condense/config.toml" when
// the platform names no configuration folder.
std::filesystem::path get_config_path();

// Receives every newly seen configuration fault (one line of text). The
// application hands it to its backend-error record; unset, faults are only
// logged.
void set_config_fault_reporter(std::function<void(const std::string&)> reporter);

}  // namespace pelunox::condense
