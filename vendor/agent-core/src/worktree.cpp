#include "agent-core/src/worktree.hpp"

#include <cstdlib>
#include <fstream>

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

std::filesystem::path admin_folder(const AgentRepo& repo, std::string_view id)
{
    const char* common = git2().repository_commondir(repo.raw());
    std::filesystem::path dir = common ? std::filesystem::path(common) : repo.git_dir();
    return dir / "worktrees" / std::string(id);
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        return fail("failed to write " + path.string());
    return ok();
}

std::filesystem::path canonical_or_self(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path c = std::filesystem::canonical(path, ec);
    return ec ? path : c;
}

// Whether `folder` may be deleted as the worktree of `admin`: its ".git" is a
// regular file naming `admin`, and it is none of the folders never removed.
bool removable_worktree_folder(const AgentRepo& repo, const std::filesystem::path& folder,
                               const std::filesystem::path& admin)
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
    if (canonical_or_self(named) != canonical_or_self(admin))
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

Result<WorktreeInfo> create_worktree(const AgentRepo& repo, std::string_view id, const std::filesystem::path& folder,
                                     const ObjectId& commit)
{
    if (!valid_worktree_id(id))
        return fail("invalid worktree id '" + std::string(id) + "'");
    std::filesystem::path admin = admin_folder(repo, id);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail(Error(ec.message()).with_context("failed to create worktree dir " + folder.string()));
    if (std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", ec)))
        return fail("refusing to create worktree over existing directory " + folder.string());
    TRY(write_whole_file(folder / ".git", "gitdir: " + admin.string() + "\n"));
    std::filesystem::create_directories(admin, ec);
    if (ec)
        return fail(Error(ec.message()).with_context("failed to create " + admin.string()));
    TRY(write_whole_file(admin / "gitdir", (folder / ".git").string() + "\n"));
    TRY(write_whole_file(admin / "commondir", "../..\n"));
    TRY(write_whole_file(admin / "HEAD", commit.hex() + "\n"));
    git_oid oid = to_git_oid(commit);
    git_object* raw = nullptr;
    if (git2().object_lookup(&raw, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
        return fail(git_error_text());
    ObjectPtr object(raw);
    if (git2().object_type(object.get()) != GIT_OBJECT_COMMIT)
        return fail("commit does not resolve to a tree: object " + commit.hex() + " is a " +
                    git2().object_type2string(git2().object_type(object.get())));
    ObjectId tree = TRY(repo.commit_tree_id(commit));
    TRY(snapshot::write_tree_to_disk(repo, folder, tree));
    return WorktreeInfo{std::string(id), canonical_or_self(folder).string(), commit.hex()};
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
    if (!valid_worktree_id(id))
        return fail("invalid worktree id '" + std::string(id) + "'");
    std::filesystem::path admin = admin_folder(repo, id);
    std::optional<std::filesystem::path> folder;
    if (auto named = read_trimmed_file(admin / "gitdir"); named && folder_too == WorktreeFolder::Remove) {
        std::filesystem::path dot_git(*named);
        if (dot_git.has_parent_path() && removable_worktree_folder(repo, dot_git.parent_path(), admin))
            folder = dot_git.parent_path();
    }
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(admin, ec))) {
        std::filesystem::remove_all(admin, ec);
        if (ec)
            return fail(Error(ec.message()).with_context("failed to remove " + admin.string()));
    }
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
