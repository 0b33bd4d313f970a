#pragma once
// The connector kinds a plugin declares: one "connector.toml" per sub-folder
// of its "connectors" folder. The plugin manager reads the name, the version
// and the folder, and hands the capabilities table on unchanged (as JSON) to
// the connector framework.

#include <filesystem>
#include <optional>
#include <string>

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

// The declaration in the file, with `dir` set to the file's folder; nothing
// when the file cannot be read, is not TOML or has no string "name".
std::optional<ConnectorConfig> load_connector_config(const fs::path& toml_path);

// The "capabilities" table of the record's "connector.toml" as JSON
// ({"inputs", "interfaces", "outputs"} as the connector framework reads
// them); nothing when the file or the table is missing or broken.
std::optional<Json> connector_capabilities(const ConnectorConfig& record);

// The file's string "version" ("" when absent); nothing when the file cannot
// be read or parsed, or "version" is not a string.
std::optional<std::string> read_connector_version(const fs::path& toml_path);

}  // namespace pelunox::plugins
