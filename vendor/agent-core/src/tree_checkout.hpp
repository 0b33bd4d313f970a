#pragma once
// Writing a tree into a working folder: every file of the tree written (each
// through a temporary file and a rename), and the files that some branch
// tracks but the tree lacks deleted; files no branch ever tracked stay. Also
// the file paths of a tree and the paths the repository's branches track.
// Nothing here follows a symbolic link below the working folder.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/src/diff.hpp"
#include "agent-core/src/ignore.hpp"
#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

struct git_index;

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::snapshot {

// Paths ("/"-separated) in ascending byte order, each once.
using PathSet = std::set<std::string>;

// The paths of every entry below the tree that is not itself a tree.
Result<PathSet> flat_tree_paths(const AgentRepo& repo, const ObjectId& tree);
// The file paths of HEAD's tree, of every local branch and of every agent
// branch; what cannot be read is passed over.
PathSet all_tracked_paths(const AgentRepo& repo);

// Makes the working folder hold the tree: tracked paths the tree lacks are
// deleted (with folders they leave empty), then the tree is written. Forced:
// changes on disk are not looked at.
Result<void> checkout_tree(const AgentRepo& repo, const ObjectId& tree);
// The same, but the paths in `spare` are never deleted, and those in
// `untouched` are neither deleted nor written.
// `also_deleted` names files no tracked tree holds that go too (a stash's
// staged new files, which it holds).
Result<void> checkout_tree_sparing(const AgentRepo& repo, const ObjectId& tree, const PathSet& spare,
                                   const PathSet& untouched = {}, const PathSet& also_deleted = {});
// The paths git's index holds: merged ones, and the unmerged ones of a
// conflict; empty when it cannot be read.
struct IndexPaths {
    PathSet merged;
    PathSet unmerged;
};
IndexPaths index_paths(const AgentRepo& repo);
// The merged paths of git's index, each with whether it is only an intent
// to add.
std::map<std::string, bool> index_additions(const AgentRepo& repo);
// The merged entries of git's index (intents to add left out), by path.
diff::FlatTree index_entries(const AgentRepo& repo);
// An allocator whose vectors leave their new elements of a plain type
// unfilled, for a buffer that is written whole right after (an index of
// 50,000 entries is megabytes; so are a walk's stamps).
template <typename T>
struct Unfilled : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Unfilled<U>;
    };
    Unfilled() = default;
    template <typename U>
    Unfilled(const Unfilled<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// git's index file read as it stands, when git wrote it plainly (versions 2
// and 3, neither split nor sparse): its entries in the file's (path) order.
// Reading it so costs far less than the library's whole parse.
class PlainIndex {
public:
    // Nothing for an index of another form or one that cannot be read; a
    // missing file is an empty index.
    static std::optional<PlainIndex> read(const std::filesystem::path& file);
    // The same, shared with every other reader of that file as it stands
    // now: the file is read again only once git has replaced or changed it
    // (its inode, size, change or modification time differ). Null where
    // `read` gives nothing.
    static std::shared_ptr<const PlainIndex> read_shared(const std::filesystem::path& file);
    // A sparse index as it stands (index.sparse=true): besides its files,
    // entries for whole folders outside the sparse checkout's cone, each a
    // path ending in "/" with the id of its tree, marked skip-worktree.
    // Nothing for one that is not sparse or cannot be read.
    static std::optional<PlainIndex> read_sparse(const std::filesystem::path& file);

    struct Entry {
        std::string_view path;
        size_t at;  // where the entry starts in the file
        unsigned stage;
    };
    const std::vector<Entry>& entries() const { return entries_; }
    // The 32-bit field at that offset of the file, and the id there.
    uint32_t field(size_t at) const;
    ObjectId id_at(size_t at) const;
    // The root id of git's cache of trees, when that covers every entry.
    std::optional<ObjectId> cached_tree() const { return cached_tree_; }

private:
    static std::optional<PlainIndex> read_open(int fd, const struct stat& st, bool sparse = false);

    std::vector<char, Unfilled<char>> bytes_;  // moved with its buffer, which the entries' paths point into
    std::vector<Entry> entries_;
    std::optional<ObjectId> cached_tree_;
};

// The same questions for a few paths, without listing the whole index.
class IndexLookup {
public:
    explicit IndexLookup(const AgentRepo& repo);
    IndexLookup(const IndexLookup&) = delete;
    IndexLookup& operator=(const IndexLookup&) = delete;
    ~IndexLookup();
    // Whether the index holds the path, merged or not.
    bool holds(const std::string& path) const;
    const PathSet& unmerged() const { return unmerged_; }

private:
    // From the index file itself when git wrote it plainly; through the
    // library otherwise.
    std::shared_ptr<const PlainIndex> plain_;
    git_index* index_ = nullptr;
    PathSet unmerged_;
};
// A sparse checkout (core.sparseCheckout): the paths git's index marks
// skip-worktree, which it keeps off disk and which no status, commit or
// checkout here touches, with the entry git's index records for each; and
// what tells whether a path belongs on disk: in cone mode the cone, else
// the patterns of "info/sparse-checkout" read as git reads them there (an
// ignore file's rules, the last that matches a path or else its nearest
// folder deciding, a path none decides left out).
class SparseCheckout {
public:
    struct Recorded {
        ObjectId id;
        uint32_t mode = 0;
    };
    // Nothing for a repository without a sparse checkout.
    static std::optional<SparseCheckout> load(const AgentRepo& repo);
    const std::map<std::string, Recorded>& skipped() const { return skipped_; }
    // Whether the path is checked out: inside the cone, or not skipped where
    // no cone is set.
    bool includes(std::string_view path) const;

private:
    std::map<std::string, Recorded> skipped_;
    bool cone_ = false;
    std::optional<std::vector<IgnorePattern>> patterns_;  // outside cone mode, when the file holds any
    std::set<std::string> recursive_;  // "a/b": everything below
    std::set<std::string> parents_;    // "a": the files directly in it
};

// Whether git's index of the repository is a sparse index (written under
// index.sparse=true), which holds whole folders where other indexes hold
// their files.
bool index_is_sparse(const AgentRepo& repo);

// Writes every entry of the tree below `folder`: files with their
// executable bit, links as links, a submodule as an empty folder. An entry
// named "", ".", "..", ".git" or holding "/" is refused.
Result<void> write_tree_to_disk(const AgentRepo& repo, const std::filesystem::path& folder, const ObjectId& tree,
                               const PathSet& untouched = {});

// Makes git's index hold HEAD's tree (the empty index when HEAD has no
// commit), keeping the file stamps of entries that stay the same, so that
// `git status` after a checkout shows what really differs from HEAD. A
// repository without a working folder is left alone.
Result<void> reset_index_to_head(const AgentRepo& repo);

// What git's index holds that a checkout from HEAD's tree to another keeps,
// as git's own checkout keeps it: an entry staged away from HEAD (an edit,
// a new file, an intent to add) or a staged deletion, where HEAD and the
// target agree on the path; and every entry that already stands for the
// target's, with its file stamps and its skip-worktree and assume-unchanged
// marks. Planned before anything is written: a staged change the target
// would replace is refused, naming its paths.
class CarriedIndex {
public:
    static Result<CarriedIndex> plan(const AgentRepo& repo, const diff::FlatTree& head, const diff::FlatTree& target);
    CarriedIndex(CarriedIndex&&) noexcept;
    CarriedIndex& operator=(CarriedIndex&&) noexcept;
    ~CarriedIndex();

private:
    friend Result<void> reset_index_carrying(const AgentRepo& repo, const CarriedIndex& carried);
    CarriedIndex();
    struct Entries;
    std::unique_ptr<Entries> entries_;
};
// Makes git's index hold HEAD's tree (as reset_index_to_head), then puts
// back what `carried` keeps.
Result<void> reset_index_carrying(const AgentRepo& repo, const CarriedIndex& carried);

// Makes git's index hold HEAD's tree (as reset_index_to_head), keeping each
// entry marked assume-unchanged or skip-worktree that HEAD holds alike, with
// its mark, as git's `reset --hard` keeps it.
Result<void> reset_index_to_head_keeping_marks(const AgentRepo& repo);
// Entries put into git's index: a path with its blob and mode, or an
// intent to add it (which records no content).
struct IndexAddition {
    std::string path;
    ObjectId id;
    uint32_t mode = 0100644;
    bool intent = false;
};
Result<void> add_to_index(const AgentRepo& repo, const std::vector<IndexAddition>& added);

// A file whose bytes were read and found to be the blob git's index records
// for it: the stat it had when read, the blob, its mode, and the second the
// read started.
struct CheckedFile {
    std::string path;
    struct stat st {};
    ObjectId id;
    uint32_t mode = 0;
    int64_t read_s = 0;
};
// Writes into git's index the stat data of each file checked, as git's own
// refresh does, so that git, and the next look here, trusts the entry
// without reading the file again; nothing else of the index changes (its
// extensions are kept byte for byte). An entry whose blob or mode differs
// from the one checked by now, one marked assume-unchanged, skip-worktree
// or intent-to-add, and a file changed in the second of its read or later
// are left as they were. Only for an operation that holds git's index lock
// (GitWriteLock); an index split in two files is left alone.
Result<void> refresh_index_stat_data(const AgentRepo& repo, const std::vector<CheckedFile>& checked);

// Whether git flushes the index it writes to the disk by `core.fsync` (its
// last value; none when unset): the components "index", "added" and "all"
// hold it, a "-" before one takes it away again, "none" clears the list
// and an empty value goes back to git's default, which leaves the index to
// the file system as git's own commands do.
bool index_is_hardened(const std::optional<std::string>& core_fsync);

}  // namespace pelunox::agent_core::snapshot
