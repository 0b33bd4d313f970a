#pragma once
// RepositoryExt: what the engine asks of a repository to write blobs and
// commits, find merge bases, merge trees and read a commit's tree, with the
// signatures and tree-merge outcomes these operations exchange.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

struct git_index;

namespace pelunox::agent_core {

class AgentRepo;

// An author or committer in git's actor format.
struct Signature {
    std::string name;   // bytes
    std::string email;  // bytes
    int64_t time = 0;   // seconds since the Unix epoch
    int32_t offset_seconds = 0;  // UTC offset
};

// How the sides of one conflicted path of a tree merge stood.
enum class ConflictKind {
    BothModified,   // base, ours and theirs all present (content or mode)
    BothAdded,      // no base; ours and theirs differ
    DeletedByUs,    // base and theirs; ours removed it
    DeletedByThem,  // base and ours; theirs removed it
    FileAgainstFolder,  // no base; one side has a file where the other has a folder
    Stopped,        // the merge gave up at its first conflict
};

struct MergeConflict {
    std::string path;  // bytes; empty for ConflictKind::Stopped
    ConflictKind kind = ConflictKind::BothModified;
};

// The answer of a three-way tree merge: the merged tree, still to be written,
// and the conflicts met. Conflicted paths are already settled on the "ours"
// side (content merged file by file favouring ours; additions, deletions and
// mode changes as ours has them), so the tree can always be written unless
// the merge stopped at its first conflict.
class TreeMergeOutcome {
public:
    TreeMergeOutcome();
    TreeMergeOutcome(git_index* index, std::vector<MergeConflict> conflicts);
    ~TreeMergeOutcome();
    TreeMergeOutcome(TreeMergeOutcome&& other) noexcept;
    TreeMergeOutcome& operator=(TreeMergeOutcome&& other) noexcept;
    TreeMergeOutcome(const TreeMergeOutcome&) = delete;
    TreeMergeOutcome& operator=(const TreeMergeOutcome&) = delete;

    const std::vector<MergeConflict>& conflicts() const { return conflicts_; }
    bool has_conflicts() const { return !conflicts_.empty(); }

    // Writes the merged tree into the repository's object database.
    Result<ObjectId> write_tree(const AgentRepo& repo) const;

private:
    git_index* index_ = nullptr;
    std::vector<MergeConflict> conflicts_;
};

class RepositoryExt {
public:
    virtual ~RepositoryExt() = default;

    // Stores the bytes as a blob.
    virtual Result<ObjectId> write_blob(std::string_view bytes) const = 0;
    // Stores a commit with exactly these fields; moves no reference.
    virtual Result<ObjectId> write_commit(const ObjectId& tree, std::span<const ObjectId> parents,
                                          std::string_view message, const Signature& author,
                                          const Signature& committer) const = 0;
    // Git's best common ancestor; nothing for unrelated histories.
    virtual Result<std::optional<ObjectId>> merge_base(const ObjectId& a, const ObjectId& b) const = 0;
    // Three-way merge with the labels "base", "ours" and "theirs".
    virtual Result<TreeMergeOutcome> merge_trees(const ObjectId& base, const ObjectId& ours,
                                                 const ObjectId& theirs, bool stop_at_first_conflict) const = 0;
    virtual Result<ObjectId> commit_tree_id(const ObjectId& commit) const = 0;
    // HEAD's tree, or the empty tree when there is none; never fails.
    virtual ObjectId head_tree_id_or_empty() const = 0;
};

}  // namespace pelunox::agent_core
