#pragma once
// The debug store of a workspace: one folder of the data directory per
// workspace ("debug/" + the first 16 hex digits of the SHA-256 of the
// workspace path as given) holding the oracle bandit, the issue report, the
// result log, the fix baseline, the episode log and the workspace snapshot.
//
// Opening a store creates nothing; writers create the folder on demand.
// Whole documents are replaced by a rename, so a reader sees the old or the
// new document; JSON-lines files take one append per record, so concurrent
// writers never interleave a line.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::debug {

class DebugStore {
public:
    static DebugStore for_workspace(const std::filesystem::path& data_dir, const std::filesystem::path& workspace);
    explicit DebugStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }
    Result<void> ensure() const;

    std::filesystem::path bandit_path() const { return dir_ / "bandit.json"; }
    std::filesystem::path issues_path() const { return dir_ / "issues.json"; }
    std::filesystem::path results_path() const { return dir_ / "results.jsonl"; }
    std::filesystem::path baseline_path() const { return dir_ / "baseline.json"; }
    std::filesystem::path episodes_path() const { return dir_ / "episodes.jsonl"; }
    std::filesystem::path snapshot_path() const { return dir_ / "snapshot.json"; }
    std::filesystem::path snapshot_dir() const { return dir_ / "snapshot"; }

    // Compact JSON to ".tmp-<name>-<id>" in the store folder, flushed, then
    // renamed over the target. On a failure the target is unchanged.
    Result<void> write_json(const std::filesystem::path& target, const Json& record) const;
    // The record's compact JSON and a line feed, in one append.
    Result<void> append_jsonl(const std::filesystem::path& target, const Json& record) const;
    // The values of the last `max_lines` lines, newest first; lines that do
    // not parse are dropped but count. Missing or non-UTF-8 files give none.
    std::vector<Json> read_jsonl_tail(const std::filesystem::path& path, size_t max_lines) const;
    // The parsed document; nothing when it is missing, unreadable or not JSON.
    std::optional<Json> read_json(const std::filesystem::path& path) const;

private:
    std::filesystem::path dir_;
};

}  // namespace pelunox::debug
