/*
 * Lists, creates and switches branches, and answers with JSON objects for success and failure
 * alike. The listing joins the agent's branches with the plain local ones into a set of tips,
 * which gives both the branch array and the starting points of the commit graph. Creating and
 * switching first find the repository from the path's work folder, then take a lock that is kept
 * in a local until the function returns. git_branch hands over to git_branches when no name is
 * given.
 */
#include "git_internal/branches.hpp"
#include "core/text/utf8.hpp"

#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include <git2.h>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/graph.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"
#include "git_internal/repo_access.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

using Tip = std::pair<std::string, ac::ObjectId>;

// Direct references under refs/heads in the library's order.
std::vector<Tip> local_branches(const AgentRepo& repo)
{
    std::vector<Tip> out;
    git_reference_iterator* it = nullptr;
    if (agent_core::git2().reference_iterator_glob_new(&it, repo.raw(), "refs/heads/*") != 0)
        return out;
    git_reference* ref = nullptr;
    while (agent_core::git2().reference_next(&ref, it) == 0) {
        // Symbolic references are passed over, as they point to another name and hold no commit id
        // of their own.
        if (agent_core::git2().reference_type(ref) == GIT_REFERENCE_DIRECT) {
            std::string_view full = agent_core::git2().reference_name(ref);
            // The prefix is 11 characters long, so "refs/heads/feature/x" becomes "feature/x".
            // Name and target belong to the reference and must be used before it is freed.
            std::string name = full.starts_with("refs/heads/") ? utf8_lossy(full.substr(11)) : std::string();
            out.emplace_back(std::move(name), ac::from_git_oid(agent_core::git2().reference_target(ref)));
        }
        agent_core::git2().reference_free(ref);
    }
    agent_core::git2().reference_iterator_free(it);
    return out;
}

// Agent branches come first and win over a local branch of the same name: agent a, b and local b,
// c give a, b, c, with b's head from the agent list. If the agent list fails, the local branches
// stand alone.
std::vector<Tip> branch_tips(const AgentRepo& repo)
{
    std::vector<Tip> tips;
    if (auto agent = ac::merge::list_agent_branches(repo))
        tips = std::move(*agent);
    for (auto& local : local_branches(repo)) {
        bool taken = false;
        for (const auto& t : tips)
            taken = taken || t.first == local.first;
        if (!taken)
            tips.push_back(std::move(local));
    }
    return tips;
}

Json commit_json(const ac::graph::Commit& c)
{
    Json j = Json::object();
    j["id"] = c.id.hex();
    Json parents = Json::array();
    for (const auto& p : c.parents)
        parents.push_back(p.hex());
    j["parents"] = std::move(parents);
    return j;
}

// A graph that cannot be built gives an empty array, so the branch list is still delivered. The
// index is the segment's place in this output, counted from 0, and a segment without a reference
// gets an empty "ref".
Json segments_json(const AgentRepo& repo, const std::vector<Tip>& tips)
{
    Json out = Json::array();
    auto graph = ac::graph::Graph::from_tips(repo, tips, ac::graph::Graph::Reach::EveryCommit);
    if (!graph)
        return out;
    size_t index = 0;
    for (const ac::graph::Segment* s : graph->segments()) {
        Json seg = Json::object();
        seg["index"] = index++;
        seg["generation"] = s->generation;
        seg["ref"] = s->ref_info ? utf8_lossy(s->ref_info->ref_name) : std::string();
        Json commits = Json::array();
        for (const auto& c : s->commits)
            commits.push_back(commit_json(c));
        seg["commits"] = std::move(commits);
        out.push_back(std::move(seg));
    }
    return out;
}

// Missing text and text of blanks alone both become "none", so a blank base means the same as no
// base.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string t(unicode_trim(*text));
    if (t.empty())
        return std::nullopt;
    return t;
}

// Drops the reason for a failed discovery; callers answer with no_repository instead.
std::optional<AgentRepo> discover_work_folder(std::string_view path)
{
    auto repo = AgentRepo::discover(work_folder(fs::path(path)));
    if (!repo)
        return std::nullopt;
    return std::move(*repo);
}

Json null_or(const std::optional<std::string>& text) { return text ? Json(utf8_lossy(*text)) : Json(nullptr); }

// A file that cannot be opened gives an empty string, which can never equal the HEAD line looked
// for below. A trailing carriage return or spaces are cut, so "ref: refs/heads/main\r" still
// matches.
std::string first_line_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The working folder of another worktree of the repository whose HEAD names
// the local branch, as git refuses to check a branch out twice; nothing
// when none does.
std::optional<std::string> checked_out_elsewhere(const AgentRepo& repo, const std::string& name)
{
    const char* common_text = agent_core::git2().repository_commondir(repo.raw());
    if (!common_text)
        return std::nullopt;
    // Both sides are brought to one form, because the caller's own worktree is recognised further
    // down by comparing git folder paths.
    const fs::path common = canonical_or_same(fs::path(common_text));
    const fs::path own = canonical_or_same(repo.git_dir());
    // Compared with the whole first line of HEAD, so "main" does not match "main2", and a detached
    // HEAD, which holds a commit id, never matches.
    const std::string wanted = "ref: refs/heads/" + name;
    // The main worktree's git folder is the common one (a ".git" folder
    // when the repository is not bare), then every linked one.
    std::vector<std::pair<fs::path, fs::path>> worktrees;  // git folder, working folder
    if (common.filename() == ".git")
        worktrees.emplace_back(common, common.parent_path());
    std::error_code ec;
    // With no linked worktrees the folder is missing; the error goes into ec and the loop body
    // does not run.
    for (const auto& entry : fs::directory_iterator(common / "worktrees", ec)) {
        std::string gitdir = first_line_of(entry.path() / "gitdir");
        // The gitdir file names the worktree's .git file: "/w/topic/.git" gives the working folder
        // "/w/topic".
        fs::path folder = fs::path(gitdir).parent_path();
        worktrees.emplace_back(canonical_or_same(entry.path()), folder);
    }
    for (const auto& [git_dir, folder] : worktrees)
        if (git_dir != own && first_line_of(git_dir / "HEAD") == wanted)
            return path_text(folder);
    return std::nullopt;
}

}  // namespace

// "ok" is set even when no repository opens; "repo" tells the two cases apart. It only reads, and
// takes no lock itself.
Json git_branches(std::string_view path)
{
    Json j = Json::object();
    j["ok"] = true;
    auto repo = open_view_repo(path);
    j["repo"] = repo.has_value();
    j["root"] = repo ? root_text(*repo) : std::string();
    j["current_branch"] = repo ? utf8_lossy(repo->current_branch().value_or("")) : std::string();
    if (!repo) {
        // Both arrays are set to empty, so the object has the same fields as a successful listing
        // before mark_refused receives it.
        j["branches"] = Json::array();
        j["segments"] = Json::array();
        return mark_refused(j, path, "git branch list");
    }
    std::vector<Tip> tips = branch_tips(*repo);
    Json branches = Json::array();
    for (const auto& [name, head] : tips) {
        Json b = Json::object();
        b["name"] = utf8_lossy(name);
        b["head"] = head.hex();
        auto stacked = ac::branch::stacked_on(*repo, name);
        // Two layers are folded into one null: the lookup failed, or it worked and the branch is
        // stacked on nothing.
        b["stacked_on"] = stacked ? null_or(*stacked) : Json(nullptr);
        branches.push_back(std::move(b));
    }
    j["branches"] = std::move(branches);
    j["segments"] = segments_json(*repo, tips);
    return j;
}

// An absent name asks for the listing, while a blank one is an error: "  " fails and " topic "
// creates "topic". The repository is looked up before the name is considered, so even the listing
// needs one to be found.
Json git_branch(std::string_view path, const std::optional<std::string>& name,
                const std::optional<std::string>& base)
{
    auto repo = discover_work_folder(path);
    if (!repo)
        return no_repository(path, "git branch");
    if (!name)
        return git_branches(path);
    std::string trimmed(unicode_trim(*name));
    if (trimmed.empty())
        return failure("branch name is empty");
    // Taken only after the name has been checked, so a bad request never waits for the lock or
    // holds it.
    auto lock = ac::RepositoryLock::acquire(*repo);
    if (!lock)
        return failure(lock.error().to_string());
    std::optional<std::string> base_name = trimmed_or_none(base);
    auto created = ac::branch::create_branch(*repo, trimmed, base_name);
    if (!created)
        return failure(created.error().to_string());
    Json j = Json::object();
    j["ok"] = true;
    j["created"] = trimmed;
    // Reports the base as trimmed, or null when none was given.
    j["stacked_on"] = null_or(base_name);
    return j;
}

// Under a single lock it checks the other worktrees, creates the branch if asked to and needed,
// then switches. The steps depend on that order: a refusal because of another worktree comes
// before anything is created, and the switch needs the branch to exist.
Json git_checkout(std::string_view path, std::string_view branch, bool create, const std::optional<std::string>& base)
{
    std::string name(unicode_trim(branch));
    if (name.empty())
        return failure("branch name is required");
    auto repo = discover_work_folder(path);
    if (!repo)
        return no_repository(path, "git checkout");
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return failure("checkout refused: " + lock.error().to_string());
    if (auto elsewhere = checked_out_elsewhere(*repo, name))
        return failure("checkout refused: '" + name + "' is checked out in the worktree at " + *elsewhere +
                       "; a branch is checked out in one worktree at a time");
    // Creates only when the name has no head yet. For an existing branch `create` and `base` have
    // no effect and the call is a plain switch.
    if (create && !ac::branch::resolve_branch_head(*repo, name)) {
        auto created = ac::branch::create_branch(*repo, name, trimmed_or_none(base));
        if (!created)
            return failure("create branch failed: " + created.error().to_string());
    }
    auto switched = ac::workspace::switch_branch(*repo, name);
    if (!switched)
        return failure("checkout failed: " + switched.error().to_string());
    Json j = Json::object();
    j["ok"] = true;
    j["branch"] = switched->branch;
    // Null when the switch reports no previous branch.
    j["from"] = null_or(switched->previous);
    j["switched"] = true;
    return j;
}

}  // namespace pelunox::git_internal
