#pragma once
// BlobCache: the blob ids of the files the last snapshot of a working folder
// read, keyed by path and trusted only while the file's device, inode, size,
// modification and change times are all unchanged. A file is remembered only
// when it had been left alone for a while before it was read, so a change in
// the same clock tick as the read can never hide behind equal times: the
// cache saves hashing and never changes a snapshot.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent-core/src/object_id.hpp"

namespace pelunox::agent_core {

class BlobCache {
public:
    struct Stamp {
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtime_ns = 0, ctime_ns = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static Stamp stamp_of(const struct stat& st);

    // The process-wide cache of one working folder.
    static std::shared_ptr<BlobCache> of(const std::string& workdir);

    // The remembered id of the file at `rel` when its stamp is unchanged.
    std::optional<ObjectId> find(const std::string& rel, const Stamp& stamp) const;

    // Collects one snapshot's files; `commit` makes them the cache's whole
    // content (files gone from the folder are forgotten).
    class Generation {
    public:
        // `read_started_ns`: the wall-clock time before the file was read.
        void add(std::string rel, const Stamp& stamp, const ObjectId& id, int64_t read_started_ns);
        void commit(BlobCache& cache);

    private:
        std::unordered_map<std::string, std::pair<Stamp, ObjectId>> entries_;
    };

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::pair<Stamp, ObjectId>> entries_;
};

// The wall-clock time in nanoseconds since the epoch.
int64_t wall_clock_ns();

}  // namespace pelunox::agent_core
