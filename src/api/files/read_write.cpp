#include "api/files/read_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "api/files/decode.hpp"
#include "core/text/base64.hpp"
#include "platform/private_files.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

// The whole file; the errno value on failure.
int read_whole(const fs::path& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buf[1 << 16];
    int code = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            break;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return code;
}

int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int write_in_place(const fs::path& target, std::string_view bytes)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int code = write_all(fd, bytes);
    ::close(fd);
    return code;
}

// The file that a write to `path` replaces: the target of a symbolic link,
// so that the link stays a link.
fs::path replaced_file(const fs::path& path)
{
    struct stat meta {};
    if (lstat_path(path, meta) != 0 || !S_ISLNK(meta.st_mode))
        return path;
    std::error_code ec;
    fs::path target = fs::weakly_canonical(path, ec);
    return ec ? path : target;
}

// Writes the bytes to a fresh file beside `target`, keeps the old file's
// mode and renames it over the target. The errno value on failure, with
// the fresh file removed.
int replace_file(const fs::path& target, std::string_view bytes)
{
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // A file the user may not write stays refused, as a direct write
        // would be; devices and pipes are written in place.
        if (S_ISREG(existing.st_mode) && ::access(target.c_str(), W_OK) != 0)
            return errno;
        if (!S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
            return write_in_place(target, bytes);
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / fmt::format(".{}.{:016x}.saving", target.filename().native(), random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        // The replaced file keeps its mode and, where allowed, its owner.
        (void)::fchmod(fd, old.st_mode & 07777);
        (void)::fchown(fd, old.st_uid, old.st_gid);
    }
    int code = write_all(fd, bytes);
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        code = errno;
    if (code != 0)
        ::unlink(temp.c_str());
    return code;
}

}  // namespace

Answer fs_read(std::string_view path_text_in)
{
    fs::path path{std::string(path_text_in)};
    struct stat meta {};
    if (int code = stat_path(path, meta))
        return fs_failed(code, path_text_in, "cannot read file: " + system_text(code));
    if (S_ISDIR(meta.st_mode))
        return fs_bad("Path is a folder");
    auto size = static_cast<std::uint64_t>(meta.st_size);
    if (size > kReadLimit) {
        Json rest = Json::object();
        rest["too_large"] = true;
        rest["size"] = size;
        return fs_ok(std::move(rest));
    }
    std::string bytes;
    bytes.reserve(size);
    if (int code = read_whole(path, bytes))
        return fs_failed(code, path_text_in, "cannot read file: " + system_text(code));
    DecodedText decoded = fs_decode_text(bytes);
    Json rest = Json::object();
    rest["text"] = std::move(decoded.text);
    rest["encoding"] = decoded.encoding;
    rest["binary"] = decoded.binary;
    rest["size"] = size;
    rest["modified"] = fs_mtime_millis(meta);
    return fs_ok(std::move(rest));
}

Answer fs_stat(std::string_view path_text_in)
{
    struct stat meta {};
    if (int code = stat_path(fs::path(std::string(path_text_in)), meta))
        return fs_failed(code, path_text_in, "cannot stat file: " + system_text(code));
    Json rest = Json::object();
    rest["size"] = static_cast<std::uint64_t>(meta.st_size);
    rest["modified"] = fs_mtime_millis(meta);
    return fs_ok(std::move(rest));
}

Answer fs_write(std::string_view path_text_in, std::string_view content, std::string_view content_base64)
{
    fs::path path{std::string(path_text_in)};
    if (path.has_relative_path()) {
        struct stat parent {};
        fs::path folder = path.parent_path();
        if (folder.empty() || stat_path(folder, parent) != 0 || !S_ISDIR(parent.st_mode))
            return fs_bad("Parent folder no longer exists");
    }
    std::string encoded = trimmed(content_base64);
    std::string decoded;
    if (!encoded.empty()) {
        auto bytes = base64_decode_checked(encoded);
        if (!bytes)
            return fs_bad("Invalid base64 payload: " + bytes.error().message());
        decoded = std::move(*bytes);
    }
    std::string_view data = encoded.empty() ? content : std::string_view(decoded);
    // A new file is the user's, made with the mask the user's shell has (an
    // existing one keeps its mode).
    const platform::UserFilesScope users_files;
    if (int code = replace_file(replaced_file(path), data))
        return fs_err("cannot save file: " + system_text(code));
    return fs_ok();
}

}  // namespace pelunox::api::files
