#include "git_internal/status.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <variant>
#include <string>
#include <vector>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/diff.hpp"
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

    // One snapshot of the working folder holds every file git would look
    // at (ignored ones left out, tracked ones kept, nested repositories as
    // their gitlinks): what it adds to the base tree is untracked, the rest
    // of the comparison is the changes. Untracked entries come first.
    if (repo->workdir()) {
        ac::ObjectId base = status_base_tree(*repo);
        std::vector<std::pair<std::string, std::string_view>> changed;
        if (auto tree = ac::workspace::build_worktree_tree(*repo))
            if (auto changes = ac::diff::changes_between_trees(*repo, base, *tree))
                for (const auto& change : *changes) {
                    std::string rel = utf8_lossy(change.path);
                    if (std::holds_alternative<ac::types::Addition>(change.status)) {
                        out.report(rel, "?");
                        continue;
                    }
                    if (const auto* moved = std::get_if<ac::types::Rename>(&change.status)) {
                        out.report(rel, "?");  // as git shows a move it was not told of
                        changed.emplace_back(utf8_lossy(moved->old_path), "D");
                        continue;
                    }
                    changed.emplace_back(std::move(rel), change_code(change.status));
                }
        std::sort(changed.begin(), changed.end());
        for (const auto& [rel, code] : changed)
            out.report(rel, code);
    }
    return status_answer(true, path_text(out.root), std::move(out.entries));
}

}  // namespace pelunox::git_internal
