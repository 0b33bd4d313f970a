#pragma once
// A reader of repositories whose objects are named by SHA-256 ids
// (extensions.objectFormat=sha256), which the library the rest of the engine
// reads through cannot open, and, for the read-only views, of SHA-1 ones
// with the same code and 20-byte ids: finding the repository as git does, its loose
// and packed objects (OFS and REF deltas), trees and commits, loose and
// packed references, HEAD, the shallow boundary and git's index. Every
// reader checks each length and offset against what it holds: a damaged or
// hostile repository gives an error that says what is wrong, never a read
// outside its bytes. Nothing here writes to the repository.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::git_internal::sha256 {

using agent_core::ObjectId;

inline constexpr size_t kIdSize = 32;

enum class ObjectType { Commit = 1, Tree = 2, Blob = 3, Tag = 4 };

struct Object {
    ObjectType type = ObjectType::Blob;
    std::string bytes;
};

// The raw SHA-256 of the bytes, and git's id of a blob holding them (a
// SHA-1 one for ids of 20 bytes).
ObjectId digest(std::string_view bytes);
ObjectId blob_id(std::string_view bytes, size_t id_size = kIdSize);

// zlib's stream as a whole, its output at most `limit` bytes.
Result<std::string> inflate(std::string_view compressed, uint64_t limit);
// A pack's delta applied to its base.
Result<std::string> apply_delta(std::string_view base, std::string_view delta);

struct TreeEntry {
    std::string name;  // bytes, never empty, without "/" or NUL
    uint32_t mode = 0;
    ObjectId id;
};
Result<std::vector<TreeEntry>> parse_tree(std::string_view bytes, size_t id_size = kIdSize);

struct CommitInfo {
    ObjectId tree;
    std::vector<ObjectId> parents;
    int64_t time = 0;  // the committer's, seconds since 1970
    std::string message;
};
Result<CommitInfo> parse_commit(std::string_view bytes, size_t id_size = kIdSize);

// git's index, version 2, 3 or 4, with ids of either length (20 or 32);
// of its extensions the cached tree is read, the others passed over. A
// trailing checksum of zeros (written when the index skips it) is taken
// as it stands, any other must match.
struct IndexEntry {
    std::string path;  // bytes
    uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0;
    uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
    ObjectId id;
    int stage = 0;
    bool skip_worktree = false;
    bool intent_to_add = false;
    bool assume_unchanged = false;  // git takes the file as recorded without looking
};
// git's cached tree of the index (its "TREE" extension): for a folder
// ("" at the top, a name within its parent's below), how many of the
// index's entries lie in it and the tree they make, where still valid;
// `entries` is negative (and `id` unset) where a change since made it
// invalid.
struct CachedTree {
    std::string name;  // bytes
    int64_t entries = -1;
    ObjectId id;
    std::vector<CachedTree> children;
};
struct Index {
    std::vector<IndexEntry> entries;  // in the index's order
    int64_t file_mtime_ns = 0;        // the index file's own, when read from one
    // Nothing when the index holds none, or one that cannot be read (it is
    // only ever a shortcut).
    std::optional<CachedTree> cached_tree;
};
Result<Index> parse_index(std::string_view bytes, size_t id_size);

// The pack index (.idx version 2) of one pack: where each object starts.
class PackIndex {
public:
    static Result<PackIndex> parse(std::string bytes, size_t id_size);
    // The index file mapped rather than read: only the pages a lookup
    // touches are ever read from it.
    static Result<PackIndex> map(int fd, size_t size, size_t id_size);
    std::optional<uint64_t> find(const ObjectId& id) const;
    size_t count() const { return count_; }
    // The ids of the objects whose hex starts with `prefix` (at most two
    // are collected: enough to know one is not unique).
    void ids_with_prefix(std::string_view prefix, std::vector<ObjectId>& out) const;

private:
    static Result<PackIndex> parse_held(std::shared_ptr<const void> holder, std::string_view bytes, size_t id_size);

    std::shared_ptr<const void> holder_;  // what keeps `bytes_` alive
    std::string_view bytes_;
    size_t id_size_ = kIdSize;
    size_t count_ = 0;
    size_t ids_at_ = 0, offsets_at_ = 0, large_at_ = 0, large_count_ = 0;
    const unsigned char* at(size_t offset) const
    {
        return reinterpret_cast<const unsigned char*>(bytes_.data()) + offset;
    }
};

// A flattened tree: every non-tree entry by its path ("a/b", bytes).
struct FlatEntry {
    ObjectId id;
    uint32_t mode = 0;
};
using FlatTree = std::map<std::string, FlatEntry>;

struct Pack;

class Repository {
public:
    // The SHA-256 repository that holds the path (a file or a missing path
    // starts from its parent folder), found as git finds one: the nearest
    // ".git" folder or "gitdir:" file above it. Nothing when the nearest
    // repository is not a SHA-256 one, or there is none; an error when it
    // is one that cannot be read.
    // `other` (when given) says whether another repository was found.
    // With `sha1_too`, the nearest repository is opened whatever format
    // it names (SHA-1 ones with 20-byte ids).
    static std::optional<Result<Repository>> find(const std::filesystem::path& path, bool* other = nullptr,
                                                  bool sha1_too = false);
    // The same for the first direct child folder (in byte order) that has
    // a ".git" entry.
    static std::optional<Result<Repository>> find_nested(const std::filesystem::path& folder, bool sha1_too = false);

    Repository(Repository&&) noexcept;
    Repository& operator=(Repository&&) noexcept;
    ~Repository();

    // The folder that holds ".git", without a trailing separator.
    const std::filesystem::path& workdir() const { return workdir_; }
    const std::filesystem::path& git_dir() const { return git_dir_; }
    const std::filesystem::path& common_dir() const { return common_dir_; }
    // The length of its object ids: 32, or 20 for a SHA-1 repository.
    size_t id_size() const { return id_size_; }
    agent_core::HashKind hash_kind() const
    {
        return id_size_ == kIdSize ? agent_core::HashKind::Sha256 : agent_core::HashKind::Sha1;
    }
    // core.fileMode (true unless the config turns it off).
    bool file_mode() const { return file_mode_; }
    // A value of the repository's config by its "section.key" (both in
    // lower case; a subsection as written: "filter.rot.clean"), the last
    // one given.
    std::optional<std::string> config(const std::string& key) const;
    // core.symlinks (true unless the config turns it off).
    bool symlinks() const { return symlinks_; }
    // Every key its config gives a value, as `config` takes them.
    std::vector<std::string> config_keys() const;

    Result<Object> read(const ObjectId& id) const;
    Result<CommitInfo> read_commit(const ObjectId& id) const;
    // A commit as git's log shows it: its replacement's content
    // (refs/replace/) under its own id, its parents as info/grafts gives
    // them, none past the shallow boundary.
    Result<CommitInfo> read_shown_commit(const ObjectId& id) const;
    // Whether the log shows the commit as it is recorded: no replacement,
    // graft or shallow boundary applies to it.
    bool shown_as_recorded(const ObjectId& id) const
    {
        return !replaced_.contains(id) && !grafts_.contains(id) && !shallow_.contains(id);
    }
    Result<std::vector<TreeEntry>> read_tree(const ObjectId& id) const;
    // The entry of that name in the tree, found without listing the rest;
    // nothing when it holds none.
    Result<std::optional<TreeEntry>> tree_entry(const ObjectId& id, std::string_view name) const;
    Result<FlatTree> flatten(const ObjectId& tree) const;
    // The blob at exactly the path in the tree; nothing when the tree holds
    // none there.
    Result<std::optional<std::string>> blob_at(const ObjectId& tree, std::string_view path) const;

    // The reference (a full name, or "HEAD") followed to the id it names;
    // nothing when it does not exist or leads nowhere (an unborn branch).
    Result<std::optional<ObjectId>> resolve_ref(std::string_view name) const;
    // The id HEAD names; nothing on an unborn branch.
    Result<std::optional<ObjectId>> head() const;
    // The branch HEAD names ("refs/heads/main"), when it names one.
    std::optional<std::string> head_branch() const;
    // Every local branch pointing at an object, by name.
    Result<std::vector<std::pair<std::string, ObjectId>>> local_branches() const;
    // Every reference below the prefix ("refs/heads/") pointing at an
    // object, loose or packed, by name. `loose` (when given) says of each
    // whether a regular file of its own (not a link) stands at its name.
    Result<std::vector<std::pair<std::string, ObjectId>>> refs_under(std::string_view prefix,
                                                                     std::vector<bool>* loose = nullptr) const;
    // Whether the repository holds the object, loose or packed.
    bool contains(const ObjectId& id) const;
    // The folder loose objects are written to.
    const std::filesystem::path& objects_dir() const { return object_dirs_.front(); }
    // The commits whose parents the shallow boundary hides.
    const std::set<ObjectId>& shallow() const { return shallow_; }
    // A revision as git reads one: a full or unique abbreviated id, HEAD, a
    // reference name as git completes it, each followed by any "~N", "^"
    // or "^N", tags peeled; nothing when it names no commit.
    std::optional<ObjectId> resolve_revision(std::string_view text) const;
    // The tree of the commit.
    Result<ObjectId> commit_tree(const ObjectId& commit) const;
    // The tree HEAD's commit holds; git's empty tree when there is none.
    Result<ObjectId> head_tree() const;
    // git's index of this working folder; an empty one when there is none.
    Result<Index> index() const;

private:
    Repository();
    static Result<Repository> open(const std::filesystem::path& workdir, const std::filesystem::path& git_dir);
    Result<std::optional<Object>> read_loose(const std::filesystem::path& objects, const ObjectId& id) const;
    Result<Object> read_packed(const Pack& pack, uint64_t offset, int depth) const;
    Result<Object> read_depth(const ObjectId& id, int depth) const;
    std::optional<std::string> read_ref_file(std::string_view name) const;
    Result<void> load_packed_refs() const;
    std::vector<ObjectId> ids_with_prefix(std::string_view prefix) const;

    std::filesystem::path workdir_, git_dir_, common_dir_;
    std::vector<std::filesystem::path> object_dirs_;  // the repository's own, then its alternates
    std::vector<std::unique_ptr<Pack>> packs_;
    std::set<ObjectId> shallow_;
    // What git reads in place of an object (refs/replace/), and the parents
    // info/grafts gives a commit.
    std::map<ObjectId, ObjectId> replaced_;
    std::map<ObjectId, std::vector<ObjectId>> grafts_;
    std::map<std::string, std::string> config_;
    bool symlinks_ = true;
    bool file_mode_ = true;
    size_t id_size_ = kIdSize;
    mutable std::optional<std::map<std::string, ObjectId>> packed_refs_;
};

}  // namespace pelunox::git_internal::sha256
