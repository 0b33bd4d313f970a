/*
 * Carries out the steps of a subagent's work on a repository: making its worktree, committing in
 * it, summarising the commit, merging the branch back, and discarding both. No state is kept
 * between calls, so the steps find one another's work through the request's folder, id and branch,
 * which must stay the same from step to step. Create, merge and discard first find the repository,
 * then hold its git folder, then take a lock, and only then change anything. Commit and summary
 * open the worktree's own folder instead. Failures travel as Result values and become the error
 * text of the answer.
 */
#include "git_internal/subagent_work.hpp"

#include <optional>
#include <type_traits>
#include <variant>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/message.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/tree_change.hpp"
#include "agent-core/src/types.hpp"
#include "agent-core/src/workspace.hpp"
#include "agent-core/src/worktree.hpp"

namespace pelunox::git_internal {

namespace {

namespace stdfs = std::filesystem;
namespace ac = agent_core;

// A missing key and a value that is not a string both read as empty text, so callers cannot tell
// them from a field sent empty.
std::string field(const Json& request, const char* key)
{
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json failed(std::string why) { return {{"ok", false}, {"error", std::move(why)}}; }

// The worktree's folder goes with git's bookkeeping of it, unless the
// request leaves it to its maker (the manager, which removes it from where
// it made it: the helper's confinement may hold it in place).
ac::worktree::WorktreeFolder folder_too(const Json& request)
{
    // Only a JSON boolean true leaves the folder. A missing key, false, or the string "true" all
    // give Remove.
    auto it = request.find("leave_folder");
    return it != request.end() && it->is_boolean() && it->get<bool>() ? ac::worktree::WorktreeFolder::Leave
                                                                      : ac::worktree::WorktreeFolder::Remove;
}

// The repository holding the request's folder (searched upwards), or the
// subagents' text naming the folder as the orchestrator gave it.
Result<ac::AgentRepo> repo_of(const Json& request)
{
    // The search starts from "folder"; "given" serves only the error text, so the two may be
    // spelled differently.
    const std::string given = field(request, "given");
    auto repo = ac::AgentRepo::discover(field(request, "folder"));
    if (!repo)
        return fail("parallel subagents need a git repository at '" + given + "': no repository found at " + given);
    return std::move(*repo);
}

// Chosen by the alternative's type, not its index, so reordering the variant leaves the letters as
// they are. An alternative added later would fall through to 'R'.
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

// Covers only the commit at the branch's head, compared with its first parent. If the branch holds
// several commits, the earlier ones do not show.
Result<std::string> summary_of(const stdfs::path& worktree, const std::string& id, const std::string& branch)
{
    auto repo = ac::worktree::open_worktree_repo(worktree);
    if (!repo)
        return fail(repo.error().message());
    // The id and branch name the reference to read, so the answer follows that branch and not
    // whatever the worktree has checked out.
    auto head = ac::commit::resolve_commit_id(*repo, ac::types::worktree_branch_ref(id, branch));
    if (!head)
        return fail("no subagent branch");
    auto commit = repo->read_commit(*head);
    if (!commit)
        return fail("no subagent branch");
    // A root commit has nothing to be compared with and is an error here, unlike a commit without
    // changes, which gets a text of its own below.
    if (commit->parent_ids.empty())
        return fail("no parent");

    // The empty tree stands in when the parent's id does not parse or its tree cannot be read; the
    // files of the commit then list as additions.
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

    // One line per change with two spaces after the letter and no newline at the end: a modified
    // src/a.cpp and a new b.txt give "M  src/a.cpp\nA  b.txt".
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

}  // namespace

// Nothing is created until a base commit is known and the lock is held; a failure before that
// leaves the repository as it was.
Json subagent_create(const Json& request)
{
    auto repo = repo_of(request);
    if (!repo)
        return failed(repo.error().message());
    // The repository found is the one the worktree is recorded in, all the
    // way through, whatever its ".git" leads to meanwhile.
    auto held = ac::worktree::hold_git_folder(*repo);
    if (!held)
        return failed("failed to create subagent worktree: " + held.error().to_string());
    // Stays empty when HEAD names no commit yet or its id does not parse. The default branch's
    // head is tried next, and a repository without commits fails both.
    std::optional<ac::ObjectId> base;
    if (auto head = repo->head_commit_id())
        base = ac::ObjectId::parse(*head);
    if (!base)
        base = ac::branch::resolve_branch_head(*repo, repo->default_branch());
    if (!base)
        return failed("repository has no commits to branch subagents from");
    const stdfs::path folder = field(request, "worktree");
    auto lock = ac::RepositoryLock::acquire(*repo);
    if (!lock)
        return failed("failed to create subagent worktree: " + lock.error().to_string());
    auto created = ac::worktree::create_worktree(*repo, *held, field(request, "id"), folder, *base);
    if (!created)
        return failed("failed to create subagent worktree: " + created.error().to_string());
    // Echoes the folder asked for, with bytes that are not valid text replaced, so it is for
    // showing and may differ from the real name.
    return {{"ok", true}, {"path", ac::lossy_text(folder.string())}};
}

// The lock is taken through the repository opened from the worktree, and stays in scope until the
// commit is made and the answer built.
Json subagent_commit(const Json& request)
{
    const stdfs::path folder = field(request, "folder");
    auto repo = ac::worktree::open_worktree_repo(folder);
    if (!repo)
        return failed("failed to commit subagent work: " + repo.error().to_string());
    auto lock = ac::RepositoryLock::acquire(*repo);
    if (!lock)
        return failed("failed to commit subagent work: " + lock.error().to_string());
    auto commit = ac::worktree::commit_worktree(folder, field(request, "id"), field(request, "branch"),
                                                field(request, "message"));
    if (!commit)
        return failed("failed to commit subagent work: " + commit.error().to_string());
    return {{"ok", true}, {"commit", *commit}};
}

// Reads only, so it takes no lock.
Json subagent_summary(const Json& request)
{
    auto summary = summary_of(field(request, "folder"), field(request, "id"), field(request, "branch"));
    if (!summary)
        return failed(summary.error().message());
    return {{"ok", true}, {"summary", *summary}};
}

// The merge commit divides this function. A failure up to and including it answers "ok": false; a
// later one leaves "ok" true and is reported beside the commit, since the subagent's work is
// already merged and a caller that retried would merge again.
Json subagent_merge(const Json& request)
{
    auto repo = repo_of(request);
    if (!repo)
        return failed(repo.error().message());
    auto held = ac::worktree::hold_git_folder(*repo);
    if (!held)
        return failed("merge refused: " + held.error().to_string());
    const std::string id = field(request, "id");
    // Checked before merging, so that an id this repository has no worktree for stops the request
    // while nothing has changed yet.
    if (auto recorded = ac::worktree::records_worktree(*held, id); !recorded)
        return failed("merge refused: " + recorded.error().to_string());
    // Takes the GitWriteLock where the other steps take the RepositoryLock: this one also updates
    // the orchestrator's working folder, as commit and restore in tool_requests.cpp do under the
    // same lock.
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return failed("merge refused: " + lock.error().to_string());
    // Onto what is checked out in that folder (its branch's agent tip, the
    // branch, or a detached HEAD), where the agent's own commits go.
    const ac::workspace::CommitTarget target = ac::workspace::commit_target(*repo);
    auto merged =
        ac::worktree::merge_worktree_branch(*repo, id, field(request, "branch"), target, field(request, "message"));
    if (!merged)
        return failed("merge failed: " + merged.error().to_string());

    Json out = {{"ok", true}, {"commit", *merged}, {"notes", Json::array()}};
    auto head = ac::ObjectId::parse(*merged);
    // Both outcomes must have one type for the conditional, so an id that does not parse is
    // wrapped as a failed Result and reported like a failed advance.
    auto advanced = head ? ac::workspace::advance_workspace(*repo, *head)
                         : Result<void>(fail("the merge's id '" + *merged + "' does not parse"));
    // The working folder is checked out only once the workspace has advanced. A refused checkout
    // gets its own key, not a note, so the caller can tell that the files on disk are behind the
    // merge.
    if (!advanced)
        out["notes"].push_back("could not advance the workspace after the merge: " + advanced.error().to_string());
    else if (auto checkout = ac::workspace::checkout_workspace(*repo); !checkout)
        out["checkout_refused"] = "merged, but the working folder was not updated: " + checkout.error().to_string();
    // Runs even when the advance or the checkout failed, as the merged commit no longer needs the
    // worktree.
    if (auto removed = ac::worktree::remove_worktree(*repo, *held, id, folder_too(request)); !removed) {
        out["notes"].push_back("could not remove worktree " + id + ": " + removed.error().to_string());
        // Its record stays, and so does the folder it names.
        out["worktree_kept"] = true;
    }
    return out;
}

// The worktree goes first and its branch second. Failing to hold the git folder, find the record,
// take the lock or remove the worktree ends the request with the branch untouched; failing to
// delete the branch is only a note.
Json subagent_discard(const Json& request)
{
    auto repo = repo_of(request);
    if (!repo)
        return failed(repo.error().message());
    const std::string id = field(request, "id");
    // Refused while git's record of the worktree stays: its maker removes
    // the folder only once the record is gone, so that none is left naming
    // a folder that is no more.
    auto held = ac::worktree::hold_git_folder(*repo);
    if (!held)
        return failed("could not remove worktree " + id + ": " + held.error().to_string());
    if (auto recorded = ac::worktree::records_worktree(*held, id); !recorded)
        return failed("could not remove worktree " + id + ": " + recorded.error().to_string());
    auto lock = ac::RepositoryLock::acquire(*repo);
    if (!lock)
        return failed("could not remove worktree " + id + ": " + lock.error().to_string());
    if (auto removed = ac::worktree::remove_worktree(*repo, *held, id, folder_too(request)); !removed)
        return failed("could not remove worktree " + id + ": " + removed.error().to_string());
    Json out = {{"ok", true}, {"notes", Json::array()}};
    // Built from id and branch exactly as summary_of builds it, so a different branch text here
    // would name another reference and leave the subagent's own in place.
    const std::string ref = ac::types::worktree_branch_ref(id, field(request, "branch"));
    if (auto deleted = ac::commit::delete_reference(*repo, ref); !deleted)
        out["notes"].push_back("could not delete " + ref + ": " + deleted.error().to_string());
    return out;
}

}  // namespace pelunox::git_internal
