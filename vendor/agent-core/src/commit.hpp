#pragma once
// Writing and reading the engine's commits: signatures, the commit record,
// references set and deleted in one transaction each, revision texts resolved
// to ids, commits on virtual branches with their Change-Id trailer, and the
// tree of a conflicted commit.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/src/ext.hpp"
#include "agent-core/src/object_id.hpp"
#include "agent-core/src/types.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::commit {

// Author and committer for a new commit: the repository's configured
// identity, else "Agent Git" with a placeholder address; the committer
// defaults to a copy of the author.
std::pair<Signature, Signature> signatures(const AgentRepo& repo);

// The commit with that hex id as the engine's record.
Result<types::Commit> read_commit(const AgentRepo& repo, std::string_view hex);

// Creates or overwrites `name` as a direct reference to `id`, logged as
// "update: update reference". A name under "refs/worktree/" belongs to the
// working folder's own git folder, as git keeps it (each linked worktree
// has its own), and is written there as a loose reference.
Result<void> set_reference(const AgentRepo& repo, std::string_view name, const ObjectId& id);
// Deletes the reference and its log; a missing reference is fine.
Result<void> delete_reference(const AgentRepo& repo, std::string_view name);
// What a direct reference names, read where git reads it (a per-worktree
// one from the working folder's own git folder); nothing when it is
// missing, symbolic or unreadable.
std::optional<ObjectId> direct_reference(const AgentRepo& repo, std::string_view name);

// A full id, a reference name, a virtual branch name or a revision
// expression, as lower-case hex. The object's kind is not checked.
Result<std::string> resolve_commit_id(const AgentRepo& repo, std::string_view text);

// Commits the tree with the parent (none: a root commit) and records it as
// the new head of the reference; adds a Change-Id trailer when the message
// has none. Answers the new commit's hex id.
Result<std::string> create_commit_on_ref(const AgentRepo& repo, std::string_view ref,
                                         const std::optional<ObjectId>& parent, const ObjectId& tree,
                                         std::string_view message);

// Commits the tree on "refs/agent/branches/<branch>", on top of that branch,
// else "refs/heads/<branch>", else HEAD; adds a Change-Id trailer when the
// message has none. Answers the new commit's hex id.
Result<std::string> create_commit_on_branch(const AgentRepo& repo, std::string_view branch, const ObjectId& tree,
                                            std::string_view message);

// Writes a commit with the given change id (replacing any in the message) and
// conflict marking; moves no reference. Answers the new commit's hex id.
Result<std::string> create_commit_with_headers(const AgentRepo& repo, const ObjectId& tree,
                                               std::span<const ObjectId> parents, std::string_view message,
                                               const types::Headers& headers);

// The tree of a conflicted commit: the automatic resolution, both sides and
// the base under their reserved names, and one blob per conflicted path
// below ".conflict-files". Answers the tree's id; writes no commit.
Result<ObjectId> write_conflicted_commit(const AgentRepo& repo, const ObjectId& auto_resolution,
                                         const ObjectId& ours, const ObjectId& theirs, const ObjectId& base,
                                         std::span<const std::string> paths);

}  // namespace pelunox::agent_core::commit
