#include "git_internal/status.hpp"
#include "core/text/utf8.hpp"

#include <future>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/ignore.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/workspace.hpp"
#include "git_internal/common.hpp"
#include "git_internal/repo_access.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

Json status_answer(bool repo, std::string root, Json entries)
{
    Json j = Json::object();
    j["ok"] = true;
    j["repo"] = repo;
    j["root"] = std::move(root);
    j["status"] = std::move(entries);
    return j;
}

// The tree the working folder is compared with.
ac::ObjectId status_base_tree(const AgentRepo& repo)
{
    if (repo.head_commit_id())
        return repo.head_tree_id_or_empty();
    if (auto head = ac::branch::resolve_branch_head(repo, repo.default_branch()))
        if (auto tree = repo.commit_tree_id(*head))
            return *tree;
    return repo.empty_tree();
}

// Whether `path` lies inside `folder`, component by component.
bool lies_inside(const fs::path& path, const fs::path& folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            return true;  // a trailing separator
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

struct StatusReporter {
    fs::path root;
    std::optional<fs::path> restriction;
    Json entries = Json::array();

    void report(const std::string& rel, std::string_view code)
    {
        fs::path full = root / rel;
        if (restriction) {
            std::error_code ec;
            fs::path resolved = fs::canonical(full, ec);
            if (!ec && !lies_inside(resolved, *restriction))
                return;
        }
        Json e = Json::object();
        e["path"] = path_text(full);
        e["rel"] = rel;
        e["code"] = code;
        e["folder"] = false;
        entries.push_back(std::move(e));
    }
};

std::string relative_text(const fs::path& entry, const fs::path& workdir)
{
    std::string full = entry.native();
    std::string base = workdir.native();
    std::string rel = full.size() > base.size() ? full.substr(base.size()) : std::string();
    while (!rel.empty() && rel.front() == '/')
        rel.erase(0, 1);
    return utf8_lossy(rel);
}

bool under_git(std::string_view rel)
{
    return rel == ".git" || rel.starts_with(".git/");
}

void walk_untracked(const fs::path& workdir, const ac::IgnoreFilter& filter,
                    const std::unordered_set<std::string>& tracked, std::unordered_set<std::string>& untracked,
                    StatusReporter& out)
{
    std::vector<fs::path> stack{workdir};
    while (!stack.empty()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            std::string rel = relative_text(it->path(), workdir);
            if (under_git(rel))
                continue;
            std::error_code type_ec;
            bool is_folder = it->is_directory(type_ec) && !it->is_symlink(type_ec);
            if (filter.is_ignored_here(rel, is_folder))
                continue;
            if (is_folder && ac::workspace::is_nested_repository(it->path())) {
                // A repository of its own: a submodule's status is its
                // gitlink's (the snapshot's comparison); any other nested
                // repository is one untracked entry, as git lists it.
                if (!tracked.count(rel)) {
                    untracked.insert(rel);
                    out.report(rel, "?");
                }
                continue;
            }
            if (is_folder) {
                stack.push_back(it->path());
                continue;
            }
            if (tracked.count(rel))
                continue;
            untracked.insert(rel);
            out.report(rel, "?");
        }
    }
}

std::string_view change_code(const ac::types::TreeStatus& status)
{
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

}  // namespace

Json git_status(std::string_view path)
{
    auto repo = open_view_repo(path);
    if (!repo) {
        Json j = status_answer(false, "", Json::array());
        return mark_refused(j, path);
    }

    StatusReporter out;
    out.root = repo_root(*repo);
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec))
        out.restriction = canonical_or_same(fs::path(path));

    auto workdir = repo->workdir();
    if (workdir) {
        fs::path wd = repo_root(*repo);
        ac::ObjectId base = status_base_tree(*repo);
        // The snapshot does not depend on the walk: it runs beside it on a
        // second handle of its own and is waited for before the answer.
        auto second = repo->clone();
        std::future<Result<ac::ObjectId>> snapshot;
        if (second)
            snapshot = std::async(std::launch::async,
                                  [&second] { return ac::workspace::build_worktree_tree(*second); });
        std::unordered_set<std::string> tracked;
        if (auto flat = ac::diff::flat_tree(*repo, base))
            for (const auto& [p, _] : *flat)
                tracked.insert(p);
        auto filter = ac::IgnoreFilter::load(wd, repo->git_dir());
        std::unordered_set<std::string> untracked;
        walk_untracked(wd, filter, tracked, untracked, out);
        if (auto tree = second ? snapshot.get() : ac::workspace::build_worktree_tree(*repo))
            if (auto changes = ac::diff::changes_between_trees(*repo, base, *tree))
                for (const auto& change : *changes) {
                    std::string rel = utf8_lossy(change.path);
                    if (!untracked.count(rel))
                        out.report(rel, change_code(change.status));
                }
    }
    return status_answer(true, path_text(out.root), std::move(out.entries));
}

}  // namespace pelunox::git_internal
