#pragma once
// Reading trees and blobs, the changes between two trees, the unified diff
// of two versions of a file, a file's content at a revision, and the commit
// listing of a history view.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/object_id.hpp"
#include "agent-core/src/tree_change.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::diff {

struct FlatEntry {
    ObjectId id;
    uint32_t mode = 0;  // as stored in the tree
    friend bool operator==(const FlatEntry&, const FlatEntry&) = default;
};

// Every entry of a tree and its sub-trees except the sub-trees themselves,
// by path ("dir/file", as bytes) in byte order.
using FlatTree = std::map<std::string, FlatEntry>;

struct CommitSummary {
    std::string id;        // full hex id
    std::string short_id;  // its first 7 characters
    std::string subject;   // first line of the message, as text
    int64_t time = 0;      // committer time, seconds since the epoch
};

Result<FlatTree> flat_tree(const AgentRepo& repo, const ObjectId& tree);

Result<std::string> read_blob_bytes(const AgentRepo& repo, const ObjectId& id);

// The blob at exactly `path` (no normalisation) in the tree.
Result<std::string> read_blob_from_tree(const AgentRepo& repo, const ObjectId& tree, std::string_view path);

// The file at `path` in the commit `revision` names ("" or "HEAD": the
// default branch when it has a head); empty bytes when the commit has no
// such file.
Result<std::string> file_content_at_commit(const AgentRepo& repo, std::string_view revision, std::string_view path);
// file_content_at_commit for each of the paths, the revision resolved and
// its tree opened once for all of them.
Result<std::vector<std::string>> files_at_commit(const AgentRepo& repo, std::string_view revision,
                                                 const std::vector<std::string>& paths);
// The tree mode of each path at the revision (100644, 100755, 120000, ...),
// 0 where it holds none.
Result<std::vector<uint32_t>> modes_at_commit(const AgentRepo& repo, std::string_view revision,
                                              const std::vector<std::string>& paths);

// Additions, deletions and modifications (never renames) from `old_tree`
// to `new_tree`, sorted by path bytes.
Result<std::vector<types::TreeChange>> changes_between_trees(const AgentRepo& repo, const ObjectId& old_tree,
                                                             const ObjectId& new_tree);

// "diff --git a/<old> b/<new>", "--- a/<old>", "+++ b/<new>" and the unified
// hunks; the empty text when nothing changed.
Result<std::string> unified_diff_between_buffers(std::string_view old_bytes, std::string_view new_bytes,
                                                 std::string_view old_path, std::string_view new_path,
                                                 uint32_t context);

// Up to `limit` commits of the virtual branches, HEAD and the local
// branches, in the order of the commit graph's segments; with a path, only
// the commits whose diff against their first parent touches that file, or
// a file in that folder.
Result<std::vector<CommitSummary>> list_commits(const AgentRepo& repo, const std::optional<std::string>& path,
                                                size_t limit);

}  // namespace pelunox::agent_core::diff
