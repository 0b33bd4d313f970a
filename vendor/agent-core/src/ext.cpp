// RepositoryExt as AgentRepo implements it, and the tree-merge outcome.

#include <cstring>

#include <git2/sys/commit.h>

#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core {

namespace {

// libgit2 counts the UTC offset in minutes: 19800 seconds become 330. A part below a minute is cut
// off. Creation can fail on the name or email, for instance on angle brackets, so callers must
// check the result.
Result<SignaturePtr> to_git_signature(const Signature& s)
{
    git_signature* sig = nullptr;
    if (git2().signature_new(&sig, s.name.c_str(), s.email.c_str(), s.time, s.offset_seconds / 60) != 0)
        return fail(Error(git_error_text()));
    return SignaturePtr(sig);
}

// The mask keeps the file type bits alone: 0100644 and 0100755 pass, a symbolic link (0120000) and
// a submodule (0160000) do not.
bool is_regular_file(uint32_t mode) { return (mode & 0170000) == 0100000; }

// One conflicted path as the index held it, copied out before the conflict
// is removed.
struct ConflictEntry {
    std::string path;
    // An empty optional means that this side does not have the path. The `path` inside each entry
    // is null, so it must be pointed at the string above before libgit2 gets the entry.
    std::optional<git_index_entry> ancestor, ours, theirs;
};

// The path pointer refers to memory of the index, which goes away with the conflict; clearing it
// keeps a dangling pointer out of the copy.
std::optional<git_index_entry> copy_entry(const git_index_entry* e)
{
    if (!e)
        return std::nullopt;
    git_index_entry copy = *e;
    copy.path = nullptr;
    return copy;
}

// The order of the tests matters. Once the first has passed, a missing side implies that an
// ancestor exists, so it is a deletion. A path left with its ancestor alone counts as DeletedByUs,
// because ours is tested first.
ConflictKind kind_of(const ConflictEntry& c)
{
    if (!c.ancestor && (!c.ours || !c.theirs))
        return ConflictKind::FileAgainstFolder;
    if (!c.ours)
        return ConflictKind::DeletedByUs;
    if (!c.theirs)
        return ConflictKind::DeletedByThem;
    return c.ancestor ? ConflictKind::BothModified : ConflictKind::BothAdded;
}

// Settles one conflicted path on the "ours" side: both sides present and
// regular files are merged line by line favouring ours; otherwise ours stands
// as it is (absent when ours deleted it).
Result<void> settle_on_ours(git_repository* repo, git_index* index, ConflictEntry& c)
{
    // The conflict has to go first: libgit2 refuses to write a tree from an index that still holds
    // conflict entries.
    if (git2().index_conflict_remove(index, c.path.c_str()) != 0)
        return fail(Error(git_error_text()));
    // With the conflict removed and nothing added, the path is absent from the merged tree, even
    // where theirs still has it.
    if (!c.ours)
        return ok();
    // A file of ours where theirs has a folder: the folder's entries go.
    if (git2().index_remove_directory(index, c.path.c_str(), 0) != 0)
        return fail(Error(git_error_text()));
    // Starts as ours unchanged; a successful content merge below replaces the id and perhaps the
    // mode. The copy carries the stage of a conflict side, so it is set to 0 to make it an
    // ordinary entry.
    git_index_entry entry = *c.ours;
    entry.path = c.path.c_str();
    GIT_INDEX_ENTRY_STAGE_SET(&entry, 0);
    if (c.theirs && is_regular_file(c.ours->mode) && is_regular_file(c.theirs->mode)) {
        // `anc` is filled only when there is an ancestor; otherwise the merge call gets a null
        // pointer in its place.
        git_index_entry anc, ours = *c.ours, theirs = *c.theirs;
        ours.path = theirs.path = c.path.c_str();
        if (c.ancestor) {
            anc = *c.ancestor;
            anc.path = c.path.c_str();
        }
        git_merge_file_options opts = GIT_MERGE_FILE_OPTIONS_INIT;
        opts.ancestor_label = "base";
        opts.our_label = "ours";
        opts.their_label = "theirs";
        opts.favor = GIT_MERGE_FILE_FAVOR_OURS;
        git_merge_file_result merged{};
        // When the merge fails or gives no usable result, `entry` is still ours and is added as it
        // stands.
        if (git2().merge_file_from_index(&merged, repo, c.ancestor ? &anc : nullptr, &ours, &theirs, &opts) == 0) {
            if (merged.automergeable && merged.ptr) {
                git_oid blob;
                int rc = git2().blob_create_from_buffer(&blob, repo, merged.ptr, merged.len);
                if (rc == 0) {
                    entry.id = blob;
                    // Mode 0 is libgit2's sign that the modes conflict, so ours is kept.
                    if (merged.mode)
                        entry.mode = merged.mode;
                }
                // The buffer must live until the blob is written; with `rc` saved, it is freed
                // before either way out.
                git2().merge_file_result_free(&merged);
                if (rc != 0)
                    return fail(Error(git_error_text()));
            } else {
                git2().merge_file_result_free(&merged);
            }
        }
    }
    if (git2().index_add(index, &entry) != 0)
        return fail(Error(git_error_text()));
    return ok();
}

// Works in two passes: all conflicts are copied out first, because settling them changes the index
// that the iterator is reading. The list returned keeps the order of the iterator.
Result<std::vector<MergeConflict>> settle_conflicts(git_repository* repo, git_index* index)
{
    std::vector<ConflictEntry> entries;
    git_index_conflict_iterator* it = nullptr;
    if (git2().index_conflict_iterator_new(&it, index) != 0)
        return fail(Error(git_error_text()));
    const git_index_entry *anc, *ours, *theirs;
    while (git2().index_conflict_next(&anc, &ours, &theirs, it) == 0) {
        // A conflict has at least one side, and whichever is present gives the path.
        const git_index_entry* any = ours ? ours : theirs ? theirs : anc;
        entries.push_back({any->path, copy_entry(anc), copy_entry(ours), copy_entry(theirs)});
    }
    git2().index_conflict_iterator_free(it);
    std::vector<MergeConflict> conflicts;
    for (ConflictEntry& c : entries) {
        conflicts.push_back({c.path, kind_of(c)});
        TRY(settle_on_ours(repo, index, c));
    }
    return conflicts;
}

}  // namespace

TreeMergeOutcome::TreeMergeOutcome() = default;

// Takes over `index` and frees it in the destructor. Null is allowed and stands for a merge
// without a tree.
TreeMergeOutcome::TreeMergeOutcome(git_index* index, std::vector<MergeConflict> conflicts)
    : index_(index), conflicts_(std::move(conflicts))
{
}

// A stopped or moved-from outcome holds null, which libgit2's free function accepts.
TreeMergeOutcome::~TreeMergeOutcome() { git2().index_free(index_); }

// Leaving null in `other` makes sure that the index is freed once.
TreeMergeOutcome::TreeMergeOutcome(TreeMergeOutcome&& other) noexcept
    : index_(std::exchange(other.index_, nullptr)), conflicts_(std::move(other.conflicts_))
{
}

TreeMergeOutcome& TreeMergeOutcome::operator=(TreeMergeOutcome&& other) noexcept
{
    // Without this test, assigning an outcome to itself would free the index and then keep using
    // it.
    if (this != &other) {
        git2().index_free(index_);
        index_ = std::exchange(other.index_, nullptr);
        conflicts_ = std::move(other.conflicts_);
    }
    return *this;
}

Result<ObjectId> TreeMergeOutcome::write_tree(const AgentRepo& repo) const
{
    // A default-constructed or moved-from outcome also ends here, since it has no index either.
    if (!index_)
        return fail("the tree merge stopped at its first conflict and has no tree");
    git_oid oid;
    // The merged index lives in memory and belongs to no repository, so the one to write into has
    // to be named.
    if (git2().index_write_tree_to(&oid, index_, repo.raw()) != 0)
        return fail(git_error_with_context("failed to write merged tree"));
    return from_git_oid(&oid);
}

Result<ObjectId> AgentRepo::write_blob(std::string_view bytes) const
{
    git_oid oid;
    if (git2().blob_create_from_buffer(&oid, repo_, bytes.data(), bytes.size()) != 0)
        return fail("failed to write blob: " + git_error_text());
    return from_git_oid(&oid);
}

Result<ObjectId> AgentRepo::write_commit(const ObjectId& tree, std::span<const ObjectId> parents,
                                         std::string_view message, const Signature& author,
                                         const Signature& committer) const
{
    auto failed = [] { return fail("failed to write commit: " + git_error_text()); };
    // libgit2 takes the message as a C string: a NUL byte would cut it short.
    if (message.find('\0') != std::string_view::npos)
        return fail("failed to write commit: the message holds a NUL byte");
    auto author_sig = to_git_signature(author);
    auto committer_sig = to_git_signature(committer);
    // Both signatures are built before anything is stored, so a bad name or email leaves nothing
    // behind.
    if (!author_sig || !committer_sig)
        return failed();
    // Comes before the commit is created, since the commit refers to the tree by its id alone.
    if (!store_tree_if_empty(repo_, tree))
        return failed();
    git_oid tree_oid = to_git_oid(tree);
    std::vector<git_oid> parent_oids;
    for (const ObjectId& p : parents)
        parent_oids.push_back(to_git_oid(p));
    // The pointers are taken in a second loop, once `parent_oids` has stopped growing; a later
    // push_back could move the ids and leave them dangling. No parents gives a root commit.
    std::vector<const git_oid*> parent_ptrs;
    for (const git_oid& p : parent_oids)
        parent_ptrs.push_back(&p);
    std::string text(message);
    git_oid oid;
    // The first null means that no reference is updated, the second that no encoding header is
    // written.
    if (git2().commit_create_from_ids(&oid, repo_, nullptr, author_sig->get(), committer_sig->get(), nullptr,
                                   text.c_str(), &tree_oid, parent_ptrs.size(), parent_ptrs.data()) != 0)
        return failed();
    return from_git_oid(&oid);
}

Result<std::optional<ObjectId>> AgentRepo::merge_base(const ObjectId& a, const ObjectId& b) const
{
    git_oid oa = to_git_oid(a), ob = to_git_oid(b), out;
    int rc = git2().merge_base(&out, repo_, &oa, &ob);
    // Having no common ancestor is a normal answer, so it is told apart from real errors.
    if (rc == GIT_ENOTFOUND)
        return std::optional<ObjectId>();
    if (rc != 0)
        return fail("failed to compute merge base: " + git_error_text());
    return std::optional<ObjectId>(from_git_oid(&out));
}

Result<TreeMergeOutcome> AgentRepo::merge_trees(const ObjectId& base, const ObjectId& ours, const ObjectId& theirs,
                                                bool stop_at_first_conflict) const
{
    auto base_tree = lookup_tree(repo_, base);
    auto our_tree = lookup_tree(repo_, ours);
    auto their_tree = lookup_tree(repo_, theirs);
    // Reports the first failure in the order base, ours, theirs. The loop goes over pointers
    // because the results own their trees and must stay in place for the merge.
    for (auto* r : {&base_tree, &our_tree, &their_tree})
        if (!*r)
            return fail(std::move(r->error()).with_context("failed to merge trees"));
    git_merge_options opts = GIT_MERGE_OPTIONS_INIT;
    if (stop_at_first_conflict)
        opts.flags |= GIT_MERGE_FAIL_ON_CONFLICT;
    git_index* index = nullptr;
    int rc = git2().merge_trees(&index, repo_, base_tree->get(), our_tree->get(), their_tree->get(), &opts);
    // No index is available in this case. The outcome carries one conflict with an empty path, so
    // has_conflicts() is true and write_tree fails.
    if (rc == GIT_EMERGECONFLICT && stop_at_first_conflict)
        return TreeMergeOutcome(nullptr, {MergeConflict{"", ConflictKind::Stopped}});
    if (rc != 0)
        return fail(git_error_with_context("failed to merge trees"));
    // Owns the index while conflicts are settled, so a failure there frees it; release() then
    // hands it to the outcome.
    IndexPtr owned(index);
    auto conflicts = settle_conflicts(repo_, index);
    if (!conflicts)
        return fail(std::move(conflicts.error()).with_context("failed to merge trees"));
    return TreeMergeOutcome(owned.release(), std::move(*conflicts));
}

Result<ObjectId> AgentRepo::commit_tree_id(const ObjectId& commit) const
{
    git_oid oid = to_git_oid(commit);
    git_object* obj = nullptr;
    if (git2().object_lookup(&obj, repo_, &oid, GIT_OBJECT_ANY) != 0)
        return fail(Error(git_error_text()));
    ObjectPtr owned(obj);
    if (git2().object_type(obj) != GIT_OBJECT_COMMIT)
        return fail("object " + commit.hex() + " is not a commit");
    // The tree id lies inside the commit object, so it is converted before `owned` releases that
    // object.
    return from_git_oid(git2().commit_tree_id(reinterpret_cast<git_commit*>(obj)));
}

ObjectId AgentRepo::head_tree_id_or_empty() const
{
    git_object* obj = nullptr;
    // The suffix peels HEAD's commit down to its tree. Any failure, such as a branch without
    // commits yet, answers the empty tree, so callers cannot tell the cases apart.
    if (git2().revparse_single(&obj, repo_, "HEAD^{tree}") != 0)
        return empty_tree();
    ObjectPtr owned(obj);
    return from_git_oid(git2().object_id(obj));
}

}  // namespace pelunox::agent_core
