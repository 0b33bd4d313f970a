#include "git_internal/repo_access.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

constexpr std::string_view kCheckpointIgnore = "env/\n*.log\n";

std::optional<AgentRepo> discover_or_none(const fs::path& folder)
{
    auto repo = AgentRepo::discover(folder);
    if (!repo)
        return std::nullopt;
    return std::move(*repo);
}

// Whether the repository's working folder is the folder itself.
bool works_in(const AgentRepo& repo, const fs::path& folder)
{
    auto workdir = repo.workdir();
    return workdir && canonical_or_same(repo_root(repo)) == canonical_or_same(folder);
}

tl::unexpected<std::string> error_text(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace

std::optional<AgentRepo> open_repo_at(std::string_view path)
{
    fs::path p(path);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
        if (!p.has_parent_path())
            return std::nullopt;
        p = p.parent_path();
    }
    return discover_or_none(p);
}

std::optional<AgentRepo> open_nested_repo_at(std::string_view folder)
{
    fs::path p(folder);
    std::error_code ec;
    if (!fs::is_directory(p, ec))
        return std::nullopt;
    fs::directory_iterator it(p, ec);
    if (ec)
        return std::nullopt;
    std::vector<fs::path> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code entry_ec;
        if (fs::exists(fs::symlink_status(it->path() / ".git", entry_ec)))
            candidates.push_back(it->path());
    }
    if (candidates.empty())
        return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    return discover_or_none(candidates.front());
}

std::optional<AgentRepo> open_view_repo(std::string_view path)
{
    if (auto repo = open_repo_at(path))
        return repo;
    return open_nested_repo_at(path);
}

tl::expected<AgentRepo, std::string> ensure_repo(std::string_view folder_text)
{
    fs::path folder(folder_text);
    std::lock_guard creating(creation_mutex());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return error_text(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
    fs::path ignore = folder / ".gitignore";
    if (!fs::exists(fs::symlink_status(ignore, ec))) {
        std::ofstream out(ignore, std::ios::binary);
        out << kCheckpointIgnore;  // a failed write is passed over
    }
    if (auto repo = discover_or_none(folder); repo && works_in(*repo, folder))
        return std::move(*repo);
    auto created = AgentRepo::init(folder);
    if (!created) {
        std::string cause = created.error().to_string();
        return error_text(fmt::format("git init failed in {}: {}", folder.string(), cause));
    }
    return std::move(*created);
}

tl::expected<std::optional<std::string>, std::string> commit_all(std::string_view folder, std::string_view message)
{
    std::string trimmed(unicode_trim(message));
    if (trimmed.empty())
        return error_text("commit message is empty");
    auto repo = ensure_repo(folder);
    if (!repo)
        return error_text(repo.error());
    auto lock = ac::RepositoryLock::acquire(*repo);
    if (!lock)
        return error_text("cannot lock repository: " + lock.error().to_string());

    std::string branch = repo->default_branch();
    std::optional<ac::ObjectId> head_tree;
    if (auto head = ac::branch::resolve_branch_head(*repo, branch))
        if (auto tree = repo->commit_tree_id(*head))
            head_tree = *tree;
    auto tree = ac::workspace::build_worktree_tree(*repo);
    if (!tree)
        return error_text("git status failed: " + tree.error().to_string());
    if (head_tree && *head_tree == *tree)
        return std::optional<std::string>();
    auto outcome = ac::workspace::commit_worktree_to_branch(*repo, branch, trimmed, {});
    if (!outcome)
        return error_text("git commit failed: " + outcome.error().to_string());
    return std::optional<std::string>(outcome->commit);
}

std::optional<std::string> head_commit(std::string_view folder_text)
{
    fs::path folder(folder_text);
    auto repo = discover_or_none(folder);
    if (!repo || !works_in(*repo, folder))
        return std::nullopt;
    auto head = ac::branch::resolve_branch_head(*repo, repo->default_branch());
    if (!head)
        return std::nullopt;
    return head->hex();
}

tl::expected<void, std::string> restore_commit(std::string_view folder_text, std::string_view commit)
{
    std::string trimmed(unicode_trim(commit));
    if (trimmed.empty())
        return error_text("commit id is empty");
    fs::path folder(folder_text);
    auto repo = discover_or_none(folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || !repo || !works_in(*repo, folder))
        return error_text(fmt::format("no repository in {}", folder.string()));
    auto lock = ac::RepositoryLock::acquire(*repo);
    if (!lock)
        return error_text("cannot lock repository: " + lock.error().to_string());
    auto id = resolve_revision(*repo, trimmed);
    if (!id)
        return error_text(fmt::format("cannot resolve commit '{}'", trimmed));
    auto tree = repo->commit_tree_id(*id);
    if (!tree)
        return error_text(fmt::format("'{}' is not a commit", trimmed));
    if (auto done = ac::workspace::checkout_tree(*repo, *tree); !done)
        return error_text("git restore failed: " + done.error().to_string());
    return {};
}

std::string short_date(int64_t seconds)
{
    int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        --days;
    auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    int64_t year = 1970;
    while (days >= (leap(year) ? 366 : 365)) {
        days -= leap(year) ? 366 : 365;
        ++year;
    }
    while (days < 0) {  // before 1970: walk back whole years
        --year;
        days += leap(year) ? 366 : 365;
    }
    int lengths[12] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (days >= lengths[month])
        days -= lengths[month++];
    return fmt::format("{:04}-{:02}-{:02}", year, month + 1, days + 1);
}

}  // namespace pelunox::git_internal
