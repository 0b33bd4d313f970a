#include "api/files/paste.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int code)
{
    return {code, std::generic_category()};
}

// The last name of the path ("a/b/" and "a/b/." give "b"); nothing for a
// root or a path that ends in "..".
std::optional<std::string> last_name(const fs::path& path)
{
    std::optional<std::string> last;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        last = part.native();
    }
    if (!last || *last == "..")
        return std::nullopt;
    return last;
}

// Whether `inner` is `outer` or lies below it, after both are made
// canonical ("." and "..", symbolic links resolved).
bool same_or_inside(const fs::path& inner, const fs::path& outer)
{
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec);
    if (ec)
        a = inner.lexically_normal();
    fs::path b = fs::weakly_canonical(outer, ec);
    if (ec)
        b = outer.lexically_normal();
    return path_is_under(b, a);
}

// Claims `path` exclusively: a new empty folder or file. 0, EEXIST when
// something is there, or another errno value.
int claim(const fs::path& path, bool folder_entry)
{
    if (folder_entry)
        return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Copies the content that `source` leads to into `dest` (created, or
// truncated when it is the claimed empty file) and gives it the source's
// mode. The system's own error on failure: a disk that fills up half way
// says so, rather than a generic input/output error.
std::error_code copy_one_file(const fs::path& source, const fs::path& dest)
{
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno_code(errno);
    struct stat meta {};
    if (::fstat(in, &meta) != 0 || S_ISDIR(meta.st_mode)) {
        int code = S_ISDIR(meta.st_mode) ? EISDIR : errno;
        ::close(in);
        return errno_code(code);
    }
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, meta.st_mode & 07777);
    if (out < 0) {
        int code = errno;
        ::close(in);
        return errno_code(code);
    }
    int code = 0;
    bool ranges = true;  // copy_file_range until the system declines it
    char buf[1 << 16];
    for (;;) {
        ssize_t n = -1;
        if (ranges) {
            n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF)) {
                ranges = false;
                continue;
            }
        } else {
            n = ::read(in, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w < 0) {
                        n = -1;
                        break;
                    }
                    done += w;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            break;
        }
        if (n == 0)
            break;
    }
    if (code == 0 && ::fchmod(out, meta.st_mode & 07777) != 0)
        code = errno;
    if (::close(out) != 0 && code == 0)
        code = errno;
    ::close(in);
    return code ? errno_code(code) : std::error_code();
}

// A link is copied as the same link, pointing where the original points
// (its target is not followed, read or checked). `dest` may be the empty
// file claimed for it.
std::error_code copy_link(const fs::path& source, const fs::path& dest)
{
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
        if (n < 0)
            return errno_code(errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    struct stat there {};
    if (::lstat(dest.c_str(), &there) == 0 && S_ISREG(there.st_mode) && there.st_size == 0)
        ::unlink(dest.c_str());
    if (::symlink(target.c_str(), dest.c_str()) != 0)
        return errno_code(errno);
    return {};
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool set = false;
};

std::error_code copy_tree(const fs::path& source, const fs::path& dest, const Identity& skip)
{
    struct stat meta {};
    if (int code = lstat_path(source, meta))
        return errno_code(code);
    std::error_code ec;
    if (S_ISLNK(meta.st_mode))
        return copy_link(source, dest);
    if (!S_ISDIR(meta.st_mode) && !S_ISREG(meta.st_mode))
        return errno_code(ENOTSUP);  // a pipe, socket or device: never opened
    if (!S_ISDIR(meta.st_mode))
        return copy_one_file(source, dest);
    fs::create_directories(dest, ec);
    if (ec)
        return ec;
    fs::directory_iterator it(source, ec);
    if (ec)
        return ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return ec;
        const fs::path& child = it->path();
        struct stat child_meta {};
        if (skip.set && lstat_path(child, child_meta) == 0 && child_meta.st_dev == skip.dev &&
            child_meta.st_ino == skip.ino)
            continue;
        if (auto failed = copy_tree(child, dest / child.filename(), skip))
            return failed;
    }
    return ec;
}

Answer paste_failed(PasteMode mode, const std::string& text)
{
    return fs_err(std::string("cannot ") + (mode == PasteMode::Copy ? "copy" : "move") + ": " + text);
}

}  // namespace

std::string numbered_name(std::string_view name, std::string_view number)
{
    std::size_t dot = name.rfind('.');
    std::string_view stem = name;
    std::string_view extension;
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    std::string out = fmt::format("{} ({})", stem, number);
    if (!extension.empty())
        out += "." + std::string(extension);
    return out;
}

fs::path fs_unique_dest(const fs::path& folder, std::string_view name, bool folder_entry, std::error_code& ec)
{
    ec.clear();
    auto attempt = [&](const fs::path& candidate) -> bool {
        int code = claim(candidate, folder_entry);
        if (code != 0 && code != EEXIST)
            ec = errno_code(code);
        return code == 0;
    };
    fs::path plain = folder / std::string(name);
    if (attempt(plain) || ec)
        return ec ? fs::path() : plain;
    // 1 to 999, then the process id, then further numbers; never a name
    // that is taken.
    std::string pid = std::to_string(::getpid());
    for (long n = 1; n <= 1'000'000; ++n) {
        std::string number = n == 1000 ? pid : std::to_string(n > 1000 ? n - 1 : n);
        fs::path candidate = folder / numbered_name(name, number);
        if (attempt(candidate))
            return candidate;
        if (ec)
            return {};
    }
    ec = errno_code(EEXIST);
    return {};
}

std::error_code fs_copy_recursive(const fs::path& source, const fs::path& dest, const fs::path& skip)
{
    Identity id;
    struct stat meta {};
    if (!skip.empty() && lstat_path(skip, meta) == 0)
        id = {meta.st_dev, meta.st_ino, true};
    return copy_tree(source, dest, id);
}

Answer fs_paste(std::string_view from_in, std::string_view to_in, PasteMode mode)
{
    fs::path from{std::string(from_in)};
    fs::path to{std::string(to_in)};
    struct stat source_meta {};
    if (stat_path(from, source_meta) != 0)
        return fs_bad("Source no longer exists");
    struct stat dest_meta {};
    if (stat_path(to, dest_meta) != 0 || !S_ISDIR(dest_meta.st_mode))
        return fs_bad("Destination is not a folder");
    if (S_ISDIR(source_meta.st_mode) && same_or_inside(to, from))
        return fs_bad("Cannot paste a folder into itself");
    auto name = last_name(from);
    if (!name)
        return fs_bad("Invalid source path");

    struct stat entry_meta {};
    bool real_folder = lstat_path(from, entry_meta) == 0 && S_ISDIR(entry_meta.st_mode);
    std::error_code ec;
    fs::path dest = fs_unique_dest(to, *name, real_folder, ec);
    if (ec)
        return paste_failed(mode, ec.message());

    bool moved = mode == PasteMode::Move && ::rename(from.c_str(), dest.c_str()) == 0;
    if (!moved) {
        if (auto failed = fs_copy_recursive(from, dest, real_folder ? dest : fs::path())) {
            // No half copy stays behind: the destination was new.
            std::error_code cleaned;
            fs::remove_all(dest, cleaned);
            return paste_failed(mode, failed.message());
        }
        if (mode == PasteMode::Move) {
            std::error_code removed;
            fs::remove_all(from, removed);
            if (removed)
                return paste_failed(mode, removed.message() + " (the copy is at " + path_text(dest) + ")");
        }
    }
    Json rest = Json::object();
    rest["path"] = path_text(dest);
    return fs_ok(std::move(rest));
}

}  // namespace pelunox::api::files
