/*
 * Opens the system's libgit2 at run time, fills one table of function pointers from it, and hands
 * that table to the rest of the engine. git2() is the way in for ordinary calls: it goes through
 * load_libgit2(), which runs open_libgit2() once and keeps the answer, table or error. Binding
 * comes first, then initialisation, then the extension list, and the table is handed out after all
 * three have succeeded. g_initialised records a successful load so that release_libgit2() can shut
 * the library down without causing a load, and g_load_mutex keeps a load and a release from
 * running at the same time.
 */
#include "agent-core/src/libgit2_api.hpp"

#include <algorithm>

#include <atomic>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "loadable/library.hpp"

#ifndef PELUNOX_LIBGIT2_SONAME
#error "PELUNOX_LIBGIT2_SONAME names the libgit2 the engine was built against"
#endif

namespace pelunox::agent_core {

namespace {

// Does the real work of a load and has load_libgit2 as its one caller, which runs it once under
// g_load_mutex. It fills a static table without any locking of its own, so it must not be called
// from elsewhere. Each failing step returns an error and no pointer.
Result<const Libgit2*> open_libgit2()
{
    // Static because the pointers bound below lead into this library: it has to stay open after
    // the function returns, for as long as the table is used.
    static const auto library = loadable::Library::system("the git engine", PELUNOX_LIBGIT2_SONAME);
    if (!library)
        return tl::unexpected(library.error());
    // Static as well, since callers are given its address. The braces start every pointer at null,
    // so a member added to Libgit2 without a bind line here stays null and crashes when it is
    // first called.
    static Libgit2 api{};
    loadable::Binder bind(*library);
    // Each line pairs a member with the exported name of the same function. The member's type
    // comes from git2.h, but the name is plain text which the compiler cannot compare with it: a
    // name that belongs to another function would still compile and then be called with the wrong
    // arguments. Adding a function therefore takes two matching edits, the member in the header
    // and its line here.
    bind(api.attr_get_many, "git_attr_get_many");
    bind(api.attr_value, "git_attr_value");
    bind(api.blob_create_from_buffer, "git_blob_create_from_buffer");
    bind(api.blob_rawcontent, "git_blob_rawcontent");
    bind(api.blob_rawsize, "git_blob_rawsize");
    bind(api.buf_dispose, "git_buf_dispose");
    bind(api.commit_author, "git_commit_author");
    bind(api.commit_create_from_ids, "git_commit_create_from_ids");
    bind(api.commit_message_raw, "git_commit_message_raw");
    bind(api.commit_parent_id, "git_commit_parent_id");
    bind(api.commit_parentcount, "git_commit_parentcount");
    bind(api.commit_time, "git_commit_time");
    bind(api.commit_tree_id, "git_commit_tree_id");
    bind(api.config_free, "git_config_free");
    bind(api.config_new, "git_config_new");
    bind(api.config_add_file_ondisk, "git_config_add_file_ondisk");
    bind(api.config_open_ondisk, "git_config_open_ondisk");
    bind(api.config_get_bool, "git_config_get_bool");
    bind(api.repository_set_config, "git_repository_set_config");
    bind(api.config_get_string_buf, "git_config_get_string_buf");
    bind(api.error_last, "git_error_last");
    bind(api.index_add, "git_index_add");
    bind(api.index_conflict_iterator_free, "git_index_conflict_iterator_free");
    bind(api.index_conflict_iterator_new, "git_index_conflict_iterator_new");
    bind(api.index_conflict_next, "git_index_conflict_next");
    bind(api.index_conflict_remove, "git_index_conflict_remove");
    bind(api.index_free, "git_index_free");
    bind(api.index_entrycount, "git_index_entrycount");
    bind(api.index_get_byindex, "git_index_get_byindex");
    bind(api.index_get_bypath, "git_index_get_bypath");
    bind(api.index_has_conflicts, "git_index_has_conflicts");
    bind(api.index_open, "git_index_open");
    bind(api.index_read_tree, "git_index_read_tree");
    bind(api.index_remove, "git_index_remove");
    bind(api.index_remove_directory, "git_index_remove_directory");
    bind(api.index_write, "git_index_write");
    bind(api.index_write_tree_to, "git_index_write_tree_to");
    // The next three are only looked up here. Init and opts are called further down, once the
    // binding has been checked, and shutdown is called by release_libgit2.
    bind(api.libgit2_init, "git_libgit2_init");
    bind(api.libgit2_opts, "git_libgit2_opts");
    bind(api.libgit2_shutdown, "git_libgit2_shutdown");
    bind(api.merge_base, "git_merge_base");
    bind(api.merge_file_from_index, "git_merge_file_from_index");
    bind(api.merge_file_result_free, "git_merge_file_result_free");
    bind(api.merge_trees, "git_merge_trees");
    bind(api.message_trailer_array_free, "git_message_trailer_array_free");
    bind(api.message_trailers, "git_message_trailers");
    bind(api.object_free, "git_object_free");
    bind(api.object_id, "git_object_id");
    bind(api.object_lookup, "git_object_lookup");
    bind(api.object_type, "git_object_type");
    bind(api.object_type2string, "git_object_type2string");
    bind(api.odb_exists, "git_odb_exists");
    bind(api.odb_exists_ext, "git_odb_exists_ext");
    bind(api.odb_free, "git_odb_free");
    bind(api.odb_hash, "git_odb_hash");
    bind(api.odb_hashfile, "git_odb_hashfile");
    bind(api.odb_object_data, "git_odb_object_data");
    bind(api.odb_object_free, "git_odb_object_free");
    bind(api.odb_object_size, "git_odb_object_size");
    bind(api.odb_object_type, "git_odb_object_type");
    bind(api.odb_read, "git_odb_read");
    bind(api.odb_write, "git_odb_write");
    bind(api.oid_equal, "git_oid_equal");
    bind(api.reference_create, "git_reference_create");
    bind(api.reference_delete, "git_reference_delete");
    bind(api.reference_free, "git_reference_free");
    bind(api.reference_iterator_free, "git_reference_iterator_free");
    bind(api.reference_iterator_glob_new, "git_reference_iterator_glob_new");
    bind(api.reference_iterator_new, "git_reference_iterator_new");
    bind(api.reference_lookup, "git_reference_lookup");
    bind(api.reference_name, "git_reference_name");
    bind(api.reference_name_is_valid, "git_reference_name_is_valid");
    bind(api.reference_name_to_id, "git_reference_name_to_id");
    bind(api.reference_next, "git_reference_next");
    bind(api.reference_normalize_name, "git_reference_normalize_name");
    bind(api.reference_remove, "git_reference_remove");
    bind(api.reference_symbolic_create, "git_reference_symbolic_create");
    bind(api.reference_symbolic_target, "git_reference_symbolic_target");
    bind(api.reference_target, "git_reference_target");
    bind(api.reference_type, "git_reference_type");
    bind(api.reflog_delete, "git_reflog_delete");
    bind(api.repository_commondir, "git_repository_commondir");
    bind(api.repository_config, "git_repository_config");
    bind(api.repository_discover, "git_repository_discover");
    bind(api.repository_free, "git_repository_free");
    bind(api.repository_index, "git_repository_index");
    bind(api.repository_init, "git_repository_init");
    bind(api.repository_odb, "git_repository_odb");
    bind(api.repository_open, "git_repository_open");
    bind(api.repository_open_ext, "git_repository_open_ext");
    bind(api.repository_path, "git_repository_path");
    bind(api.repository_workdir, "git_repository_workdir");
    bind(api.revparse_single, "git_revparse_single");
    bind(api.signature_default, "git_signature_default");
    bind(api.signature_free, "git_signature_free");
    bind(api.signature_new, "git_signature_new");
    bind(api.status_byindex, "git_status_byindex");
    bind(api.status_list_entrycount, "git_status_list_entrycount");
    bind(api.status_list_free, "git_status_list_free");
    bind(api.status_list_new, "git_status_list_new");
    bind(api.tree_create_updated, "git_tree_create_updated");
    bind(api.tree_entry_byindex, "git_tree_entry_byindex");
    bind(api.tree_entry_byname, "git_tree_entry_byname");
    bind(api.tree_entry_bypath, "git_tree_entry_bypath");
    bind(api.tree_entry_filemode_raw, "git_tree_entry_filemode_raw");
    bind(api.tree_entry_free, "git_tree_entry_free");
    bind(api.tree_entry_id, "git_tree_entry_id");
    bind(api.tree_entry_name, "git_tree_entry_name");
    bind(api.tree_entry_to_object, "git_tree_entry_to_object");
    bind(api.tree_entry_type, "git_tree_entry_type");
    bind(api.tree_entrycount, "git_tree_entrycount");
    bind(api.tree_free, "git_tree_free");
    bind(api.tree_lookup, "git_tree_lookup");
    bind(api.tree_walk, "git_tree_walk");
    bind(api.treebuilder_free, "git_treebuilder_free");
    bind(api.treebuilder_insert, "git_treebuilder_insert");
    bind(api.treebuilder_new, "git_treebuilder_new");
    bind(api.treebuilder_write, "git_treebuilder_write");
    bind(api.commit_free, "git_commit_free");
    bind(api.blob_free, "git_blob_free");
    bind(api.transaction_free, "git_transaction_free");
    bind(api.revwalk_free, "git_revwalk_free");
    // Checked once after the whole list and before anything is called through the table, so a
    // failed bind ends the load here with the binder's error.
    if (!bind.result())
        return tl::unexpected(bind.result().error());
    // git_libgit2_init answers the number of initialisations so far, not zero, when it succeeds: a
    // first call gives 1. Only a negative value is an error, so a test against zero would refuse a
    // good start.
    if (api.libgit2_init() < 0)
        return fail("the git engine cannot start: libgit2 did not initialise");
    // The repository extensions git writes whose repositories the engine
    // works in as they are: their settings change nothing it reads or
    // writes (objects are never pruned here, and a partial clone's missing
    // objects are the same error as any missing object). A SHA-256 object
    // format is refused before the library opens such a repository.
    const char* extensions[std::size(kKnownExtensions)];
    // The option takes a pointer to plain const char* elements, while the elements of the
    // constexpr list are themselves const. The names are copied into a local array of the same
    // length to get the right type.
    std::copy(std::begin(kKnownExtensions), std::end(kKnownExtensions), extensions);
    // git_libgit2_opts is variadic, so the compiler does not check what follows the option. It
    // reads an array pointer and then a size_t count; std::size gives exactly that type, here with
    // the value 6, where a plain int literal could be read wrongly.
    if (api.libgit2_opts(GIT_OPT_SET_EXTENSIONS, extensions, std::size(extensions)) < 0)
        return fail("the git engine cannot start: libgit2 refused its repository extensions");
    return &api;
}

// Held through the load and through release_libgit2: a release waits for a
// load under way, and a load never starts while one shuts the library down.
std::mutex g_load_mutex;
// The table once the library is loaded and initialised, until released.
std::atomic<const Libgit2*> g_initialised{nullptr};

}  // namespace

// Callers that arrive during the first load wait in the static's own initialisation until the
// lambda returns, and later calls take no lock. An error is kept just like a table, so a failed
// load is not tried again in this process.
const Result<const Libgit2*>& load_libgit2()
{
    // A function-local static: opened once, safely from any thread.
    static const Result<const Libgit2*> loaded = [] {
        // Guards against release_libgit2, not against other loaders, which the static already
        // holds back. It is taken inside the initialiser, so code that holds g_load_mutex must not
        // call load_libgit2 or git2: a first load would then wait for a lock its own thread holds.
        std::lock_guard lock(g_load_mutex);
        Result<const Libgit2*> opened = open_libgit2();
        // Stored only on success, so a release after a failed load finds null and does nothing.
        if (opened)
            g_initialised.store(*opened, std::memory_order_release);
        return opened;
    }();
    return loaded;
}

// Undoes the one git_libgit2_init of the load. The result kept in load_libgit2 is not cleared: it
// goes on answering the same table and does not initialise the library again, which is why no git
// call may follow.
void release_libgit2()
{
    std::lock_guard lock(g_load_mutex);
    // Taking the pointer and leaving null in one step makes a second release a no-op, so init and
    // shutdown stay paired one to one. The table comes from g_initialised rather than git2(),
    // which would load the library just to close it and would need the mutex already held here.
    if (const Libgit2* api = g_initialised.exchange(nullptr, std::memory_order_acq_rel))
        api->libgit2_shutdown();
}

// Turns the load error into an exception, so that call sites can write git2().name(...) without
// checking a Result each time.
const Libgit2& git2()
{
    const auto& loaded = load_libgit2();
    if (!loaded)
        throw std::runtime_error(loaded.error().message());
    // The first star opens the Result, the second follows the pointer to the static table, so the
    // reference stays valid after the call.
    return **loaded;
}

}  // namespace pelunox::agent_core
