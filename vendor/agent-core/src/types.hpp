#pragma once
// The engine's shared records: a commit as the engine reads it, the extra
// data of a commit to write, a virtual branch's status, and the texts built
// from them (a message with its Change-Id trailer, a worktree branch's
// reference name).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/change_id.hpp"

namespace pelunox::agent_core::types {

struct Commit {
    std::string id;       // lower-case hex
    std::string tree_id;  // lower-case hex
    std::vector<std::string> parent_ids;
    std::string message;  // raw bytes, exactly as stored
    std::string author_name;   // text (U+FFFD for invalid UTF-8)
    std::string author_email;  // text
    std::optional<ChangeId> change_id;
    int64_t timestamp = 0;  // committer time, seconds since the epoch
    bool conflicted = false;
};

// What create_commit_with_headers adds to a commit.
struct Headers {
    std::optional<uint32_t> conflicted;  // present: the commit records a conflict
    std::optional<ChangeId> change_id;
};

struct BranchStatus {
    std::string name;
    std::optional<std::string> base;
    uint64_t commits_ahead = 0;
    bool is_virtual = true;
};

// The message with the trailer "Change-Id: <id>" added: as the first line of
// a closing trailer paragraph when there is one, else at the end after a
// blank line. The result ends with at most one line feed.
std::string build_commit_message(std::string_view message, const ChangeId& change_id);

// "refs/agent/worktrees/<id>/branches/<branch>", unchecked.
std::string worktree_branch_ref(std::string_view id, std::string_view branch);

}  // namespace pelunox::agent_core::types
