// The git tool's local operations: the JSON views and branch work of the
// in-app git operations, and commit, restore and init through the agent git
// engine, each behind the turn's guard gate, plus the one-entry dispatcher.

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/path_within.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/common.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

namespace stdfs = std::filesystem;
namespace ac = agent_core;

constexpr std::string_view kGitOps = "init,status,diff,commit,log,branch,checkout,stash,restore,push,pull,fetch,clone";
constexpr size_t kCommitListed = 20;

std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string trimmed(std::string_view text) { return std::string(unicode_trim(text)); }

std::optional<std::string> optional_text(std::string_view text)
{
    std::string t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    return t;
}

std::string text_arg(const Json& args, const char* key)
{
    if (!args.is_object())
        return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_arg(const Json& args, const char* key)
{
    if (!args.is_object())
        return false;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> paths_arg(const Json& args)
{
    std::vector<std::string> out;
    if (!args.is_object())
        return out;
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array())
        return out;
    for (const auto& p : *it)
        if (p.is_string())
            out.push_back(p.get<std::string>());
    return out;
}

std::optional<ac::AgentRepo> discover_repo(const stdfs::path& folder)
{
    auto repo = ac::AgentRepo::discover(folder);
    if (!repo)
        return std::nullopt;
    return std::move(*repo);
}

constexpr std::string_view kNoRepoForTool = "Error: not a git repository \u2014 call git_init(path) first.";

// The answer for a folder without a repository the engine opens.
std::string no_repo_for_tool(const stdfs::path& folder)
{
    if (auto refused = git_internal::refused_repository(folder.native()))
        return "Error: " + *refused;
    return std::string(kNoRepoForTool);
}

}  // namespace

std::pair<std::filesystem::path, std::optional<std::string>> Tools::git_target_dir(const std::string& path) const
{
    if (unicode_blank(path)) {
        if (!ctx.working_dir)
            return {{}, std::string("no working directory \u2014 pass a `path`")};
        return {*ctx.working_dir, std::nullopt};
    }
    stdfs::path resolved = resolve_path(path);
    std::error_code ec;
    auto st = stdfs::status(resolved, ec);
    if (ec || !stdfs::exists(st))
        return {{}, "path does not exist: " + resolved.string()};
    if (stdfs::is_directory(st))
        return {resolved, std::nullopt};
    return {resolved.has_parent_path() ? resolved.parent_path() : resolved, std::nullopt};
}

namespace {

// Rule P: a non-blank path resolved as it stands; a blank one by rule T.
std::pair<stdfs::path, std::optional<std::string>> path_or_target(const Tools& t, const std::string& path)
{
    if (unicode_blank(path))
        return t.git_target_dir(path);
    return {t.resolve_path(path), std::nullopt};
}

}  // namespace

std::string Tools::git_status(const std::string& path) const
{
    stdfs::path folder = resolve_path(path);
    if (!folder.empty())
        if (auto refused = gate_read(folder))
            return *refused;
    return hide_secrets(compact(git_internal::git_status(folder.string())));
}

std::string Tools::git_diff(const std::string& path, const std::string& commit) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_read(folder))
        return *refused;
    std::string base = unicode_blank(commit) ? std::string("HEAD") : trimmed(commit);
    return hide_secrets(compact(git_internal::git_diff(folder.string(), base)));
}

std::string Tools::git_log(const std::string& path) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_read(folder))
        return *refused;
    return compact(git_internal::git_log(folder.string()));
}

std::string Tools::git_branch(const std::string& path, const std::string& name, const std::string& base) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    auto wanted = optional_text(name);
    auto refused = wanted ? gate_write(folder) : gate_read(folder);
    if (refused)
        return *refused;
    return compact(git_internal::git_branch(folder.string(), wanted, optional_text(base)));
}

std::string Tools::git_checkout(const std::string& path, const std::string& branch, bool create,
                                const std::string& base) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    return compact(git_internal::git_checkout(folder.string(), branch, create, optional_text(base)));
}

std::string Tools::git_stash(const std::string& path, const std::string& op, const std::string& message) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    std::string word = unicode_blank(op) ? std::string("push") : trimmed(op);
    auto refused = ascii_lower(word) == "list" ? gate_read(folder) : gate_write(folder);
    if (refused)
        return *refused;
    return compact(git_internal::git_stash(folder.string(), word, optional_text(message)));
}

std::string Tools::git_commit(const std::string& message, const std::string& path,
                              const std::vector<std::string>& paths) const
{
    std::string text = trimmed(message);
    if (text.empty())
        return "Error: commit message is empty \u2014 describe what changed.";
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    auto repo = discover_repo(folder);
    if (!repo)
        return no_repo_for_tool(folder);
    auto workdir = repo->workdir();

    std::vector<ac::tree::DiffSpec> specs;
    std::set<std::string> seen;
    for (const auto& p : paths) {
        std::string piece = trimmed(p);
        if (piece.empty())
            continue;
        std::string rel = piece;
        if (workdir) {
            stdfs::path full = resolve_path(piece);
            if (auto below = path_part_under(git_internal::repo_root(*repo), full); below && !below->empty())
                rel = below->native();
        }
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        if (seen.insert(rel).second)
            specs.push_back(ac::tree::DiffSpec{rel, std::nullopt, {}});
    }

    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return "git commit refused: " + lock.error().to_string();
    const ac::workspace::CommitTarget target = ac::workspace::commit_target(*repo);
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
    return fmt::format("committed {} file(s) on {} as {}\n{}", outcome->files.size(), target.label(), outcome->commit,
                       listed);
}

std::string Tools::git_restore(const std::string& commit, const std::string& path) const
{
    std::string wanted = trimmed(commit);
    if (wanted.empty())
        return "Error: pass a commit id (see git_log).";
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    auto repo = discover_repo(folder);
    if (!repo)
        return no_repo_for_tool(folder);
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return "git restore refused: " + lock.error().to_string();
    auto id = git_internal::resolve_revision(*repo, wanted);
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

std::string Tools::git_init(const std::string& path) const
{
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    std::lock_guard creating(git_internal::creation_mutex());
    if (auto repo = discover_repo(folder))
        return "already a git repository at " + git_internal::path_text(git_internal::repo_root(*repo));
    if (auto refused = git_internal::refused_repository(folder.native()))
        return "git init failed: " + *refused;
    auto created = ac::AgentRepo::init(folder);
    if (!created)
        return "git init failed: " + created.error().to_string();
    return "initialized git repository at " + git_internal::path_text(folder);
}

std::string Tools::git(const std::string& operation, const Json& a) const
{
    std::string op = ascii_lower(unicode_trim(operation));
    if (op.empty())
        return fmt::format("Error: git requires 'operation' \u2014 one of {}", kGitOps);
    if (op == "init")
        return git_init(text_arg(a, "path"));
    if (op == "status")
        return git_status(text_arg(a, "path"));
    if (op == "diff")
        return git_diff(text_arg(a, "path"), text_arg(a, "commit"));
    if (op == "commit")
        return git_commit(text_arg(a, "message"), text_arg(a, "path"), paths_arg(a));
    if (op == "log")
        return git_log(text_arg(a, "path"));
    if (op == "branch")
        return git_branch(text_arg(a, "path"), text_arg(a, "name"), text_arg(a, "base"));
    if (op == "checkout")
        return git_checkout(text_arg(a, "path"), text_arg(a, "branch"), flag_arg(a, "create"), text_arg(a, "base"));
    if (op == "stash") {
        std::string word = text_arg(a, "op");
        return git_stash(text_arg(a, "path"), word.empty() ? "push" : word, text_arg(a, "message"));
    }
    if (op == "restore")
        return git_restore(text_arg(a, "commit"), text_arg(a, "path"));
    if (op == "push")
        return git_push(text_arg(a, "path"), text_arg(a, "remote"), text_arg(a, "branch"), flag_arg(a, "set_upstream"));
    if (op == "pull")
        return git_pull(text_arg(a, "path"), text_arg(a, "remote"), text_arg(a, "branch"));
    if (op == "fetch")
        return git_fetch(text_arg(a, "path"), text_arg(a, "remote"));
    if (op == "clone")
        return git_clone(text_arg(a, "url"), text_arg(a, "path"));
    return fmt::format("Error: unknown git operation '{}' \u2014 use {}", op, kGitOps);
}

}  // namespace pelunox::tools
