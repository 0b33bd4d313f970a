#pragma once
// What identifies one version of a file, for caches of parsed files: the
// device, inode, size, modification and change times. Any write, rename or
// in-place edit gives a new change time, so a file that changed has a new
// stamp. Two writes within one tick of the file system's clock can leave
// equal stamps, so a cache keeps only files that have settled: both times
// at least a moment old.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace pelunox::stores {

struct FileVersion {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const FileVersion&) const = default;

    static FileVersion of(const struct stat& st);
    // Both times at least `settle` before `now`.
    bool settled(std::chrono::nanoseconds settle, std::chrono::system_clock::time_point now) const;
};

// The version of the regular file `name` in the folder `dir_fd`; none when it
// is missing or not a regular file.
std::optional<FileVersion> version_at(int dir_fd, const char* name);

// The whole regular file `name` of the folder `dir_fd` with the stamp of
// what was read; none when it cannot be opened or read.
std::optional<std::pair<FileVersion, std::string>> read_versioned(int dir_fd, const char* name);

}  // namespace pelunox::stores
