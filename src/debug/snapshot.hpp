#pragma once
// The workspace snapshot of a debug episode: the text files of the project
// as they were when the baseline was captured, and putting them back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::debug {

struct FileSnapshot {
    // Relative to the workspace, with "/" separators.
    std::string path;
    std::string content;
    bool operator==(const FileSnapshot&) const = default;
};

struct WorkspaceSnapshot {
    std::string captured_at;
    std::vector<FileSnapshot> files;
    // The size cap stopped the capture.
    bool truncated = false;
    bool operator==(const WorkspaceSnapshot&) const = default;
};

void to_json(Json& j, const WorkspaceSnapshot& s);
// Nothing when the value is not a snapshot.
std::optional<WorkspaceSnapshot> snapshot_from_json(const Json& j);

// Total bytes of file content a snapshot keeps, and the largest file.
inline constexpr uint64_t kSnapshotCapBytes = 32u << 20;
inline constexpr uint64_t kSnapshotFileCapBytes = 2u << 20;

// The text files under the workspace in path order, skipping version-control,
// build, dependency, cache and tool folders, binary files (a NUL byte in the
// first 8 KiB) and files above the file cap. Stops at the total cap with
// `truncated` set.
WorkspaceSnapshot snapshot_workspace(const std::filesystem::path& root);

// Whether a snapshot path names a place inside the workspace: relative, not
// empty, no ".." component, and (after following the links of its existing
// folders) still under the root.
bool path_inside(const std::filesystem::path& root, const std::string& relative);

// Writes every file of the snapshot back under the root, creating folders,
// and returns how many were written. Never deletes a file. A path that would
// land outside the workspace is refused before anything is written.
Result<uint64_t> restore_snapshot(const std::filesystem::path& root, const WorkspaceSnapshot& snapshot);

}  // namespace pelunox::debug
