/*
 * Stamps files by their stat data and reads them together with that stamp. Both lookups take an
 * open folder and a name, and answer only for regular files.
 */
#include "stores/file_version.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pelunox::stores {

namespace {

std::int64_t nanoseconds_of(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileVersion FileVersion::of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim)};
}

bool FileVersion::settled(std::chrono::nanoseconds settle, std::chrono::system_clock::time_point now) const
{
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // The later time decides: with settle 5 and now 100, times 90 and 95 pass, while 90 and 96 do
    // not.
    return std::max(mtime_ns, ctime_ns) + settle.count() <= now_ns;
}

std::optional<FileVersion> version_at(int dir_fd, const char* name)
{
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileVersion::of(st);
}

std::optional<std::pair<FileVersion, std::string>> read_versioned(int dir_fd, const char* name)
{
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Taken from the open descriptor before the first read, so a write during the read cannot lend
    // its newer stamp to older text.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    // The spare byte lets the read that finds the end run without growing the buffer: at size 10,
    // one read takes 10 and the next returns 0.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == text.size())
            text.resize(text.size() * 2);
        ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(have);
    return std::make_pair(FileVersion::of(st), std::move(text));
}

}  // namespace pelunox::stores
