#pragma once
// The engine's thin layer over libgit2: owning pointers for its objects, the
// conversion between its ids and ours, and its last error as our Error.

#include <memory>
#include <string>

#include <git2.h>

#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {

// Initialises libgit2 once for the process (every AgentRepo calls it).
void ensure_libgit2();

template <typename T, void (*Free)(T*)>
struct GitDeleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitDeleter<T, Free>>;

using RepositoryPtr = GitPtr<git_repository, git_repository_free>;
using ObjectPtr = GitPtr<git_object, git_object_free>;
using CommitPtr = GitPtr<git_commit, git_commit_free>;
using TreePtr = GitPtr<git_tree, git_tree_free>;
using BlobPtr = GitPtr<git_blob, git_blob_free>;
using ReferencePtr = GitPtr<git_reference, git_reference_free>;
using IndexPtr = GitPtr<git_index, git_index_free>;
using ConfigPtr = GitPtr<git_config, git_config_free>;
using SignaturePtr = GitPtr<git_signature, git_signature_free>;
using TransactionPtr = GitPtr<git_transaction, git_transaction_free>;
using ReferenceIteratorPtr = GitPtr<git_reference_iterator, git_reference_iterator_free>;
using TreeBuilderPtr = GitPtr<git_treebuilder, git_treebuilder_free>;
using RevwalkPtr = GitPtr<git_revwalk, git_revwalk_free>;

// The text of the last libgit2 error on this thread ("unknown error" when it
// left none).
std::string git_error_text();
// The last libgit2 error as an Error, with `context` as its outer message.
Error git_error_with_context(std::string context);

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
