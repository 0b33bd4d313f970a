#pragma once
// The engine's thin layer over libgit2: owning pointers for its objects, the
// conversion between its ids and ours, and its last error as our Error.

#include <memory>
#include <string>

#include "agent-core/src/libgit2_api.hpp"
#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {

// Opens and initialises libgit2 once for the process (every AgentRepo
// calls it); the error says what to install when it cannot be loaded.
Result<void> ensure_libgit2();

// Frees a libgit2 object through the table's function `Free`.
template <typename T, void (*Libgit2::*Free)(T*)>
struct GitDeleter {
    void operator()(T* p) const { (git2().*Free)(p); }
};
template <typename T, void (*Libgit2::*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitDeleter<T, Free>>;

using RepositoryPtr = GitPtr<git_repository, &Libgit2::repository_free>;
using ObjectPtr = GitPtr<git_object, &Libgit2::object_free>;
using CommitPtr = GitPtr<git_commit, &Libgit2::commit_free>;
using TreePtr = GitPtr<git_tree, &Libgit2::tree_free>;
using BlobPtr = GitPtr<git_blob, &Libgit2::blob_free>;
using ReferencePtr = GitPtr<git_reference, &Libgit2::reference_free>;
using IndexPtr = GitPtr<git_index, &Libgit2::index_free>;
using ConfigPtr = GitPtr<git_config, &Libgit2::config_free>;
using SignaturePtr = GitPtr<git_signature, &Libgit2::signature_free>;
using TransactionPtr = GitPtr<git_transaction, &Libgit2::transaction_free>;
using ReferenceIteratorPtr = GitPtr<git_reference_iterator, &Libgit2::reference_iterator_free>;
using TreeBuilderPtr = GitPtr<git_treebuilder, &Libgit2::treebuilder_free>;
using RevwalkPtr = GitPtr<git_revwalk, &Libgit2::revwalk_free>;

// The text of the last libgit2 error on this thread ("unknown error" when it
// left none).
std::string git_error_text();
// The last libgit2 error as an Error, with `context` as its outer message.
Error git_error_with_context(std::string context);

// Loads the repository's object database now, where the library would load
// it at its first read of an object, so that every later read finds it
// loaded: done once as a repository is opened, before anything reads
// through it. The library (1.5) loses a database whose load fails (its
// objects folder gone, as when the git folder's name is made to lead
// elsewhere while a request runs): what it made stays allocated, unowned,
// and a later read would try again and lose another. Here that can happen
// only once, at this call, whose error then ends the opening.
Result<void> load_object_database(git_repository* repo);

// The tree with that id; the empty tree is found even when it was never
// written.
Result<TreePtr> lookup_tree(git_repository* repo, const ObjectId& id);

// Makes sure a tree that a new object is about to name is stored: the empty
// tree is written when the object database lacks it (libgit2 reads it
// without it being there, but git fsck then reports the tree missing).
Result<void> store_tree_if_empty(git_repository* repo, const ObjectId& id);

git_oid to_git_oid(const ObjectId& id);
ObjectId from_git_oid(const git_oid* oid);

}  // namespace pelunox::agent_core
