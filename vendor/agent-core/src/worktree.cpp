#include "agent-core/src/worktree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/files.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/types.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/paths.hpp"

namespace pelunox::agent_core::worktree {
namespace {

std::filesystem::path common_folder(const AgentRepo& repo)
{
    const char* common = git2().repository_commondir(repo.raw());
    return common ? std::filesystem::path(common) : repo.git_dir();
}

// Where the open folder stands now.
std::optional<std::filesystem::path> location_of(int fd)
{
    std::error_code ec;
    std::filesystem::path at = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !at.is_absolute())
        return std::nullopt;
    return at;
}

Error errno_error(int err, const std::string& what) { return Error(std::strerror(err)).with_context(what); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::filesystem::path canonical_or_self(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path c = std::filesystem::canonical(path, ec);
    return ec ? path : c;
}

// Whether `folder` may be deleted as the worktree whose administrative
// folder is `admin`: its ".git" is a regular file naming that very folder,
// and it is none of the folders never removed.
bool removable_worktree_folder(const AgentRepo& repo, const std::filesystem::path& folder, const struct stat& admin)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return false;
    std::filesystem::path dot_git = folder / ".git";
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(dot_git, ec)))
        return false;
    auto text = read_trimmed_file(dot_git);
    if (!text || !text->starts_with("gitdir:"))
        return false;
    std::string named = text->substr(7);
    named.erase(0, named.find_first_not_of(" \t"));
    struct stat named_st {};
    if (::stat(named.c_str(), &named_st) != 0 || !same_file(named_st, admin))
        return false;
    std::filesystem::path self = canonical_or_self(folder);
    if (self == self.root_path())
        return false;
    if (auto workdir = repo.workdir(); workdir && canonical_or_self(*workdir) == self)
        return false;
    if (auto home = paths::home_folder(); home && canonical_or_self(*home) == self)
        return false;
    return true;
}

}  // namespace

bool valid_worktree_id(std::string_view id)
{
    return !id.empty() && id != "." && id.find('/') == std::string_view::npos &&
           id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos;
}

Result<HeldGitFolder> hold_git_folder(const AgentRepo& repo)
{
    const std::filesystem::path named = common_folder(repo);
    Fd fd = TRY(beneath::open_root(named));
    auto at = location_of(fd.get());
    if (!at)
        return fail("failed to locate " + named.string());
    return HeldGitFolder{std::move(fd), std::move(*at)};
}

Result<void> still_held(const AgentRepo& repo, const HeldGitFolder& held)
{
    const std::filesystem::path named = common_folder(repo);
    struct stat now {}, then {};
    if (::stat(named.c_str(), &now) != 0 || ::fstat(held.fd.get(), &then) != 0 || !same_file(now, then))
        return fail("the repository's git folder " + named.string() + " changed while the request ran");
    return ok();
}

Result<void> records_worktree(const HeldGitFolder& held, std::string_view id)
{
    if (!valid_worktree_id(id))
        return fail("invalid worktree id '" + std::string(id) + "'");
    auto records = beneath::open_subdir(held.fd.get(), "worktrees", false);
    const auto record = records ? beneath::stat_at(records->get(), id) : std::nullopt;
    if (!record || !S_ISDIR(record->st_mode))
        return fail("git's record of worktree " + std::string(id) + " is not in " + held.path.string());
    return ok();
}

Result<WorktreeInfo> create_worktree(const AgentRepo& repo, std::string_view id, const std::filesystem::path& folder,
                                     const ObjectId& commit)
{
    HeldGitFolder held = TRY(hold_git_folder(repo));
    return create_worktree(repo, held, id, folder, commit);
}

Result<WorktreeInfo> create_worktree(const AgentRepo& repo, const HeldGitFolder& held, std::string_view id,
                                     const std::filesystem::path& folder, const ObjectId& commit)
{
    if (!valid_worktree_id(id))
        return fail("invalid worktree id '" + std::string(id) + "'");
    const std::string name(id);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail(Error(ec.message()).with_context("failed to create worktree dir " + folder.string()));
    if (std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", ec)))
        return fail("refusing to create worktree over existing directory " + folder.string());
    Fd tree = TRY_CTX(beneath::open_root(folder), "failed to create worktree dir " + folder.string());
    const bool was_empty = std::filesystem::is_empty(folder, ec) && !ec;
    Fd records = TRY_CTX(beneath::open_subdir(held.fd.get(), "worktrees", true),
                         "failed to create " + (held.path / "worktrees").string());
    const std::filesystem::path admin = held.path / "worktrees" / name;
    bool made_admin = false;
    // What this call made goes again when a later step fails: no record is
    // left without its worktree, no worktree without its record.
    auto undo = [&](Error why) -> Result<WorktreeInfo> {
        if (made_admin)
            (void)beneath::remove_at(records.get(), name);
        if (was_empty)
            (void)beneath::empty_at(tree.get());
        else
            (void)beneath::remove_at(tree.get(), ".git");
        return fail(std::move(why));
    };
    if (::mkdirat(records.get(), name.c_str(), 0777) == 0)
        made_admin = true;
    else if (errno != EEXIST)
        return fail(errno_error(errno, "failed to create " + admin.string()));
    auto admin_fd = beneath::open_subdir(records.get(), name, false);
    if (!admin_fd)
        return undo(Error(admin_fd.error()).with_context("failed to create " + admin.string()));
    for (auto [file, bytes] : {std::pair<const char*, std::string>{"gitdir", (folder / ".git").string() + "\n"},
                               {"commondir", "../..\n"},
                               {"HEAD", commit.hex() + "\n"}})
        if (auto written = beneath::write_at(admin_fd->get(), file, bytes, beneath::FileKind::Regular); !written)
            return undo(Error(written.error()).with_context("failed to write " + (admin / file).string()));
    if (auto written = beneath::write_at(tree.get(), ".git", "gitdir: " + admin.string() + "\n",
                                         beneath::FileKind::Regular);
        !written)
        return undo(Error(written.error()).with_context("failed to write " + (folder / ".git").string()));
    git_oid oid = to_git_oid(commit);
    git_object* raw = nullptr;
    if (git2().object_lookup(&raw, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
        return undo(Error(git_error_text()));
    ObjectPtr object(raw);
    if (git2().object_type(object.get()) != GIT_OBJECT_COMMIT)
        return undo(Error("commit does not resolve to a tree: object " + commit.hex() + " is a " +
                          git2().object_type2string(git2().object_type(object.get()))));
    auto tree_id = repo.commit_tree_id(commit);
    if (!tree_id)
        return undo(tree_id.error());
    if (auto written = snapshot::write_tree_to_disk(repo, folder, *tree_id); !written)
        return undo(written.error());
    // The library reads the repository by name: what it read must have
    // been the repository the records went to.
    if (auto same = still_held(repo, held); !same)
        return undo(same.error());
    return WorktreeInfo{name, canonical_or_self(folder).string(), commit.hex()};
}

Result<std::string> commit_worktree(const std::filesystem::path& folder, std::string_view id,
                                    std::string_view branch, std::string_view message)
{
    AgentRepo repo = TRY(AgentRepo::discover(folder));
    std::string ref = types::worktree_branch_ref(id, branch);
    ObjectId tree = TRY(workspace::build_worktree_tree(repo));
    std::vector<ObjectId> parents;
    git_reference* raw = nullptr;
    if (git2().reference_lookup(&raw, repo.raw(), ref.c_str()) == 0) {
        ReferencePtr owned(raw);
        if (git2().reference_type(raw) == GIT_REFERENCE_DIRECT)
            parents.push_back(from_git_oid(git2().reference_target(raw)));
    }
    if (parents.empty())
        if (auto head = repo.head_commit_id())
            if (auto id_of_head = ObjectId::parse(*head))
                parents.push_back(*id_of_head);
    auto [author, committer] = commit::signatures(repo);
    TRY(store_tree_if_empty(repo.raw(), tree));
    ObjectId made = TRY(repo.write_commit(tree, parents, message, author, committer));
    TRY(commit::set_reference(repo, ref, made));
    return made.hex();
}

Result<std::string> merge_worktree_branch(const AgentRepo& repo, std::string_view id, std::string_view branch,
                                          std::string_view target, std::string_view message)
{
    workspace::CommitTarget onto{std::string(target), "refs/agent/branches/" + std::string(target),
                                 branch::resolve_branch_head(repo, target)};
    if (!onto.parent)
        return fail("branch '" + std::string(target) + "' not found");
    return merge_worktree_branch(repo, id, branch, onto, message);
}

Result<std::string> merge_worktree_branch(const AgentRepo& repo, std::string_view id, std::string_view branch,
                                          const workspace::CommitTarget& target, std::string_view message)
{
    std::string ref = types::worktree_branch_ref(id, branch);
    git_reference* raw = nullptr;
    if (git2().reference_lookup(&raw, repo.raw(), ref.c_str()) != 0)
        return fail("worktree branch '" + ref + "' not found");
    ReferencePtr owned(raw);
    if (git2().reference_type(raw) != GIT_REFERENCE_DIRECT)
        return fail("worktree branch '" + ref + "' not found");
    ObjectId tip = from_git_oid(git2().reference_target(raw));
    if (!target.parent)
        return fail(target.label() + " has no commit to merge into");
    const ObjectId& target_head = *target.parent;
    merge::Stack stack{std::string(branch), tip};
    merge::Outcome outcome = TRY(merge::create_workspace_commit(repo, target_head, std::span(&stack, 1)));
    if (!outcome.conflicting.empty()) {
        ObjectId both[] = {tip, target_head};
        ObjectId base = TRY(merge::lowest_merge_base_tree(repo, both));
        ObjectId ours = TRY(repo.commit_tree_id(target_head));
        ObjectId theirs = TRY(repo.commit_tree_id(tip));
        TreeMergeOutcome merged = TRY(repo.merge_trees(base, ours, theirs, false));
        std::string paths;
        for (const MergeConflict& c : merged.conflicts())
            if (!c.path.empty())
                paths += (paths.empty() ? "" : ", ") + c.path;
        return fail("merge conflicts in: " + paths);
    }
    ObjectId tree = TRY(repo.commit_tree_id(outcome.workspace_commit));
    return commit::create_commit_on_ref(repo, target.ref, target_head, tree, message);
}

Result<void> remove_worktree(const AgentRepo& repo, std::string_view id, WorktreeFolder folder_too)
{
    HeldGitFolder held = TRY(hold_git_folder(repo));
    return remove_worktree(repo, held, id, folder_too);
}

Result<void> remove_worktree(const AgentRepo& repo, const HeldGitFolder& held, std::string_view id,
                             WorktreeFolder folder_too)
{
    if (!valid_worktree_id(id))
        return fail("invalid worktree id '" + std::string(id) + "'");
    const std::string name(id);
    const std::filesystem::path admin = held.path / "worktrees" / name;
    if (!beneath::stat_at(held.fd.get(), "worktrees"))
        return ok();
    Fd records = TRY_CTX(beneath::open_subdir(held.fd.get(), "worktrees", false), "failed to remove " + admin.string());
    std::optional<std::filesystem::path> folder;
    if (folder_too == WorktreeFolder::Remove)
        if (auto admin_fd = beneath::open_subdir(records.get(), name, false)) {
            struct stat admin_st {};
            auto named = beneath::read_file_at(admin_fd->get(), "gitdir");
            if (named && ::fstat(admin_fd->get(), &admin_st) == 0) {
                std::string text = *named;
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
                    text.pop_back();
                std::filesystem::path dot_git(text);
                if (dot_git.has_parent_path() && removable_worktree_folder(repo, dot_git.parent_path(), admin_st))
                    folder = dot_git.parent_path();
            }
        }
    TRY_CTX(beneath::remove_at(records.get(), name), "failed to remove " + admin.string());
    if (folder) {
        std::filesystem::path parent = canonical_or_self(*folder).parent_path();
        Fd holder = TRY_CTX(beneath::open_root(parent), "failed to remove " + folder->string());
        TRY_CTX(beneath::remove_at(holder.get(), canonical_or_self(*folder).filename().string()),
                "failed to remove " + folder->string());
    }
    return ok();
}

Result<AgentRepo> open_worktree_repo(const std::filesystem::path& folder) { return AgentRepo::discover(folder); }

}  // namespace pelunox::agent_core::worktree
