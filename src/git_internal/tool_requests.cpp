/*
 * Answers one git request: answer_request reads "op", passes the other fields to the function for
 * that operation, and returns its result as text. Commit, restore and init are done here and
 * answer in plain sentences, errors included; the remaining operations are done by other functions
 * and answer as one line of JSON. Commit and restore hold the git write lock from before they read
 * the repository's state until they return, while init is serialised by the creation mutex.
 */
#include "git_internal/tool_requests.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/path_within.hpp"
#include "core/text/utf8.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/common.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"
#include "git_internal/subagent_work.hpp"

namespace pelunox::git_internal {

namespace {

namespace stdfs = std::filesystem;
namespace ac = agent_core;

// Limits the names listed, not the files committed: 23 files give 20 names and "… and 3 more".
constexpr size_t kCommitListed = 20;
constexpr std::string_view kNoRepoForTool = "Error: not a git repository \u2014 call git_init(path) first.";

// Indent -1 keeps the answer on one line, and false leaves non-ASCII text unescaped. With the
// replace handler, bytes that are not valid UTF-8, as a file name may hold, become U+FFFD where
// the default would throw.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string text_of(const Json& request, const char* key)
{
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps "not given" apart from "given but empty", which text_of merges. Used where the called
// function takes an optional.
std::optional<std::string> optional_of(const Json& request, const char* key)
{
    auto it = request.find(key);
    if (it == request.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Drops the reason for a failure; callers get one from no_repo_for_tool or refused_repository.
std::optional<ac::AgentRepo> discover_repo(const stdfs::path& folder)
{
    auto repo = ac::AgentRepo::discover(folder);
    if (!repo)
        return std::nullopt;
    return std::move(*repo);
}

// The answer for a folder without a repository the engine opens.
std::string no_repo_for_tool(const stdfs::path& folder)
{
    // Asked first, because advising git_init would mislead where a repository exists but is
    // refused.
    if (auto refused = refused_repository(folder.native()))
        return "Error: " + *refused;
    return std::string(kNoRepoForTool);
}

// Entries of `paths` are objects with "given", the path as asked for, and "full", its full path. A
// value that is not an array, or one whose entries are all blank, counts as no paths.
std::string commit(const stdfs::path& folder, const std::string& text, const Json& paths)
{
    auto repo = discover_repo(folder);
    if (!repo)
        return no_repo_for_tool(folder);
    auto workdir = repo->workdir();

    std::vector<ac::tree::DiffSpec> specs;
    std::set<std::string> seen;
    if (paths.is_array())
        for (const auto& p : paths) {
            // "given" is the fallback. When "full" lies below the repository's root, the part
            // below it is used instead: with root /r, given "a.cpp" and full "/r/src/a.cpp" yield
            // "src/a.cpp". A full path equal to the root leaves an empty part, so "given" stays.
            std::string rel = text_of(p, "given");
            if (rel.empty())
                continue;
            if (workdir)
                if (auto below = path_part_under(repo_root(*repo), stdfs::path(text_of(p, "full")));
                    below && !below->empty())
                    rel = below->native();
            // Done before the duplicate check, so "src\a.cpp" and "src/a.cpp" count as one path.
            for (char& c : rel)
                if (c == '\\')
                    c = '/';
            // insert reports whether the path was new, which keeps the specs in the order of first
            // mention.
            if (seen.insert(rel).second)
                specs.push_back(ac::tree::DiffSpec{rel, std::nullopt, {}});
        }

    // Taken before the target is read, so that no other holder of this lock can move the branch
    // between that reading and the commit.
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return "git commit refused: " + lock.error().to_string();
    const ac::workspace::CommitTarget target = ac::workspace::commit_target(*repo);
    // Only a commit without named paths is checked for changes in advance. If the tree cannot be
    // built, or the target has no parent commit, the check is passed over and the commit below
    // decides, so a first commit is not turned away.
    if (specs.empty()) {
        auto tree = ac::workspace::build_worktree_tree(*repo);
        std::optional<ac::ObjectId> head_tree;
        if (target.parent)
            if (auto t = repo->commit_tree_id(*target.parent))
                head_tree = *t;
        if (tree && head_tree && *tree == *head_tree)
            return "nothing to commit \u2014 no changes since the last commit";
    }
    auto outcome = ac::workspace::commit_worktree_to_target(*repo, target, text, std::move(specs));
    if (!outcome)
        return "git commit failed: " + outcome.error().to_string();
    std::string listed;
    for (size_t i = 0; i < outcome->files.size() && i < kCommitListed; ++i) {
        if (i)
            listed += '\n';
        listed += utf8_lossy(outcome->files[i]);
    }
    if (outcome->files.size() > kCommitListed)
        listed += fmt::format("\n\u2026 and {} more", outcome->files.size() - kCommitListed);
    // Gives the full number of files, even when the list below it is cut short.
    return fmt::format("committed {} file(s) on {} as {}\n{}", outcome->files.size(), target.label(), outcome->commit,
                       listed);
}

// Tells two mistakes apart: text that resolves to nothing, and text that resolves to an object
// without a commit's tree. Neither touches the working folder.
std::string restore(const stdfs::path& folder, const std::string& wanted)
{
    auto repo = discover_repo(folder);
    if (!repo)
        return no_repo_for_tool(folder);
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return "git restore refused: " + lock.error().to_string();
    auto id = resolve_revision(*repo, wanted);
    if (!id)
        return fmt::format("cannot resolve commit '{}' \u2014 use a full or short hash from git_log", wanted);
    auto tree = repo->commit_tree_id(*id);
    if (!tree)
        return fmt::format("'{}' is not a commit", wanted);
    if (auto done = ac::workspace::checkout_keeping_work(*repo, *tree, true, true); !done)
        return "git restore failed: " + done.error().to_string();
    return fmt::format("restored the files of commit {} \u2014 deleted ones written back; files added after it "
                       "that a branch holds were removed, files no commit holds were left in place, and uncommitted "
                       "edits the commit does not change were kept",
                       id->hex());
}

std::string init(const stdfs::path& folder)
{
    // Covers both the search and the creation; otherwise two requests at once could each find no
    // repository and both create one.
    std::lock_guard creating(creation_mutex());
    if (auto repo = discover_repo(folder))
        return "already a git repository at " + path_text(repo_root(*repo));
    // A refused repository also looks like none to discover_repo, so it must be ruled out before
    // init writes into the folder.
    if (auto refused = refused_repository(folder.native()))
        return "git init failed: " + *refused;
    auto created = ac::AgentRepo::init(folder);
    if (!created)
        return "git init failed: " + created.error().to_string();
    return "initialized git repository at " + path_text(folder);
}

}  // namespace

// Fields of the wrong type read as missing, and a missing "op" ends at the unknown-request text
// with an empty name.
std::string answer_request(const Json& request)
{
    // Needed before the fields are read: value(), used for "paths" below, throws on anything but
    // an object.
    if (!request.is_object())
        return "Error: the git request is not an object";
    const std::string op = text_of(request, "op");
    const std::string folder = text_of(request, "folder");
    if (op == "status")
        return compact(git_status(folder));
    if (op == "diff")
        return compact(git_diff(folder, text_of(request, "commit")));
    if (op == "log")
        return compact(git_log(folder));
    if (op == "branch")
        return compact(git_branch(folder, optional_of(request, "name"), optional_of(request, "base")));
    if (op == "checkout") {
        // Only a boolean true asks for a new branch; a string or number counts as false.
        auto create = request.find("create");
        return compact(git_checkout(folder, text_of(request, "branch"),
                                    create != request.end() && create->is_boolean() && create->get<bool>(),
                                    optional_of(request, "base")));
    }
    if (op == "stash")
        return compact(git_stash(folder, text_of(request, "word"), optional_of(request, "message")));
    if (op == "commit")
        return commit(folder, text_of(request, "message"), request.value("paths", Json::array()));
    if (op == "restore")
        return restore(folder, text_of(request, "commit"));
    if (op == "init")
        return init(folder);
    // The result has two layers: the outer one tells failure from success, the inner one is empty
    // when there was nothing to commit. That case still answers "ok": true, with "commit" null
    // and, if there is a head commit, its id in "head".
    if (op == "checkpoint") {
        auto committed = commit_all(folder, text_of(request, "message"));
        if (!committed)
            return compact({{"ok", false}, {"error", committed.error().message()}});
        Json answer = {{"ok", true}, {"commit", *committed ? Json(**committed) : Json()}};
        // Nothing changed: the latest checkpoint holds the folder's state.
        if (!*committed)
            if (auto head = head_commit(folder))
                answer["head"] = *head;
        return compact(answer);
    }
    if (op == "checkpoint-restore") {
        auto restored = restore_commit_exact(folder, text_of(request, "commit"));
        if (!restored)
            return compact({{"ok", false}, {"error", restored.error().message()}});
        return compact({{"ok", true}});
    }
    // The subagent functions get the whole request and read their own fields from it.
    if (op == "subagent-create")
        return compact(subagent_create(request));
    if (op == "subagent-commit")
        return compact(subagent_commit(request));
    if (op == "subagent-summary")
        return compact(subagent_summary(request));
    if (op == "subagent-merge")
        return compact(subagent_merge(request));
    if (op == "subagent-discard")
        return compact(subagent_discard(request));
    return fmt::format("Error: unknown git request '{}'", op);
}

}  // namespace pelunox::git_internal
