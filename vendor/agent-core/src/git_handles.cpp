/*
 * Wraps the libgit2 function table for the rest of the engine: loading it, turning its last error
 * into an Error, converting ids and finding trees. The table must have been loaded through
 * ensure_libgit2 before the other calls use it. lookup_tree falls back on store_tree_if_empty, so
 * looking up the empty tree can write to the repository.
 */
#include "agent-core/src/git_handles.hpp"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define PELUNOX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested #if because a preprocessor without __has_feature could
// not parse it on the #elif line.
#define PELUNOX_LEAK_CHECKED 1
#endif
#endif
#ifdef PELUNOX_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace pelunox::agent_core {

Result<void> ensure_libgit2()
{
    if (const auto& loaded = load_libgit2(); !loaded)
        return tl::unexpected(loaded.error());
    return {};
}

std::string git_error_text()
{
    const git_error* e = git2().error_last();
    if (!e || !e->message || !*e->message)
        return "unknown error";
    return e->message;
}

Error git_error_with_context(std::string context)
{
    return Error(git_error_text()).with_context(std::move(context));
}

Result<void> load_object_database(git_repository* repo)
{
    git_odb* odb = nullptr;
    int loaded = 0;
    {
#ifdef PELUNOX_LEAK_CHECKED
        // What the library loses when this load fails is its own, and it
        // is lost here or nowhere: the leak check is told to let it be.
        __lsan::ScopedDisabler lost_by_a_failed_load;
#endif
        loaded = git2().repository_odb(&odb, repo);
    }
    if (loaded != 0)
        return fail(Error(git_error_text()));
    // This drops only the reference handed out here; the repository keeps its own, so the database
    // stays loaded.
    git2().odb_free(odb);
    return {};
}

git_oid to_git_oid(const ObjectId& id)
{
    // Zeroed first, so an id shorter than the array leaves no stray bytes behind it.
    git_oid oid{};
    std::memcpy(oid.id, id.data(), std::min(id.size(), sizeof oid.id));
    return oid;
}

ObjectId from_git_oid(const git_oid* oid)
{
    return ObjectId::from_bytes(oid->id, sizeof oid->id);
}

Result<TreePtr> lookup_tree(git_repository* repo, const ObjectId& id)
{
    git_oid oid = to_git_oid(id);
    git_tree* tree = nullptr;
    if (git2().tree_lookup(&tree, repo, &oid) == 0)
        return TreePtr(tree);
    if (id != empty_tree_id(id.kind()))
        return fail(Error(git_error_text()));
    // Only the well-known empty tree gets this far. It is stored and then looked up once more,
    // while a lookup of another missing id has already failed above.
    TRY(store_tree_if_empty(repo, id));
    if (git2().tree_lookup(&tree, repo, &oid) != 0)
        return fail(Error(git_error_text()));
    return TreePtr(tree);
}

Result<void> store_tree_if_empty(git_repository* repo, const ObjectId& id)
{
    if (id != empty_tree_id(id.kind()))
        return ok();
    git_odb* odb = nullptr;
    if (git2().repository_odb(&odb, repo) != 0)
        return fail(Error(git_error_text()));
    git_oid oid = to_git_oid(id);
    bool stored = git2().odb_exists(odb, &oid) == 1;
    git2().odb_free(odb);
    if (stored)
        return ok();
    git_treebuilder* builder = nullptr;
    // A null source tree starts the builder with no entries, so writing it produces the empty
    // tree.
    if (git2().treebuilder_new(&builder, repo, nullptr) != 0)
        return fail(Error(git_error_text()));
    TreeBuilderPtr owned(builder);
    if (git2().treebuilder_write(&oid, builder) != 0)
        return fail(Error(git_error_text()));
    return ok();
}

}  // namespace pelunox::agent_core
