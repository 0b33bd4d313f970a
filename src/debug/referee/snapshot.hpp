#pragma once
// Workspace snapshots: the relative path and the whole text of every
// ordinary source file, leaving out build output, tool folders, hidden
// files, non-text files and very large files; change detection against a
// snapshot; and restoring one.
//
// Files the snapshot leaves out for their content (not UTF-8, over 2 MiB,
// past the 20,000-file cap) are remembered by size and modification time,
// so change detection reports them only when they did change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::debug::referee {

inline constexpr uint64_t kMaxSnapshotFileBytes = 2'097'152;
inline constexpr size_t kMaxSnapshotFiles = 20'000;

struct FileSnapshot {
    std::string path;  // relative to the workspace root
    std::string content;
    bool operator==(const FileSnapshot&) const = default;
};

// A file whose text the snapshot does not hold.
struct SkippedFile {
    std::string path;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const SkippedFile&) const = default;
};

struct WorkspaceSnapshot {
    std::string captured_at;
    std::vector<FileSnapshot> files;
    bool truncated = false;
    std::vector<SkippedFile> skipped;

    Json to_json() const;
    // "captured_at", "files" and "truncated" are required; "skipped" may be
    // absent (a snapshot written before it existed).
    static Result<WorkspaceSnapshot> from_json(const Json& value);
};

bool is_excluded(std::string_view relative);
std::string hash_bytes(std::string_view bytes);

WorkspaceSnapshot snapshot_workspace(const std::filesystem::path& root);
// Paths the workspace changed since the snapshot (edited, deleted, added),
// sorted byte-wise, each once.
std::vector<std::string> changed_files(const std::filesystem::path& root, const WorkspaceSnapshot& snapshot);
// Writes every snapshot file back; files not in the snapshot stay. A stored
// path that is absolute or holds ".." is refused before anything is written.
Result<uint64_t> restore_snapshot(const std::filesystem::path& root, const WorkspaceSnapshot& snapshot);

}  // namespace pelunox::debug::referee
