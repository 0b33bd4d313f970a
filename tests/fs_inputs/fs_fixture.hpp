#pragma once
// What the watcher tests share: files written with a chosen modification
// time, and a watcher record.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fs_inputs/fs_input_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::fs_inputs::test {

// Sets the file's modification time (seconds and nanoseconds since 1970),
// the link itself for a symbolic link.
inline void set_mtime(const std::filesystem::path& p, std::int64_t secs, long nanos = 0)
{
    struct timespec times[2];
    times[0].tv_sec = secs;
    times[0].tv_nsec = nanos;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Writes the file and gives it the modification time.
inline void put_file(const std::filesystem::path& p, std::int64_t secs, long nanos = 0, const std::string& text = "x")
{
    pelunox::test::write_text(p, text);
    set_mtime(p, secs, nanos);
}

inline FsInputEntry watcher(std::string id, std::string path, std::string kind = "folder")
{
    FsInputEntry e;
    e.id = std::move(id);
    e.path = std::move(path);
    e.kind = std::move(kind);
    return e;
}

}  // namespace pelunox::fs_inputs::test
