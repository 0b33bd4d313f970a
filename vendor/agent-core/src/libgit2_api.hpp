#pragma once
// libgit2, opened the first time the engine needs it rather than when the
// program starts: it brings Kerberos, TLS and SSH libraries with it, which
// every start of the manager would otherwise load and set up.

#include <git2.h>
#include <git2/sys/repository.h>
#include <git2/sys/commit.h>

#include "core/error.hpp"

namespace pelunox::agent_core {

// The repository extensions git writes whose repositories the engine works
// in as they are (their settings change nothing it reads or writes): the
// ones the library is told to accept and the only ones a repository may
// name.
inline constexpr const char* kKnownExtensions[] = {"noop",           "noop-v1",         "objectformat",
                                                   "worktreeconfig", "preciousobjects", "partialclone"};

// The libgit2 functions the engine calls, named without their "git_" prefix
// and typed as libgit2 declares them.
struct Libgit2 {
    decltype(&::git_attr_get_many) attr_get_many;
    decltype(&::git_attr_value) attr_value;
    decltype(&::git_blob_create_from_buffer) blob_create_from_buffer;
    decltype(&::git_blob_rawcontent) blob_rawcontent;
    decltype(&::git_blob_rawsize) blob_rawsize;
    decltype(&::git_buf_dispose) buf_dispose;
    decltype(&::git_commit_author) commit_author;
    decltype(&::git_commit_create_from_ids) commit_create_from_ids;
    decltype(&::git_commit_message_raw) commit_message_raw;
    decltype(&::git_commit_parent_id) commit_parent_id;
    decltype(&::git_commit_parentcount) commit_parentcount;
    decltype(&::git_commit_time) commit_time;
    decltype(&::git_commit_tree_id) commit_tree_id;
    decltype(&::git_config_free) config_free;
    decltype(&::git_config_new) config_new;
    decltype(&::git_config_add_file_ondisk) config_add_file_ondisk;
    decltype(&::git_config_open_ondisk) config_open_ondisk;
    decltype(&::git_config_get_bool) config_get_bool;
    decltype(&::git_repository_set_config) repository_set_config;
    decltype(&::git_config_get_string_buf) config_get_string_buf;
    decltype(&::git_error_last) error_last;
    decltype(&::git_index_add) index_add;
    decltype(&::git_index_conflict_iterator_free) index_conflict_iterator_free;
    decltype(&::git_index_conflict_iterator_new) index_conflict_iterator_new;
    decltype(&::git_index_conflict_next) index_conflict_next;
    decltype(&::git_index_conflict_remove) index_conflict_remove;
    decltype(&::git_index_free) index_free;
    decltype(&::git_index_entrycount) index_entrycount;
    decltype(&::git_index_get_byindex) index_get_byindex;
    decltype(&::git_index_get_bypath) index_get_bypath;
    decltype(&::git_index_has_conflicts) index_has_conflicts;
    decltype(&::git_index_open) index_open;
    decltype(&::git_index_read_tree) index_read_tree;
    decltype(&::git_index_remove) index_remove;
    decltype(&::git_index_remove_directory) index_remove_directory;
    decltype(&::git_index_write) index_write;
    decltype(&::git_index_write_tree_to) index_write_tree_to;
    decltype(&::git_libgit2_init) libgit2_init;
    decltype(&::git_libgit2_opts) libgit2_opts;
    decltype(&::git_libgit2_shutdown) libgit2_shutdown;
    decltype(&::git_merge_base) merge_base;
    decltype(&::git_merge_file_from_index) merge_file_from_index;
    decltype(&::git_merge_file_result_free) merge_file_result_free;
    decltype(&::git_merge_trees) merge_trees;
    decltype(&::git_message_trailer_array_free) message_trailer_array_free;
    decltype(&::git_message_trailers) message_trailers;
    decltype(&::git_object_free) object_free;
    decltype(&::git_object_id) object_id;
    decltype(&::git_object_lookup) object_lookup;
    decltype(&::git_object_type) object_type;
    decltype(&::git_object_type2string) object_type2string;
    decltype(&::git_odb_exists) odb_exists;
    decltype(&::git_odb_exists_ext) odb_exists_ext;
    decltype(&::git_odb_free) odb_free;
    decltype(&::git_odb_hash) odb_hash;
    decltype(&::git_odb_hashfile) odb_hashfile;
    decltype(&::git_odb_object_data) odb_object_data;
    decltype(&::git_odb_object_free) odb_object_free;
    decltype(&::git_odb_object_size) odb_object_size;
    decltype(&::git_odb_object_type) odb_object_type;
    decltype(&::git_odb_read) odb_read;
    decltype(&::git_odb_write) odb_write;
    decltype(&::git_oid_equal) oid_equal;
    decltype(&::git_reference_create) reference_create;
    decltype(&::git_reference_delete) reference_delete;
    decltype(&::git_reference_free) reference_free;
    decltype(&::git_reference_iterator_free) reference_iterator_free;
    decltype(&::git_reference_iterator_glob_new) reference_iterator_glob_new;
    decltype(&::git_reference_iterator_new) reference_iterator_new;
    decltype(&::git_reference_lookup) reference_lookup;
    decltype(&::git_reference_name) reference_name;
    decltype(&::git_reference_name_is_valid) reference_name_is_valid;
    decltype(&::git_reference_name_to_id) reference_name_to_id;
    decltype(&::git_reference_next) reference_next;
    decltype(&::git_reference_normalize_name) reference_normalize_name;
    decltype(&::git_reference_remove) reference_remove;
    decltype(&::git_reference_symbolic_create) reference_symbolic_create;
    decltype(&::git_reference_symbolic_target) reference_symbolic_target;
    decltype(&::git_reference_target) reference_target;
    decltype(&::git_reference_type) reference_type;
    decltype(&::git_reflog_delete) reflog_delete;
    decltype(&::git_repository_commondir) repository_commondir;
    decltype(&::git_repository_config) repository_config;
    decltype(&::git_repository_discover) repository_discover;
    decltype(&::git_repository_free) repository_free;
    decltype(&::git_repository_index) repository_index;
    decltype(&::git_repository_init) repository_init;
    decltype(&::git_repository_odb) repository_odb;
    decltype(&::git_repository_open) repository_open;
    decltype(&::git_repository_open_ext) repository_open_ext;
    decltype(&::git_repository_path) repository_path;
    decltype(&::git_repository_workdir) repository_workdir;
    decltype(&::git_revparse_single) revparse_single;
    decltype(&::git_signature_default) signature_default;
    decltype(&::git_signature_free) signature_free;
    decltype(&::git_signature_new) signature_new;
    decltype(&::git_status_byindex) status_byindex;
    decltype(&::git_status_list_entrycount) status_list_entrycount;
    decltype(&::git_status_list_free) status_list_free;
    decltype(&::git_status_list_new) status_list_new;
    decltype(&::git_tree_create_updated) tree_create_updated;
    decltype(&::git_tree_entry_byindex) tree_entry_byindex;
    decltype(&::git_tree_entry_byname) tree_entry_byname;
    decltype(&::git_tree_entry_bypath) tree_entry_bypath;
    decltype(&::git_tree_entry_filemode_raw) tree_entry_filemode_raw;
    decltype(&::git_tree_entry_free) tree_entry_free;
    decltype(&::git_tree_entry_id) tree_entry_id;
    decltype(&::git_tree_entry_name) tree_entry_name;
    decltype(&::git_tree_entry_to_object) tree_entry_to_object;
    decltype(&::git_tree_entry_type) tree_entry_type;
    decltype(&::git_tree_entrycount) tree_entrycount;
    decltype(&::git_tree_free) tree_free;
    decltype(&::git_tree_lookup) tree_lookup;
    decltype(&::git_tree_walk) tree_walk;
    decltype(&::git_treebuilder_free) treebuilder_free;
    decltype(&::git_treebuilder_insert) treebuilder_insert;
    decltype(&::git_treebuilder_new) treebuilder_new;
    decltype(&::git_treebuilder_write) treebuilder_write;
    decltype(&::git_commit_free) commit_free;
    decltype(&::git_blob_free) blob_free;
    decltype(&::git_transaction_free) transaction_free;
    decltype(&::git_revwalk_free) revwalk_free;
};

// Opens libgit2 and initialises it once per process; later calls answer the
// same table, or the same error when it could not be loaded ("... the system
// library libgit2.so.1.5 is missing; install the Debian package ...").
const Result<const Libgit2*>& load_libgit2();

// The table. Repositories are opened after `load_libgit2` succeeded, so the
// engine's calls find it loaded; a call before that loads it, and throws
// std::runtime_error with the load error when libgit2 cannot be loaded.
const Libgit2& git2();

// For a program that ends once its one piece of git work is done: lets
// libgit2 free what it keeps for the process and the calling thread (the
// last error's text among it), when it was loaded; a process that never
// loaded it does not load it for this. A load under way on another thread
// is waited for. No repository may be open, and the engine is not used
// again.
void release_libgit2();

}  // namespace pelunox::agent_core
