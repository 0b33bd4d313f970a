#include "tools/held.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "guard/act.hpp"
#include "guard/guard.hpp"
#include "platform/private_files.hpp"
#include "tools/codec.hpp"
#include "tools/manager_folders.hpp"
#include "tools/session_temp.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace sfs = std::filesystem;

std::string NotHeld::answer(std::string_view prefix) const
{
    if (!refused.empty())
        return refused;
    return fmt::format("{}{}", prefix, error.message());
}

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// As the kernel, which gives up after 40 links.
constexpr int kMaxLinks = 40;

}  // namespace

namespace held {

int open_at(int dir, const sfs::path& path, int flags, uint64_t resolve)
{
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve | RESOLVE_NO_MAGICLINKS;
    if (flags & O_CREAT)
        how.mode = 0666;
    for (;;) {
        long r = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EAGAIN || errno == EINTR)
            continue;
        if (errno != ENOSYS)
            return -1;
        // A kernel before openat2: what was opened is judged all the same.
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
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (out.size() > limit)
                return tl::unexpected(std::make_error_code(std::errc::file_too_large));
            out.resize(out.size() * 2);
        }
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

// A fresh file made in the place's folder, filled by `fill`, synced and
// renamed over the name.
tl::expected<void, std::error_code> replace_with(const Place& place,
                                                 const std::function<std::error_code(int out)>& fill)
{
    const int dir = place.folder.get();
    // A new file takes the mask the user's programs have (the manager keeps
    // its own files to itself); read, never set, so that no other thread
    // makes a file under a passing mask.
    mode_t mode = 0666 & ~file_mask();
    if (place.existing && S_ISREG(place.existing->st_mode))
        mode = place.existing->st_mode & 07777;
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = fmt::format(".{}.tmp-{}", place.name, codec::uuid_v4().substr(0, 8));
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return tl::unexpected(last_error());
    }
    if (fd < 0)
        return tl::unexpected(std::make_error_code(std::errc::file_exists));
    auto failed = [&](std::error_code ec) {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return tl::unexpected(ec);
    };
    if (::fchmod(fd, mode) != 0)
        return failed(last_error());
    if (std::error_code ec = fill(fd))
        return failed(ec);
    if (::fsync(fd) != 0)
        return failed(last_error());
    const int closing = std::exchange(fd, -1);
    if (::close(closing) != 0)
        return failed(last_error());
    if (::renameat(dir, temp.c_str(), dir, place.name.c_str()) != 0)
        return failed(last_error());
    return {};
}

}  // namespace

tl::expected<void, std::error_code> replace(const Place& place, std::string_view content)
{
    return replace_with(place, [content](int out) {
        size_t done = 0;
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

tl::expected<uint64_t, std::error_code> replace_from(const Place& place, int from)
{
    uint64_t copied = 0;
    auto r = replace_with(place, [from, &copied](int out) {
        std::vector<char> buffer;
        for (;;) {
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
            copied += static_cast<uint64_t>(n);
        }
    });
    if (!r)
        return tl::unexpected(r.error());
    return copied;
}

}  // namespace held

namespace {

NotHeld os_failure(std::error_code ec) { return NotHeld{{}, ec}; }

// The folder `folder` held, each missing folder on the way made in the one
// above it, held and judged before anything is made in it.
Holding<platform::UniqueFd> folder_made(const Tools& t, const sfs::path& folder, int depth = 0)
{
    platform::UniqueFd fd(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY));
    if (fd || errno != ENOENT || depth > 256)
        return fd ? Holding<platform::UniqueFd>(std::move(fd)) : tl::unexpected(os_failure(last_error()));
    const sfs::path name = folder.filename();
    if (!folder.has_parent_path() || name.empty() || name == "." || name == "..")
        return tl::unexpected(os_failure(std::make_error_code(std::errc::no_such_file_or_directory)));
    auto above = folder_made(t, folder.parent_path(), depth + 1);
    if (!above)
        return above;
    if (auto refused = t.judge_held(above->get(), folder.parent_path(), true, /*within=*/true))
        return tl::unexpected(NotHeld{*refused, {}});
    if (::mkdirat(above->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return tl::unexpected(os_failure(last_error()));
    platform::UniqueFd made(held::open_at(above->get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!made)
        return tl::unexpected(os_failure(last_error()));
    return made;
}

}  // namespace

std::optional<std::string> Tools::judge_held(int fd, const sfs::path& path, bool write, bool within) const
{
    auto why = ManagerFolders::judging(data_root(), ctx.working_dir).judge(fd, write, within);
    if (!why)
        return std::nullopt;
    return guard::refusal(write ? guard::Act::write(path) : guard::Act::read(path), *why);
}

Holding<Opened> Tools::open_judged(const sfs::path& given, int flags, bool write) const
{
    const sfs::path path = in_session_view(session_id, given, ctx.working_dir);
    // Never blocked by a FIFO nor made the terminal of the manager.
    if ((flags & O_PATH) == 0)
        flags |= O_NONBLOCK | O_NOCTTY;
    Opened o;
    o.fd.reset(held::open_at(AT_FDCWD, path, flags));
    if (!o.fd)
        return tl::unexpected(os_failure(last_error()));
    if (auto refused = judge_held(o.fd.get(), path, write))
        return tl::unexpected(NotHeld{*refused, {}});
    if (::fstat(o.fd.get(), &o.st) != 0)
        return tl::unexpected(os_failure(last_error()));
    o.real = fd_location(o.fd.get());
    return o;
}

Holding<Place> Tools::place_judged(const sfs::path& path, bool follow, bool make_folders) const
{
    sfs::path target = path;
    for (int links = 0;; ++links) {
        target = in_session_view(session_id, target, ctx.working_dir);
        Place p;
        const sfs::path name = target.filename();
        if (name.empty() || name == "." || name == "..")
            return tl::unexpected(os_failure(std::make_error_code(std::errc::is_a_directory)));
        const sfs::path folder = target.has_parent_path() ? target.parent_path() : sfs::path(".");
        if (make_folders) {
            auto made = folder_made(*this, folder);
            if (!made)
                return tl::unexpected(std::move(made.error()));
            p.folder = std::move(*made);
        } else {
            p.folder.reset(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY));
            if (!p.folder)
                return tl::unexpected(os_failure(last_error()));
        }
        p.name = name.string();
        struct stat st {};
        if (::fstatat(p.folder.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            struct statfs sf {};
            if (S_ISLNK(st.st_mode) && follow && ::fstatfs(p.folder.get(), &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC)
                // A magic link's text names no place to follow.
                return tl::unexpected(os_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
            if (S_ISLNK(st.st_mode) && follow) {
                if (links >= kMaxLinks)
                    return tl::unexpected(os_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
                std::string to(4096, '\0');
                ssize_t n = ::readlinkat(p.folder.get(), p.name.c_str(), to.data(), to.size());
                if (n <= 0 || static_cast<size_t>(n) >= to.size())
                    return tl::unexpected(
                        os_failure(n < 0 ? last_error() : std::make_error_code(std::errc::filename_too_long)));
                to.resize(static_cast<size_t>(n));
                const sfs::path here = fd_location(p.folder.get());
                if (here.empty())
                    return tl::unexpected(os_failure(std::make_error_code(std::errc::no_such_file_or_directory)));
                target = sfs::path(to).is_absolute() ? sfs::path(to) : here / to;
                continue;
            }
            p.existing = st;
        }
        // The folder is judged as what the new file lies in, what is there
        // now as what is changed.
        if (auto refused = judge_held(p.folder.get(), path, true, /*within=*/true))
            return tl::unexpected(NotHeld{*refused, {}});
        if (p.existing) {
            platform::UniqueFd there(held::open_at(p.folder.get(), p.name, O_PATH | O_NOFOLLOW));
            if (!there)
                return tl::unexpected(os_failure(last_error()));
            if (auto refused = judge_held(there.get(), path, true))
                return tl::unexpected(NotHeld{*refused, {}});
        }
        const sfs::path here = fd_location(p.folder.get());
        p.real = here / p.name;
        return p;
    }
}

}  // namespace pelunox::tools
