#pragma once
// The debug store of a workspace: one folder of the data directory per
// workspace ("debug/" + the first 16 hex digits of the SHA-256 of the
// workspace path) holding the baseline, the workspace snapshot, the test
// results and the episode log of debug-mode turns.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::debug {

// The current UTC time as RFC 3339 ("2026-01-31T12:00:00Z").
std::string now_rfc3339();

class DebugStore {
public:
    // The store of the workspace; nothing is created on disk yet.
    static DebugStore for_workspace(const std::filesystem::path& data_dir, const std::filesystem::path& workspace);
    explicit DebugStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file(std::string_view name) const { return dir_ / std::string(name); }

    // Creates the folder and appends the record as one JSON line (written
    // with one append, so concurrent writers never interleave a line).
    Result<void> append_jsonl(std::string_view name, const Json& record) const;
    // Writes the value to a temporary file in the folder and renames it over
    // the target.
    Result<void> write_json(std::string_view name, const Json& value) const;
    // The parsed file; nothing when it is missing, unreadable or not JSON.
    std::optional<Json> read_json(std::string_view name) const;

private:
    std::filesystem::path dir_;
};

}  // namespace pelunox::debug
