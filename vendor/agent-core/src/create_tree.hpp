#pragma once
// Building a tree from a base tree and selections of the working folder:
// whole files (added, changed or deleted), renames, and chosen hunks of a
// file's line diff against its base version. This is what commits only some
// paths, or only some hunks, while the rest stays uncommitted.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent-core/src/hunks.hpp"
#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::tree {

// One selection: the file at `path` ("/"-separated, relative to the working
// folder); for a rename, the path it had in the base; the hunks to take
// (none: the whole file, or its deletion when it is gone).
struct DiffSpec {
    std::string path;
    std::optional<std::string> previous_path;
    std::vector<hunks::HunkHeader> hunk_headers;
    friend bool operator==(const DiffSpec&, const DiffSpec&) = default;
};

enum class RejectionReason {
    NoEffect,  // applying every selection left the base tree as it was
};

struct CreateTreeOutcome {
    std::vector<std::pair<RejectionReason, DiffSpec>> rejected_specs;
    std::optional<ObjectId> new_tree;  // none when nothing changed
};

// A selection while a tree is built: accepted, or rejected with its reason.
struct Rejected {
    RejectionReason reason;
    DiffSpec spec;
};
using SpecEntry = std::variant<DiffSpec, Rejected>;

// Applies the selections to `base`: no specs answer the base itself; specs
// that change nothing are all rejected with NoEffect.
Result<CreateTreeOutcome> create_tree(const AgentRepo& repo, const ObjectId& base, std::vector<DiffSpec> specs);

// Writes the accepted entries over `base`; answers (new tree, base tree).
Result<std::pair<ObjectId, ObjectId>> apply_worktree_changes(const AgentRepo& repo, const ObjectId& base,
                                                             const std::vector<SpecEntry>& entries);

// Turns an accepted entry into a rejection; a rejected one stays as it is.
void into_err_spec(SpecEntry& entry, RejectionReason reason);

// The requested headers that match hunks of the working diff `worktree`
// (exactly, or as the added or removed lines inside one), in request order.
std::vector<hunks::HunkHeader> select_hunks(const std::vector<hunks::HunkHeader>& requested,
                                            const std::vector<hunks::HunkHeader>& worktree);

// The blob at `path` of the tree, found component by component.
Result<std::string> read_path_from_tree(const AgentRepo& repo, const ObjectId& tree, std::string_view path);

}  // namespace pelunox::agent_core::tree
