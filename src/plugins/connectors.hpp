#pragma once
// The connector kinds a plugin declares: one "connector.toml" per sub-folder
// of its "connectors" folder. The plugin manager reads the name, the version
// and the folder, and hands the capabilities table on unchanged (as JSON) to
// the connector framework.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::plugins {

namespace fs = std::filesystem;

// One connector kind.
struct ConnectorConfig {
    std::string name;
    std::string version;
    std::string kind;
    std::string runtime;
    std::string description;
    // The folder that holds the "connector.toml".
    fs::path dir;
};

// The runtime of a kind whose file names none: a Telegram bot.
inline constexpr std::string_view default_connector_runtime = "native";

// The declaration in the file, with `dir` set to the file's folder; nothing
// when the file cannot be read, is not UTF-8 or TOML, has no "name", or holds
// one of the five keys with a value that is not a string. Other keys and
// tables (the capabilities table) are passed over; a missing "runtime" is
// default_connector_runtime, the other missing keys are empty.
std::optional<ConnectorConfig> load_connector_config(const fs::path& toml_path);

// The "capabilities" table of the record's "connector.toml" as JSON
// ({"inputs", "interfaces", "outputs"} as the connector framework reads
// them); nothing when the file or the table is missing or broken.
std::optional<Json> connector_capabilities(const ConnectorConfig& record);

// The file's string "version" ("" when absent); nothing when the file cannot
// be read or parsed, or "version" is not a string.
std::optional<std::string> read_connector_version(const fs::path& toml_path);

}  // namespace pelunox::plugins
