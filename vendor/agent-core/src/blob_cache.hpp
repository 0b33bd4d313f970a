#pragma once
// BlobCache: the blob ids of the files the last snapshot of a working folder
// read, keyed by path and trusted only while the file's device, inode, size,
// modification and change times are all unchanged. A file is remembered only
// when it had been left alone for a while before it was read, so a change in
// the same clock tick as the read can never hide behind equal times: the
// cache saves hashing and never changes a snapshot.
//
// The cache of a repository is kept on disk too (a file in the engine's
// folder of the git folder), keyed the way git's index keys its entries
// (path, size, modification and change times, device, inode and mode), so
// the first snapshot after a restart hashes only what changed meanwhile. A
// file that cannot be read, or written by another version, is an empty
// cache.
//
// The cache also keeps the last snapshot itself: its root tree and, for
// every path it holds, the id and mode written there. The next snapshot
// starts from that tree and edits only the paths whose id or mode differ,
// so an unchanged folder is neither rebuilt nor written again (as git's
// cache-tree spares it). Only a snapshot that finished leaves a tree
// behind; one that failed half way leaves none, and the next builds from
// scratch.
//
// A remembered blob must still be stored. Rather than asking the object
// database for every file, the cache keeps the stamps of the object folders
// ("objects/xx" and "objects/pack") as they stood after the last snapshot:
// removing an object changes its folder's stamp, so only the blobs of a
// folder that changed since are looked up again.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent-core/src/object_id.hpp"

namespace pelunox::agent_core {

class BlobCache {
    struct Entry;

public:
    struct Stamp {
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtime_ns = 0, ctime_ns = 0;
        uint32_t mode = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static Stamp stamp_of(const struct stat& st);
    // Before a file open as `fd` is read for an id that may be remembered:
    // where its pages may still be dirty in a shared mapping (it changed
    // more than the settling time ago, but less than the kernel may keep a
    // page dirty, and something may hold it open for writing), they are
    // written back first, so that a later write through the mapping moves
    // its times and the id is not trusted for bytes it was not read from.
    static void settle_pages(int fd, const struct stat& st);
    // Whether a file open as `fd` and so stamped is one settle_pages writes
    // back (asked once: it costs a few system calls).
    static bool must_settle(int fd, const struct stat& st);
    // The write-back settle_pages does, in two steps: started without
    // waiting for many files at once, their pages are written together, and
    // each wait after finds its own done or under way.
    static void start_settling(int fd);
    static void wait_settled(int fd);
    // Whether anything may hold the file open for writing: a writable
    // shared mapping does as long as it lasts, and only while one lasts can
    // a page of the file be written again without moving its times (a
    // mapping made later faults at its first write to each page, which
    // moves them). Yes where that cannot be told.
    static bool open_for_writing(int fd);

    // The stamps of the 256 loose-object folders and the pack folder.
    using ObjectDirs = std::array<Stamp, 257>;
    static ObjectDirs object_dirs(const std::filesystem::path& objects);

    // The process-wide cache of one working folder, loaded from `file` the
    // first time (and saved there after each snapshot that changed it). The
    // file is read on a thread of its own, while the caller goes on (walking
    // the folder, say); the first Session waits for it. The file lies in
    // the repository's git folder, and is written as git writes its own
    // files there: under the user's mask and `shared_repository` (the
    // repository's core.sharedRepository), as its index is.
    static std::shared_ptr<BlobCache> of(const std::string& workdir, const std::filesystem::path& file,
                                         std::optional<std::string> shared_repository);

    BlobCache() = default;
    BlobCache(const BlobCache&) = delete;
    BlobCache& operator=(const BlobCache&) = delete;
    ~BlobCache();

    // For a comparison that stores nothing (a status, say): the ids known
    // for the files at `rels` with these stamps, from the last snapshot or
    // from an earlier comparison; nothing for the others. Ids that only a
    // comparison hashed are kept apart and never reach a snapshot, whose
    // blobs must be stored.
    std::vector<std::optional<ObjectId>> known_ids(const std::vector<std::string>& rels,
                                                   const std::vector<Stamp>& stamps);
    // Remembers the ids a comparison hashed, each with the stamp it had (in
    // memory, and those of files of a megabyte or more on disk beside the
    // cache's file, so a new process reads none of them again while they
    // stay as they are); `trusted[i]` false leaves that one out.
    void remember_hashed(const std::vector<std::string>& rels, const std::vector<Stamp>& stamps,
                         const std::vector<std::optional<ObjectId>>& ids, const std::vector<bool>& trusted);

    // One snapshot's use of the cache, holding it for that snapshot alone.
    // Files the snapshot does not meet again are forgotten when it finishes.
    class Session {
    public:
        explicit Session(BlobCache& cache);

        // Where the file at `rel` stands in the cache, looked up once for
        // `find` and `record` both. It stays valid until `finish`.
        class Place {
            friend class Session;
            const std::string* rel_ = nullptr;
            Entry* entry_ = nullptr;  // the cache's entry for the path, if any
        };
        Place place(const std::string& rel) const;
        // The remembered id of the file when its stamp is unchanged.
        std::optional<ObjectId> find(const Place& place, const Stamp& stamp) const;
        // The last finished snapshot's root tree and gitlinks (path to
        // commit); nothing when there is none to start from.
        std::optional<ObjectId> previous_tree() const;
        const std::unordered_map<std::string, ObjectId>& previous_gitlinks() const { return cache_.gitlinks_; }
        // Records the file as this snapshot writes it; answers whether the
        // last snapshot held it with the same id and mode. `trusted`: its id
        // may be reused while its stamp stays (see `settled`).
        bool record(Place& place, const Stamp& stamp, const ObjectId& id, uint32_t mode, bool trusted);
        // Whether a file read at `read_started_ns` had stood long enough
        // unchanged for its id to be trusted later.
        static bool settled(const Stamp& stamp, int64_t read_started_ns);
        // The paths of the last snapshot this one has not recorded.
        std::vector<std::string> unrecorded() const;
        // Whether the blob's object folder and the pack folder stand as they
        // did when the cache was filled, so the blob is surely still stored.
        bool object_folders_unchanged(const ObjectDirs& now, const ObjectId& id) const;
        // Whether every object folder stands as it did then: nothing was
        // removed since, so all the last snapshot wrote is still stored.
        bool object_folders_unchanged_all(const ObjectDirs& now) const;
        // The snapshot succeeded with this root tree and these gitlinks;
        // `dirs`: the object folders' stamps after it wrote.
        void finish(const ObjectDirs& dirs, const ObjectId& tree, std::unordered_map<std::string, ObjectId> gitlinks);

    private:
        BlobCache& cache_;
        std::unique_lock<std::mutex> lock_;
        uint64_t generation_;
        size_t recorded_ = 0;  // entries this snapshot recorded
        std::optional<ObjectId> started_from_;  // the tree the cache described when this began
    };

private:
    struct Entry {
        Stamp stamp;
        ObjectId id;
        uint32_t mode = 0;     // as the snapshot wrote it
        bool trusted = false;  // the id may be reused while the stamp stays
        uint64_t generation = 0;
    };
    void load();
    void save() const;
    std::filesystem::path hashed_file() const;
    void load_hashed();
    void save_hashed() const;

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    uint64_t generation_ = 0;
    std::optional<ObjectDirs> dirs_;
    std::optional<ObjectId> tree_;  // the last finished snapshot
    std::unordered_map<std::string, ObjectId> gitlinks_;
    // What comparisons hashed without storing: path to stamp and id.
    std::unordered_map<std::string, std::pair<Stamp, ObjectId>> hashed_;
    std::filesystem::path file_;
    std::optional<std::string> shared_repository() const;
    mutable std::mutex shared_mutex_;  // guards shared_repository_, given again at each `of`
    std::optional<std::string> shared_repository_;
    bool changed_ = false;  // since it was loaded or saved
    std::future<void> loading_;  // the load under way, until a Session waits for it
};

// The wall-clock time in nanoseconds since the epoch.
int64_t wall_clock_ns();

}  // namespace pelunox::agent_core
