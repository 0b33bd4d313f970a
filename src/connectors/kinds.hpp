#pragma once
// Connector kinds: one folder per kind under config/ai/connectors of the
// data directory, each holding a connector.toml with the kind's name,
// version, kind, runtime and description. The reader is shared with the
// plugin manager (which reads the connectors inside plugin folders), so the
// record and its reader live there; this header gives them their place in
// the connector framework and adds the seeding of the five built-in kinds.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "plugins/connectors.hpp"

namespace pelunox::connectors {

namespace fs = std::filesystem;

using ConnectorConfig = plugins::ConnectorConfig;

// "native": the runtime of a kind whose file names none (a Telegram bot).
std::string_view default_runtime();

// <data dir>/config/ai/connectors
fs::path connectors_dir(const fs::path& data_dir);

// One connector.toml read as a kind, `dir` set to its folder; nothing when
// the file is missing, not UTF-8, not TOML, has no string `name`, or holds a
// known key whose value is not a string.
std::optional<ConnectorConfig> load_connector_config(const fs::path& toml_path);

// Writes each built-in kind's connector.toml whose file does not exist yet
// (pelunox-bridge-entry, generic-webhook, secretary-webapp, webapp-network,
// telegram-api).
// An existing file is never touched; failures are ignored.
void seed_connector_folders(const fs::path& data_dir);

// {"name", "version", "kind", "runtime", "description"}, in that order.
Json connector_config_json(const ConnectorConfig& config);

}  // namespace pelunox::connectors
