// commit::write_conflicted_commit: the tree layout of a conflicted commit.

#include <algorithm>

#include "agent-core/src/commit.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::commit {

namespace {

// The tree holding one blob per path, at that path, whose content is the
// path's text.
Result<ObjectId> conflicted_files_tree(const AgentRepo& repo, std::span<const std::string> paths)
{
    // A later equal path replaces the earlier one; the content is the same.
    std::vector<std::string> unique;
    for (const std::string& p : paths)
        if (std::find(unique.begin(), unique.end(), p) == unique.end())
            unique.push_back(p);
    std::vector<git_tree_update> updates;
    // `u.path` borrows the string's buffer, so `unique` must stay unchanged until the tree has
    // been created.
    for (const std::string& p : unique) {
        ObjectId blob = TRY(repo.write_blob(p));
        git_tree_update u{};
        u.action = GIT_TREE_UPDATE_UPSERT;
        u.id = to_git_oid(blob);
        u.filemode = GIT_FILEMODE_BLOB;
        u.path = p.c_str();
        updates.push_back(u);
    }
    // The updates are applied to an empty base tree. libgit2 creates the folders in between, so
    // "a/b.txt" becomes a blob `b.txt` inside a tree `a`.
    TreePtr empty = TRY(lookup_tree(repo.raw(), repo.empty_tree()));
    git_oid out;
    if (git2().tree_create_updated(&out, repo.raw(), empty.get(), updates.size(), updates.data()) != 0)
        return fail(Error(git_error_text()));
    return from_git_oid(&out);
}

}  // namespace

// Writes only a tree and returns its id; making the commit is left to the caller. The root holds
// just the five dot-named entries, whose names must agree with those listed in the message block
// of conflict.cpp.
Result<ObjectId> write_conflicted_commit(const AgentRepo& repo, const ObjectId& auto_resolution,
                                         const ObjectId& ours, const ObjectId& theirs, const ObjectId& base,
                                         std::span<const std::string> paths)
{
    git_treebuilder* raw_builder = nullptr;
    if (git2().treebuilder_new(&raw_builder, repo.raw(), nullptr) != 0)
        return fail(Error(git_error_text()));
    // Owns the builder from here on, so each early return below frees it.
    TreeBuilderPtr builder(raw_builder);
    auto insert = [&](const char* name, const ObjectId& tree) -> Result<void> {
        // Has to come before the insert, because libgit2 by default refuses an entry whose object
        // is not in the database, and an empty tree's id can be known without being stored.
        TRY(store_tree_if_empty(repo.raw(), tree));
        git_oid oid = to_git_oid(tree);
        if (git2().treebuilder_insert(nullptr, builder.get(), name, &oid, GIT_FILEMODE_TREE) != 0)
            return fail(Error(git_error_text()));
        return ok();
    };
    TRY(insert(".auto-resolution", auto_resolution));
    TRY(insert(".conflict-side-0", ours));
    TRY(insert(".conflict-side-1", theirs));
    TRY(insert(".conflict-base-0", base));
    // The inner TRY runs first, so a failed path list returns before this entry is added and no
    // root tree is written.
    TRY(insert(".conflict-files", TRY(conflicted_files_tree(repo, paths))));
    git_oid out;
    if (git2().treebuilder_write(&out, builder.get()) != 0)
        return fail(Error(git_error_text()));
    return from_git_oid(&out);
}

}  // namespace pelunox::agent_core::commit
