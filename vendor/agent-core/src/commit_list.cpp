// diff::list_commits: the commits of a history view (every virtual branch,
// HEAD and the local branches), walked only as far as the list reaches.

#include <unordered_set>

#include <git2.h>

#include "agent-core/src/commit.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/graph.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/message.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::diff {
namespace {

using Tip = std::pair<std::string, ObjectId>;

// Virtual branches, then HEAD, then every local branch pointing directly at
// an object; a commit that is already a tip is not added again.
Result<std::vector<Tip>> history_tips(const AgentRepo& repo)
{
    std::vector<Tip> tips = TRY(merge::list_agent_branches(repo));
    std::unordered_set<ObjectId> seen;
    for (const auto& tip : tips)
        seen.insert(tip.second);
    if (auto head = repo.head_commit_id()) {
        if (auto id = ObjectId::parse(*head); id && seen.insert(*id).second)
            tips.emplace_back("HEAD", *id);
    }
    git_reference_iterator* raw_iter = nullptr;
    if (git2().reference_iterator_new(&raw_iter, repo.raw()) != 0)
        return tips;
    ReferenceIteratorPtr iter(raw_iter);
    git_reference* raw_ref = nullptr;
    while (git2().reference_next(&raw_ref, iter.get()) == 0) {
        ReferencePtr ref(raw_ref);
        std::string_view name = git2().reference_name(ref.get());
        if (!name.starts_with("refs/heads/") || git2().reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
            continue;
        ObjectId id = from_git_oid(git2().reference_target(ref.get()));
        if (seen.insert(id).second)
            tips.emplace_back(std::string(name), id);
    }
    return tips;
}

// Whether the commit's diff against its first parent touches `path`.
Result<bool> touches(const AgentRepo& repo, const ObjectId& id, const std::string& path)
{
    types::Commit commit = TRY(commit::read_commit(repo, id.hex()));
    ObjectId parent_tree = repo.empty_tree();
    if (!commit.parent_ids.empty()) {
        auto parent = ObjectId::parse(commit.parent_ids.front());
        if (!parent)
            return fail("invalid object id " + commit.parent_ids.front());
        parent_tree = TRY(repo.commit_tree_id(*parent));
    }
    auto tree = ObjectId::parse(commit.tree_id);
    if (!tree)
        return fail("invalid object id " + commit.tree_id);
    auto changes = TRY(changes_between_trees(repo, parent_tree, *tree));
    for (const auto& change : changes)
        if (change.path == path)
            return true;
    return false;
}

std::string subject_of(std::string_view message)
{
    std::string text = lossy_text(message);
    size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        text.resize(nl);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

}  // namespace

Result<std::vector<CommitSummary>> list_commits(const AgentRepo& repo, const std::optional<std::string>& path,
                                                size_t limit)
{
    if (limit == 0)
        return fail("the commit limit must be at least 1");
    std::vector<Tip> tips = TRY(history_tips(repo));
    std::vector<CommitSummary> out;
    // Adds the commit unless the path filter drops it; answers whether the
    // list is full. The walk reads no commit past the last one listed.
    auto visit = [&](const ObjectId& id) -> Result<bool> {
        if (path && !TRY(touches(repo, id, *path)))
            return false;
        types::Commit commit = TRY(commit::read_commit(repo, id.hex()));
        out.push_back({commit.id, commit.id.substr(0, 7), subject_of(commit.message), commit.timestamp});
        return out.size() == limit;
    };
    TRY(graph::walk_in_log_order(repo, tips, visit));
    return out;
}

}  // namespace pelunox::agent_core::diff
