/*
 * Lists the agent's branches, finds common ancestors, and merges several stacks onto a target
 * commit to form one workspace commit. create_workspace_commit drives the rest: it gets a shared
 * base tree from lowest_merge_base_tree, which folds find_merge_base over the commits, which in
 * turn reads history through commit_parents. It then merges the stacks one after another, each
 * into the result of those before it. Errors from the repository end the work and go back to the
 * caller.
 */
#include "agent-core/src/merge.hpp"

#include <algorithm>
#include <unordered_set>

#include "agent-core/src/commit.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/message.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::merge {

Result<std::vector<std::pair<std::string, ObjectId>>> list_agent_branches(const AgentRepo& repo)
{
    static constexpr std::string_view prefix = "refs/agent/branches";
    static constexpr std::string_view folder = "refs/agent/branches/";
    git_reference_iterator* raw_it = nullptr;
    if (git2().reference_iterator_glob_new(&raw_it, repo.raw(), "refs/agent/branches*") != 0)
        return fail(Error(git_error_text()).with_context("failed to list references"));
    // Owned from here on, so each return below frees the iterator.
    ReferenceIteratorPtr it(raw_it);
    std::vector<std::pair<std::string, ObjectId>> named;  // full name, tip
    while (true) {
        git_reference* ref = nullptr;
        int rc = git2().reference_next(&ref, it.get());
        // The normal end of the iteration, to be told apart from a real error before the general
        // check.
        if (rc == GIT_ITEROVER)
            break;
        if (rc != 0)
            return fail(Error(git_error_text()).with_context("failed to read reference"));
        ReferencePtr owned(ref);
        // This view points into the reference, which is freed at the end of each round, so the
        // name is copied when it is kept.
        std::string_view full = git2().reference_name(ref);
        const git_oid* target = git2().reference_target(ref);
        // A symbolic reference has no direct target and is left out.
        if (!target || !full.starts_with(prefix))
            continue;
        named.emplace_back(std::string(full), from_git_oid(target));
    }
    // Loose and packed references come back in two runs: one order for all.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [full, tip] : named) {
        // "refs/agent/branches/x" becomes "x", while a match outside the folder, such as
        // "refs/agent/branches-x", keeps its full name. The view points into the string that is
        // replaced at the end of the round.
        std::string_view name = full;
        if (name.size() >= folder.size() && name.starts_with(folder))
            name.remove_prefix(folder.size());
        full = lossy_text(name);
    }
    return named;
}

Result<std::vector<ObjectId>> commit_parents(const AgentRepo& repo, const ObjectId& id)
{
    git_oid oid = to_git_oid(id);
    git_object* obj = nullptr;
    // Looked up as any type, so that an id of a tree or blob gets the clear message below rather
    // than a lookup error. The type check is also what makes the later cast to git_commit valid.
    if (git2().object_lookup(&obj, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
        return fail(Error(git_error_text()));
    ObjectPtr owned(obj);
    if (git2().object_type(obj) != GIT_OBJECT_COMMIT)
        return fail("object " + id.hex() + " is not a commit");
    auto* c = reinterpret_cast<git_commit*>(obj);
    std::vector<ObjectId> parents;
    for (unsigned i = 0; i < git2().commit_parentcount(c); ++i)
        parents.push_back(from_git_oid(git2().commit_parent_id(c, i)));
    return parents;
}

Result<std::vector<ObjectId>> commit_parents_public(const AgentRepo& repo, const ObjectId& id)
{
    return commit_parents(repo, id);
}

// Collects a and all its ancestors, then walks back from b until it meets one of them. If a has
// parent r and b has parent r, the set holds a, r and whatever precedes r; b is not in it, so r is
// visited next and returned.
Result<std::optional<ObjectId>> find_merge_base(const AgentRepo& repo, const ObjectId& a, const ObjectId& b)
{
    if (a == b)
        return std::optional<ObjectId>(a);
    std::unordered_set<ObjectId> from_a;
    std::vector<ObjectId> stack{a};
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        // Merges make a commit reachable by several paths; the set keeps each from being expanded
        // twice.
        if (!from_a.insert(id).second)
            continue;
        for (const ObjectId& p : TRY(commit_parents(repo, id)))
            stack.push_back(p);
    }
    if (from_a.contains(b))
        return std::optional<ObjectId>(b);
    std::unordered_set<ObjectId> seen;
    stack = {b};
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        if (from_a.contains(id))
            return std::optional<ObjectId>(id);
        if (!seen.insert(id).second)
            continue;
        for (const ObjectId& p : TRY(commit_parents(repo, id)))
            stack.push_back(p);
    }
    // Unrelated histories are a success without a value, not an error.
    return std::optional<ObjectId>();
}

Result<ObjectId> lowest_merge_base_tree(const AgentRepo& repo, std::span<const ObjectId> commits)
{
    if (commits.empty())
        return repo.head_tree_id_or_empty();
    ObjectId base = commits.front();
    // A commit that shares no history with the base so far leaves the base as it is.
    for (const ObjectId& c : commits.subspan(1))
        if (auto m = TRY(find_merge_base(repo, base, c)))
            base = *m;
    return repo.commit_tree_id(base);
}

Result<Outcome> create_workspace_commit(const AgentRepo& repo, const ObjectId& target, std::span<const Stack> stacks)
{
    std::vector<ObjectId> tips;
    for (const Stack& s : stacks)
        tips.push_back(s.tip);
    std::vector<ObjectId> for_base = tips;
    for_base.push_back(target);
    ObjectId base_tree = TRY(lowest_merge_base_tree(repo, for_base));
    ObjectId current = TRY(repo.commit_tree_id(target));
    Outcome out;
    for (const Stack& stack : stacks) {
        ObjectId tree = TRY(repo.commit_tree_id(stack.tip));
        // The stack adds nothing to the tree built so far, so it counts as merged without a merge.
        if (tree == current) {
            out.merged.push_back(stack);
            continue;
        }
        std::string name = lossy_text(stack.name.value_or(""));
        TreeMergeOutcome merged = TRY_CTX(repo.merge_trees(base_tree, current, tree, false), "failed to merge branch " + name);
        // The result carries over even when there were conflicts, so the next stack merges into
        // it.
        current = TRY(merged.write_tree(repo));
        if (merged.has_conflicts())
            out.conflicting.push_back({stack.name ? std::optional<std::string>(name) : std::nullopt, stack.tip});
        else
            out.merged.push_back(stack);
    }
    auto [author, committer] = commit::signatures(repo);
    // The target comes first, then every stack tip in the given order, conflicting ones included.
    // Without stacks the commit has the target's tree and the target as its one parent.
    std::vector<ObjectId> parents{target};
    parents.insert(parents.end(), tips.begin(), tips.end());
    out.workspace_commit = TRY(repo.write_commit(current, parents, workspace_message, author, committer));
    return out;
}

}  // namespace pelunox::agent_core::merge
