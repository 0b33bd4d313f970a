/*
 * Opens, reads, replaces and removes files relative to a folder descriptor the caller already
 * holds. Both ways of writing pass a fill function to one routine, which makes a temporary file in
 * the same folder, sets its mode, fills it, syncs it and only then renames it over the name; any
 * failure on the way unlinks the temporary file and leaves the old one in place. Folders are made,
 * entered and emptied one plain name at a time, each step starting from the descriptor of the
 * folder above. Functions that return a descriptor report failure through errno, the others
 * through an error code.
 */
#include "platform/held_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/random.hpp"
#include "platform/private_files.hpp"

namespace pelunox::platform {

namespace sfs = std::filesystem;

namespace {

// Reads errno at the moment of the call, so it must run before any cleanup call that could
// overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Eight random hexadecimal digits.
std::string temp_tag()
{
    std::string out;
    for (unsigned char c : random_bytes(4))
        out += fmt::format("{:02x}", static_cast<unsigned>(c));
    return out;
}

}  // namespace

namespace held {

int open_at(int dir, const sfs::path& path, int flags, uint64_t resolve)
{
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve | RESOLVE_NO_MAGICLINKS;
    // openat2 refuses a nonzero mode with EINVAL unless a file may be created, so the mode is set
    // only then; the process's file mask still applies to it.
    if (flags & O_CREAT)
        how.mode = 0666;
    for (;;) {
        long r = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        if (r >= 0)
            return static_cast<int>(r);
        // With RESOLVE_BENEATH the kernel answers EAGAIN when a rename or mount elsewhere raced
        // with the lookup, so the same call is simply tried again.
        if (errno == EAGAIN || errno == EINTR)
            continue;
        if (errno != ENOSYS)
            return -1;
        // A kernel before openat2: a plain openat, without the resolve
        // flags (O_NOFOLLOW still holds for the last name).
        return ::openat(dir, path.c_str(), flags | O_CLOEXEC, 0666);
    }
}

tl::expected<std::string, std::error_code> read_all(int fd, uint64_t limit)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return tl::unexpected(last_error());
    if (!S_ISREG(st.st_mode))
        return tl::unexpected(
            std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
    if (static_cast<uint64_t>(st.st_size) > limit)
        return tl::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string out;
    // The spare byte lets an unchanged file end without growing the buffer: for 10 bytes the
    // buffer is 11, the first pread gives 10, the second asks for 1 and gets 0, and the result
    // shrinks to 10.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        // Reached when the file holds more than fstat said, because it grew or reports size 0 as
        // files in /proc do; the buffer then doubles, unless it has already passed the limit.
        if (got == out.size()) {
            if (out.size() > limit)
                return tl::unexpected(std::make_error_code(std::errc::file_too_large));
            out.resize(out.size() * 2);
        }
        // Reading by explicit offset starts at byte 0 wherever the descriptor stands, and leaves
        // its position as it was.
        ssize_t r = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(last_error());
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    if (got > limit)
        return tl::unexpected(std::make_error_code(std::errc::file_too_large));
    return out;
}

namespace {

// The user's file mask as the manager found it at its start, else this
// process's own (from /proc, where reading it changes nothing).
mode_t file_mask()
{
    if (const int user = platform::user_umask(); user >= 0)
        return static_cast<mode_t>(user);
    FILE* status = std::fopen("/proc/self/status", "re");
    // Stays 022 when the status file cannot be opened or has no such line.
    unsigned mask = 022;
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(status);
    }
    return static_cast<mode_t>(mask & 0777);
}

// A fresh file made in the folder `dir`, filled by `fill`, synced and
// renamed over `name`.
tl::expected<void, std::error_code> replace_with(int dir, const std::string& name, mode_t mode,
                                                 const std::function<std::error_code(int out)>& fill)
{
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = fmt::format(".{}.tmp-{}", name, temp_tag());
        // O_EXCL makes the name ours alone: an existing file or link gives EEXIST and another tag
        // is tried. Mode 0600 keeps the contents private until fchmod.
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return tl::unexpected(last_error());
    }
    if (fd < 0)
        return tl::unexpected(std::make_error_code(std::errc::file_exists));
    // The error code is built before this runs, so the close and unlink here cannot change what is
    // reported.
    auto failed = [&](std::error_code ec) {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return tl::unexpected(ec);
    };
    // Set on the descriptor because fchmod ignores the file mask, which the mode given to openat
    // would not.
    if (::fchmod(fd, mode) != 0)
        return failed(last_error());
    if (std::error_code ec = fill(fd))
        return failed(ec);
    // Synced before the rename, so that after a crash the name does not lead to a file whose bytes
    // never reached the disk.
    if (::fsync(fd) != 0)
        return failed(last_error());
    // The descriptor is given up before close is checked, since Linux frees it even when close
    // fails; a second close could hit another thread's file.
    const int closing = std::exchange(fd, -1);
    if (::close(closing) != 0)
        return failed(last_error());
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return failed(last_error());
    return {};
}

}  // namespace

// With a mask of 022 this gives 0644, with 077 it gives 0600.
mode_t new_file_mode()
{
    // A new file takes the mask the user's programs have (the manager keeps
    // its own files to itself); read, never set, so that no other thread
    // makes a file under a passing mask.
    return 0666 & ~file_mask();
}

tl::expected<void, std::error_code> replace(int folder, const std::string& name, mode_t mode, std::string_view content)
{
    return replace_with(folder, name, mode, [content](int out) {
        size_t done = 0;
        // write may take only part of the bytes, so the loop goes on from what was accepted.
        while (done < content.size()) {
            ssize_t w = ::write(out, content.data() + done, content.size() - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            done += static_cast<size_t>(w);
        }
        return std::error_code();
    });
}

tl::expected<uint64_t, std::error_code> replace_from(int folder, const std::string& name, mode_t mode, int from)
{
    uint64_t copied = 0;
    auto r = replace_with(folder, name, mode, [from, &copied](int out) {
        std::vector<char> buffer;
        for (;;) {
            // The source offset is passed in a copy and the output uses its own position, so both
            // the kernel copy and the fallback below continue at the same byte.
            off_t at = static_cast<off_t>(copied);
            ssize_t n = ::copy_file_range(from, &at, out, nullptr, size_t(1) << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // Where the kernel cannot copy between these files: by hand.
                buffer.resize(size_t(1) << 20);
                n = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(copied));
                for (ssize_t done = 0; n > 0 && done < n;) {
                    ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno != EINTR)
                        return last_error();
                    // An interrupted write returns -1 and counts as 0, so the same bytes are
                    // offered again.
                    done += std::max<ssize_t>(w, 0);
                }
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            if (n == 0)
                return std::error_code();
            // Counted only once the whole piece is written, as it is also the offset of the next
            // read.
            copied += static_cast<uint64_t>(n);
        }
    });
    if (!r)
        return tl::unexpected(r.error());
    return copied;
}

namespace {

bool plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Together with plain_name this keeps a lookup to a direct entry of the held folder, never a
// link's target.
constexpr uint64_t kOneNameDown = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

}  // namespace

UniqueFd folder_at(int at, const std::string& name)
{
    if (!plain_name(name)) {
        errno = EINVAL;
        return {};
    }
    // Something else may take the name between the removal and the next mkdirat, so the attempt is
    // repeated, but at most three times.
    for (int tries = 0; tries < 3; ++tries) {
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            return {};
        // An O_PATH descriptor serves as the base for further calls but cannot list the folder.
        UniqueFd fd(open_at(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, kOneNameDown));
        if (fd || (errno != ENOTDIR && errno != ELOOP))
            return fd;
        // Without AT_REMOVEDIR this cannot remove a folder, so one that appeared meanwhile stays
        // and the call fails.
        if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT)
            return {};
    }
    errno = ELOOP;
    return {};
}

std::error_code remove_at(int at, const std::string& name)
{
    if (!plain_name(name))
        return std::make_error_code(std::errc::invalid_argument);
    if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT)
        return {};
    // Linux answers EISDIR when unlinking a folder, POSIX names EPERM; anything else is a real
    // failure.
    if (errno != EISDIR && errno != EPERM)
        return last_error();
    const int fd = open_at(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, kOneNameDown);
    if (fd < 0)
        return errno == ENOENT ? std::error_code() : last_error();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return last_error();
    }
    // The names are gathered first because removing entries while readdir runs may change what it
    // returns.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::string n = e->d_name; n != "." && n != "..")
            names.push_back(std::move(n));
    // The first failure is kept while the remaining entries are still removed; the folder itself
    // then stays.
    std::error_code failed;
    for (const auto& n : names)
        if (auto ec = remove_at(::dirfd(dir), n); ec && !failed)
            failed = ec;
    ::closedir(dir);
    if (failed)
        return failed;
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return last_error();
    return {};
}

}  // namespace held

}  // namespace pelunox::platform
