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

// A parsed file with the version it was read at.
template <class T>
struct Kept {
    FileVersion version;
    T value;
};

// The file `name` of the folder `dir_fd` in parsed form: `kept` itself while
// the file still has the version it was read at, else the file read again
// and given to `parse` (text to T). None when the file is gone, is not a
// regular file or cannot be read.
template <class T, class Parse>
std::optional<Kept<T>> current_version(int dir_fd, const char* name, const Kept<T>* kept, Parse&& parse)
{
    if (kept) {
        auto now = version_at(dir_fd, name);
        if (!now)
            return std::nullopt;
        if (*now == kept->version)
            return *kept;
    }
    auto read = read_versioned(dir_fd, name);
    if (!read)
        return std::nullopt;
    return Kept<T>{read->first, parse(read->second)};
}

}  // namespace pelunox::stores
