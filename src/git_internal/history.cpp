/*
 * Builds the JSON answers behind the history views, from a path that need not be the repository's
 * root. The log and commit-files views first offer the request to the SHA-256 views and open a
 * repository here only when those return nothing; the restore preview goes straight to opening
 * one. File lists come from comparing two trees, or a tree with the working folder, and pass
 * through one converter that turns each change into a relative path and a letter. Failures are
 * reported inside the JSON through "ok" and "error".
 */
#include "git_internal/history.hpp"
#include "core/text/utf8.hpp"

#include <string>

#include "agent-core/src/diff.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/sha256_views.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

constexpr size_t kLogLimit = 30;
// Bounds the first-parent walk: the largest distance reported is 99999, since the step that brings
// the count to 100000 gives up before comparing that commit.
constexpr int64_t kPreviewWalkLimit = 100000;

std::string_view history_code(const ac::types::TreeStatus& status)
{
    // Chosen by the position of the alternative in the variant, so reordering TreeStatus would
    // change the letters without a compile error.
    switch (status.index()) {
    case 0:
        return "A";
    case 1:
        return "D";
    case 2:
        return "M";
    default:
        return "R";
    }
}

Json head_keys(bool repo, std::string root)
{
    Json j = Json::object();
    j["ok"] = true;
    j["repo"] = repo;
    j["root"] = std::move(root);
    return j;
}

// The path relative to the repository's root, as the log's file filter, or nothing for the whole
// history. The comparison is textual: with root "/w/repo", "/w/repo/src/" gives "src", while
// "/w/repo" itself gives nothing.
std::optional<std::string> log_filter(const AgentRepo& repo, std::string_view path)
{
    auto workdir = repo.workdir();
    if (!workdir)
        return std::nullopt;
    std::string p(path);
    std::string base = repo_root(repo).native();
    // The closing slash keeps a sibling such as "/w/repository/x" from passing as a path inside
    // "/w/repo".
    if (!base.empty() && base.back() != '/')
        base += '/';
    if (!p.starts_with(base) || p.size() == base.size())
        return std::nullopt;
    std::string rest = utf8_lossy(std::string_view(p).substr(base.size()));
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty())
        return std::nullopt;
    return rest;
}

// Changes as "rel" and "code" pairs, limited to the paths in `keep_only` unless it is null. A
// failed comparison gives an empty array, which a caller cannot tell from no changes.
Json change_list(const Result<std::vector<ac::types::TreeChange>>& changes, const ac::snapshot::PathSet* keep_only)
{
    Json out = Json::array();
    if (!changes)
        return out;
    for (const auto& c : *changes) {
        if (keep_only && !keep_only->count(c.path))
            continue;
        Json e = Json::object();
        e["rel"] = utf8_lossy(c.path);
        e["code"] = history_code(c.status);
        out.push_back(std::move(e));
    }
    return out;
}

// The empty tree stands in for an absent commit or one whose tree cannot be read, so a comparison
// can still run.
ac::ObjectId tree_or_empty(const AgentRepo& repo, const std::optional<ac::ObjectId>& commit)
{
    if (commit)
        if (auto tree = repo.commit_tree_id(*commit))
            return *tree;
    return repo.empty_tree();
}

// Steps from HEAD along first parents to the target; -1 when not found.
int64_t commits_after(const AgentRepo& repo, std::optional<ac::ObjectId> current, const ac::ObjectId& target)
{
    int64_t count = 0;
    while (current) {
        // Compared before stepping, so a target equal to HEAD gives 0 and its grandparent along
        // first parents gives 2.
        if (*current == target)
            return count;
        auto parents = ac::merge::commit_parents_public(repo, *current);
        if (!parents || parents->empty())
            return -1;
        current = parents->front();
        if (++count >= kPreviewWalkLimit)
            return -1;
    }
    return -1;
}

// Carries the same keys as a successful preview, so a reader of the answer finds each of them on
// failure too.
Json preview_failure(const AgentRepo& repo, std::string message)
{
    Json j = Json::object();
    j["ok"] = false;
    j["repo"] = true;
    j["root"] = root_text(repo);
    j["error"] = std::move(message);
    j["is_head"] = false;
    j["commits_after"] = 0;
    j["dirty"] = Json::array();
    j["lost"] = Json::array();
    return j;
}

}  // namespace

Json git_log(std::string_view path)
{
    if (auto answer = sha256::log_view(path))
        return std::move(*answer);
    auto repo = open_view_repo(path);
    if (!repo) {
        // No repository is still an "ok" answer with an empty list; mark_refused turns it into an
        // error only when one was found but its format is refused.
        Json j = head_keys(false, "");
        j["commits"] = Json::array();
        return mark_refused(j, path, "git log");
    }
    Json j = head_keys(true, root_text(*repo));
    Json commits = Json::array();
    if (auto list = ac::diff::list_commits(*repo, log_filter(*repo, path), kLogLimit))
        for (const auto& c : *list) {
            Json e = Json::object();
            e["hash"] = c.id;
            e["short"] = c.id.substr(0, 7);
            e["date"] = short_date(c.time);
            e["subject"] = utf8_lossy(c.subject);
            commits.push_back(std::move(e));
        }
    j["commits"] = std::move(commits);
    return j;
}

Json git_commit_files(std::string_view path, std::string_view commit)
{
    if (auto answer = sha256::commit_files_view(path, commit))
        return std::move(*answer);
    auto repo = open_view_repo(path);
    if (!repo) {
        Json j = head_keys(false, "");
        j["files"] = Json::array();
        return mark_refused(j, path, "git commit files");
    }
    std::string root = root_text(*repo);
    std::string trimmed(unicode_trim(commit));
    auto fail_with = [&](std::string message) {
        Json j = Json::object();
        j["ok"] = false;
        j["repo"] = true;
        j["root"] = root;
        j["error"] = std::move(message);
        j["files"] = Json::array();
        return j;
    };
    auto id = ac::ObjectId::parse(trimmed);
    if (!id) {
        // A branch name or another revision that resolves is still turned down, but with a message
        // telling the caller to pass the full hash.
        if (resolve_revision(*repo, trimmed))
            return fail_with("'" + trimmed + "' is not a commit hash \u2014 pass the full hash");
        return fail_with("cannot resolve commit '" + trimmed + "'");
    }
    auto tree = repo->commit_tree_id(*id);
    if (!tree)
        return fail_with("'" + trimmed + "' is not a commit");
    // A commit without parents is compared with the empty tree, so its files are listed as "A". A
    // merge is compared with its first parent only.
    ac::ObjectId parent_tree = repo->empty_tree();
    if (auto parents = ac::merge::commit_parents_public(*repo, *id); parents && !parents->empty())
        parent_tree = tree_or_empty(*repo, parents->front());
    bool has_workdir = repo->workdir().has_value();
    Json files = Json::array();
    for (auto& change : change_list(ac::diff::changes_between_trees(*repo, parent_tree, *tree), nullptr)) {
        Json e = Json::object();
        std::string rel = change["rel"].get<std::string>();
        e["rel"] = rel;
        e["path"] = has_workdir ? path_text(repo_root(*repo) / rel) : rel;
        e["code"] = change["code"];
        files.push_back(std::move(e));
    }
    Json j = head_keys(true, root);
    j["commit"] = id->hex();
    j["files"] = std::move(files);
    return j;
}

Json git_restore_preview(std::string_view path, std::string_view commit)
{
    auto repo = open_view_repo(path);
    if (!repo) {
        Json j = Json::object();
        j["ok"] = true;
        j["repo"] = false;
        j["is_head"] = false;
        j["commits_after"] = 0;
        j["dirty"] = Json::array();
        j["lost"] = Json::array();
        return mark_refused(j, path, "git restore preview");
    }
    std::string trimmed(unicode_trim(commit));
    auto target = ac::ObjectId::parse(trimmed);
    if (!target)
        return preview_failure(*repo, "cannot resolve commit '" + trimmed + "'");
    // Stays empty when HEAD has no commit yet; the head tree is then the empty one and the
    // distance is -1.
    std::optional<ac::ObjectId> head;
    if (auto hex = repo->head_commit_id())
        head = ac::ObjectId::parse(*hex);
    ac::ObjectId target_tree = tree_or_empty(*repo, target);
    ac::ObjectId head_tree = tree_or_empty(*repo, head);
    Json j = head_keys(true, root_text(*repo));
    j["is_head"] = head && *head == *target;
    // Also -1 for a commit that HEAD reaches only through a merge's second parent.
    j["commits_after"] = commits_after(*repo, head, *target);
    Json dirty = Json::array();
    if (auto changes = ac::workspace::changes_to_worktree(*repo, head_tree)) {
        // Restricting the list to tracked paths keeps untracked files out of "dirty".
        ac::snapshot::PathSet tracked = ac::snapshot::all_tracked_paths(*repo);
        dirty = change_list(changes, &tracked);
    }
    j["dirty"] = std::move(dirty);
    // Compared from the target towards HEAD: a file added since the target shows as "A", one
    // deleted since as "D".
    j["lost"] = change_list(ac::diff::changes_between_trees(*repo, target_tree, head_tree), nullptr);
    return j;
}

}  // namespace pelunox::git_internal
