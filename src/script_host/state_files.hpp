#pragma once
// The small text files scripts keep through the host object: state files in
// the data directory's "data" folder (one per key, shared by all script
// plugins) and configuration files read from its "config" folder.
//
// The "data" folder also holds the system's own records; a key naming one of
// them (or the temporary name it is written through) is refused like a bad
// key, so a script can neither read nor replace them.

#include <filesystem>
#include <string>
#include <string_view>

namespace pelunox::script_host {

// Whether `key` may name a state file: the key rule and none of the
// system's own file names.
bool state_key_allowed(std::string_view key);

// The state file's text; empty for a refused key, a missing or unreadable
// file, a folder or text that is not UTF-8.
std::string read_state(const std::filesystem::path& data_dir, std::string_view key);

// Replaces the state file with `text` through a temporary file of its own in
// the same folder (unique, flushed to disk, then renamed over the target),
// so a reader or a second writer never sees a mixed file. False for a
// refused key or a failed write or rename.
bool write_state(const std::filesystem::path& data_dir, std::string_view key, std::string_view text);

// The text of data_dir/"config"/name; empty for a name that is empty, holds
// "..", or breaks the key rule, and for any read failure.
std::string read_config(const std::filesystem::path& data_dir, std::string_view name);

}  // namespace pelunox::script_host
