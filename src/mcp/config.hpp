#pragma once
// The configuration folder of MCP servers: one TOML file per server read
// into McpServerConfig, environment references (${NAME}, ${NAME:-default})
// expanded just before a connection, and the sanitising that turns server
// and tool names into parts of the tool names offered to a model.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/types.hpp"

namespace pelunox::mcp {

// Every "*.toml" file of the folder not ending ".disabled", in file-name
// order. Unreadable or malformed files are reported on standard error and
// left out; a missing folder gives no configuration.
std::vector<McpServerConfig> load_server_configs(const std::filesystem::path& directory);

// One configuration file of the folder as the loader sees it: its path and
// what it holds, or why it could not be read.
struct McpConfigFile {
    std::filesystem::path path;
    Result<McpServerConfig> config;
};
// The files load_server_configs reads, in the same order, failures kept.
std::vector<McpConfigFile> list_server_config_files(const std::filesystem::path& directory);

// The configuration as the TOML text of its file (keys with their default
// value left out). Env values and the OAuth client secret are written in
// protected form (protect.hpp), as provider keys are; a value that is only
// a "${NAME}" reference stays as written. Reading opens them again, and a
// hand-written value in the clear is read as it stands.
Result<std::string> server_config_toml(const McpServerConfig& config);

// One file's text read as a configuration; `stem` names an unnamed server.
Result<McpServerConfig> parse_server_config(std::string_view text, const std::string& source,
                                            const std::string& stem);

// Replaces ${NAME} and ${NAME:-default} by the variable's value (or the
// default when it is unset); an unset variable without default stays as
// written, an unclosed reference ends the expansion, inserted text is never
// scanned again.
std::string expand_env_vars(std::string_view text);

// A copy with command, url, every argument and every env value expanded.
McpServerConfig expand_server_config(const McpServerConfig& config);

// ASCII letters, digits and "_" stay; every other character (a whole UTF-8
// sequence, or one stray byte) becomes one "_". The empty name gives "_".
std::string sanitize_name(std::string_view name);

}  // namespace pelunox::mcp
