#pragma once
// The files a script host reads and writes around its scripts: the plugin's
// library scripts, the paths of state files, and the host's log lines.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pelunox::script_host {

// The longest script file the host evaluates, in bytes.
inline constexpr size_t kMaxScriptBytes = 524288;

// (file name, source) pairs in the order they are evaluated.
using ScriptList = std::vector<std::pair<std::string, std::string>>;

// The "*.js" files directly in folder/sub_folder, sorted by file name (byte
// order); an empty list when that folder does not exist. Errors: "read
// {path}: {error}" and "script too large: {path}".
Result<ScriptList> load_scripts(const std::filesystem::path& folder, std::string_view sub_folder);

// A whole file as UTF-8 text, or "{error}" for a missing file, a folder or
// text that is not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Whether `key` names a state file: not empty, only ASCII letters, digits,
// "-", "." and "_".
bool valid_state_key(std::string_view key);

// base/"data"/key for a valid key, else nothing.
std::optional<std::filesystem::path> state_path(const std::filesystem::path& base, std::string_view key);

// Writes `line` and a line feed to standard output and appends them to
// `log_file` (created when missing); a failing file write is ignored.
void log_line(const std::filesystem::path& log_file, std::string_view line);

}  // namespace pelunox::script_host
