/*
 * Replays commits by three-way tree merges: as a rule the old parents' tree is the base, the new
 * parents' tree is our side and the commit's own tree is their side. stack_branch finds where a
 * branch left its target, replays the commits after that point one at a time through cherry_pick,
 * and moves the branch reference once the last has succeeded. rebase_dependents runs stack_branch
 * for each branch stacked directly on the given one. Commits are written before the reference
 * moves, so an error in a replay leaves that branch where it was.
 */
#include "agent-core/src/rebase.hpp"

#include <unordered_set>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/conflict.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::rebase {

namespace {

Result<ObjectId> parse_id(std::string_view hex)
{
    auto id = ObjectId::parse(hex);
    if (!id)
        return fail("invalid object id: " + std::string(hex));
    return *id;
}

// The commits reachable from `tip` and not from `base`, each after its
// parents; among the parents of one commit, the last parent's history first.
Result<std::vector<ObjectId>> commits_between(const AgentRepo& repo, const ObjectId& base, const ObjectId& tip)
{
    // Walks the whole ancestry of base first, so that a commit reached from the tip by another
    // path is still left out. The insert result doubles as the visited check.
    std::unordered_set<ObjectId> excluded;
    std::vector<ObjectId> pending{base};
    while (!pending.empty()) {
        ObjectId id = pending.back();
        pending.pop_back();
        if (!excluded.insert(id).second)
            continue;
        for (const ObjectId& p : TRY(merge::commit_parents(repo, id)))
            pending.push_back(p);
    }
    std::unordered_set<ObjectId> emitted;
    std::vector<ObjectId> result;
    // Depth-first walk without recursion: a commit is pushed back as expanded below its parents,
    // so it comes out after they have. For a merge M with parents A and B the stack holds M, A, B;
    // B's history is emitted first, then A's, then M.
    std::vector<std::pair<ObjectId, bool>> stack{{tip, false}};
    while (!stack.empty()) {
        auto [id, expanded] = stack.back();
        stack.pop_back();
        if (excluded.contains(id))
            continue;
        if (expanded) {
            if (emitted.insert(id).second)
                result.push_back(id);
            continue;
        }
        if (emitted.contains(id))
            continue;
        stack.emplace_back(id, true);
        for (const ObjectId& p : TRY(merge::commit_parents(repo, id)))
            if (!excluded.contains(p) && !emitted.contains(p))
                stack.emplace_back(p, false);
    }
    return result;
}

// The tree of a commit, or the empty tree for none.
Result<ObjectId> tree_or_empty(const AgentRepo& repo, const std::optional<ObjectId>& commit)
{
    if (!commit)
        return repo.empty_tree();
    return repo.commit_tree_id(*commit);
}

struct ConflictSides {
    ObjectId base, theirs;
};

// The base and their side kept in a conflicted commit's tree; nothing when
// the tree does not have that layout.
std::optional<ConflictSides> conflict_sides(const AgentRepo& repo, const ObjectId& tree_id)
{
    auto tree = lookup_tree(repo.raw(), tree_id);
    if (!tree)
        return std::nullopt;
    // An entry counts only when it is itself a tree; a file of that name is treated as a missing
    // side.
    auto subtree = [&](const char* name) -> std::optional<ObjectId> {
        const git_tree_entry* e = git2().tree_entry_byname(tree->get(), name);
        if (!e || git2().tree_entry_type(e) != GIT_OBJECT_TREE)
            return std::nullopt;
        return from_git_oid(git2().tree_entry_id(e));
    };
    auto base = subtree(".conflict-base-0"), theirs = subtree(".conflict-side-1");
    if (!base || !theirs)
        return std::nullopt;
    return ConflictSides{*base, *theirs};
}

}  // namespace

Result<std::optional<ObjectId>> merged_tree_from_commits(const AgentRepo& repo, std::span<const ObjectId> commits)
{
    if (commits.empty())
        return std::optional<ObjectId>();
    ObjectId merged = TRY(repo.commit_tree_id(commits.front()));
    for (const ObjectId& c : commits.subspan(1)) {
        // Commits without a shared ancestor merge over the empty tree, which makes everything in
        // both trees an addition.
        auto base = TRY(repo.merge_base(commits.front(), c));
        ObjectId base_tree = TRY(tree_or_empty(repo, base));
        ObjectId theirs = TRY(repo.commit_tree_id(c));
        TreeMergeOutcome outcome = TRY(repo.merge_trees(base_tree, merged, theirs, true));
        if (outcome.has_conflicts())
            return fail("failed to merge parent trees");
        merged = TRY(outcome.write_tree(repo));
    }
    return std::optional<ObjectId>(merged);
}

Result<CherryPickOutcome> cherry_pick(const AgentRepo& repo, const ObjectId& commit,
                                      std::span<const ObjectId> new_parents, bool force)
{
    types::Commit record = TRY(repo.read_commit(commit.hex()));
    std::vector<ObjectId> parents;
    for (const std::string& p : record.parent_ids)
        if (auto id = ObjectId::parse(p))
            parents.push_back(*id);
    // The four-iterator std::equal also compares lengths, so an added or dropped parent counts as
    // a change, as does a different parent order.
    if (!force && std::equal(parents.begin(), parents.end(), new_parents.begin(), new_parents.end()))
        return CherryPickOutcome{CherryPickOutcome::Kind::Unchanged, commit};

    ObjectId base, theirs = TRY(parse_id(record.tree_id));
    if (!record.conflicted) {
        // A root commit has no parents and gets the empty tree as base, so its whole content is
        // replayed as additions.
        base = TRY(merged_tree_from_commits(repo, parents)).value_or(repo.empty_tree());
    } else if (auto sides = conflict_sides(repo, theirs)) {
        // Replay the change the conflicted commit stands for (its base and
        // its own side), never the layout folders themselves.
        base = sides->base;
        theirs = sides->theirs;
    } else {
        base = TRY(tree_or_empty(repo, parents.empty() ? std::nullopt : std::optional<ObjectId>(parents.front())));
    }
    ObjectId ours = TRY(merged_tree_from_commits(repo, new_parents)).value_or(repo.empty_tree());
    TreeMergeOutcome outcome = TRY_CTX(repo.merge_trees(base, ours, theirs, false), "failed to cherry-pick " + commit.hex());
    ObjectId merged = TRY(outcome.write_tree(repo));

    if (!outcome.has_conflicts()) {
        ObjectId picked = TRY(commit_from_unconflicted_tree(repo, new_parents, record, merged));
        return CherryPickOutcome{CherryPickOutcome::Kind::Picked, picked};
    }
    std::vector<std::string> paths;
    for (const MergeConflict& c : outcome.conflicts())
        paths.push_back(c.path);
    ObjectId tree = TRY(commit::write_conflicted_commit(repo, merged, ours, theirs, base, paths));
    auto [author, committer] = commit::signatures(repo);
    std::string message = conflict::add_conflict_markers(record.message);
    ObjectId id = TRY(repo.write_commit(tree, new_parents, message, author, committer));
    return CherryPickOutcome{CherryPickOutcome::Kind::Conflicted, id};
}

Result<ObjectId> commit_from_unconflicted_tree(const AgentRepo& repo, std::span<const ObjectId> new_parents,
                                               const types::Commit& record, const ObjectId& tree)
{
    // A conflicted commit that now replays cleanly loses its markers here; a kept change id ties
    // the new commit to the old one.
    std::string message = conflict::strip_conflict_markers(record.message);
    types::Headers headers{std::nullopt, record.change_id ? *record.change_id : ChangeId::generate()};
    std::string hex = TRY(commit::create_commit_with_headers(repo, tree, new_parents, message, headers));
    return parse_id(hex);
}

Result<StackOutcome> stack_branch(const AgentRepo& repo, std::string_view branch, std::string_view onto)
{
    std::string name(branch), onto_name(onto);
    auto head = branch::resolve_branch_head(repo, name);
    if (!head)
        return fail("branch '" + name + "' not found");
    auto onto_head = branch::resolve_branch_head(repo, onto_name);
    if (!onto_head)
        return fail("base branch '" + onto_name + "' not found");
    StackOutcome out{{}, name, head->hex()};
    if (*head == *onto_head)
        return out;
    auto base = TRY(merge::find_merge_base(repo, *head, *onto_head));
    if (!base)
        return fail("branches '" + name + "' and '" + onto_name + "' have no shared history");
    if (*base == *onto_head)
        return out;

    ObjectId current = *onto_head;
    // When the branch head is itself the base, as in a linear history that the target has moved
    // past, no commit is replayed and the reference moves straight to the target's head.
    for (const ObjectId& c : TRY(commits_between(repo, *base, *head))) {
        TRY(repo.read_commit(c.hex()));
        // Each replay gets the previous result as its one parent, so from base B with commits C1
        // and C2 and target T the result is T, C1', C2'. A merge commit among them also comes out
        // with a single parent.
        std::vector<ObjectId> parents{current};
        CherryPickOutcome picked = TRY_CTX(cherry_pick(repo, c, parents, false), "failed to cherry-pick commit " + c.hex());
        // Failing here skips set_reference, so the branch keeps its old head even though earlier
        // replays were already written.
        if (picked.kind == CherryPickOutcome::Kind::Conflicted)
            return fail("cherry-pick of " + c.hex() + " conflicted");
        out.rebased.emplace_back(c.hex(), picked.id.hex());
        current = picked.id;
    }
    TRY(commit::set_reference(repo, "refs/agent/branches/" + name, current));
    out.new_head = current.hex();
    return out;
}

Result<std::vector<DependentRebase>> rebase_dependents(const AgentRepo& repo, std::string_view branch)
{
    std::vector<std::string> dependents;
    // Names are collected before any branch is moved, so the listing and the stacked_on lookups
    // see the state before the restack.
    for (const auto& [name, tip] : TRY(merge::list_agent_branches(repo))) {
        auto base = branch::stacked_on(repo, name);
        if (base && *base && **base == branch)
            dependents.push_back(name);
    }
    std::vector<DependentRebase> out;
    for (const std::string& name : dependents) {
        // Read before stack_branch moves the reference; afterwards the name no longer leads to the
        // old head.
        auto old_head = branch::resolve_branch_head(repo, name);
        StackOutcome moved = TRY(stack_branch(repo, name, branch));
        out.push_back({name, old_head ? old_head->hex() : std::string(), moved.new_head});
    }
    return out;
}

}  // namespace pelunox::agent_core::rebase
