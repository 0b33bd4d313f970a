#include "subagent/diff_summary.hpp"

#include <type_traits>
#include <variant>

#include "agent-core/src/commit.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/message.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_change.hpp"
#include "agent-core/src/types.hpp"
#include "agent-core/src/worktree.hpp"

namespace pelunox::subagent {

namespace ac = agent_core;

namespace {

char change_letter(const ac::types::TreeStatus& status)
{
    return std::visit(
        [](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ac::types::Addition>)
                return 'A';
            else if constexpr (std::is_same_v<S, ac::types::Deletion>)
                return 'D';
            else if constexpr (std::is_same_v<S, ac::types::Modification>)
                return 'M';
            else
                return 'R';
        },
        status);
}

}  // namespace

Result<std::string> diff_summary(const std::filesystem::path& worktree_path, const std::string& worktree_id,
                                 const std::string& branch)
{
    auto repo = ac::worktree::open_worktree_repo(worktree_path);
    if (!repo)
        return fail(repo.error().message());
    auto head = ac::commit::resolve_commit_id(*repo, ac::types::worktree_branch_ref(worktree_id, branch));
    if (!head)
        return fail("no subagent branch");
    auto commit = repo->read_commit(*head);
    if (!commit)
        return fail("no subagent branch");
    if (commit->parent_ids.empty())
        return fail("no parent");

    ac::ObjectId parent_tree = repo->empty_tree();
    if (auto parent = ac::ObjectId::parse(commit->parent_ids.front()))
        if (auto tree = repo->commit_tree_id(*parent))
            parent_tree = *tree;
    auto branch_tree = ac::ObjectId::parse(commit->tree_id);
    if (!branch_tree)
        return fail("unreadable tree id " + commit->tree_id);
    auto changes = ac::diff::changes_between_trees(*repo, parent_tree, *branch_tree);
    if (!changes)
        return fail(changes.error().message());

    std::string out;
    for (const auto& change : *changes) {
        if (!out.empty())
            out += '\n';
        out += change_letter(change.status);
        out += "  ";
        out += ac::lossy_text(change.path);
    }
    return out.empty() ? std::string("(no file changes)") : out;
}

}  // namespace pelunox::subagent
