/*
 * Checks where a path really leads, and reads and replaces files through POSIX calls. The
 * functions keep no state, and the descriptors they open are closed on every return path. Failures
 * come back as the system's own error text, so errno has to be taken before another call can
 * change it.
 */
#include "workspace_caps/safe_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::workspace_caps {

namespace {

namespace sfs = std::filesystem;

constexpr mode_t kNewFileMode = 0644;

Result<void> errno_fail() { return fail(std::string(std::strerror(errno))); }

Result<void> write_all(int fd, std::string_view text)
{
    // write may accept only part of the text, so the loop drops what was taken and goes on with
    // the rest; a call interrupted by a signal is repeated.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno_fail();
        text.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

}  // namespace

bool inside_workspace(const sfs::path& workspace, const sfs::path& target)
{
    // The first test works on the text alone: /w/../etc/x becomes /etc/x and is refused for the
    // workspace /w. The second catches links, such as /w/link/x where `link` points to /etc. The
    // workspace is resolved as well, since its own path may run through a link. A path that cannot
    // be resolved counts as outside.
    if (!path_is_under(workspace.lexically_normal(), target.lexically_normal()))
        return false;
    std::error_code ec;
    sfs::path real_workspace = sfs::weakly_canonical(workspace, ec);
    if (ec)
        return false;
    sfs::path real_target = sfs::weakly_canonical(target, ec);
    if (ec)
        return false;
    return path_is_under(real_workspace, real_target);
}

Result<std::string> read_text_bounded(const sfs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string(std::strerror(errno)));
    struct stat st {};
    // Opening a folder read-only succeeds, so it is turned into EISDIR here. The code is kept in
    // `err` because close may overwrite errno.
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0) {
        ::close(fd);
        return fail(std::string(std::strerror(err)));
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxReadBytes) {
        ::close(fd);
        return fail(fmt::format("the file holds {} bytes, more than the {} MiB that can be read at once", st.st_size,
                                kMaxReadBytes >> 20));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return fail(std::string(std::strerror(err)));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        // The size from fstat is only a snapshot; a file may grow while it is being read, so the
        // bound is tested again after each block.
        if (out.size() > kMaxReadBytes) {
            ::close(fd);
            return fail(fmt::format("the file grew past the {} MiB that can be read at once", kMaxReadBytes >> 20));
        }
    }
    ::close(fd);
    if (!utf8_well_formed(out))
        return fail(std::string("stream did not contain valid UTF-8"));
    return out;
}

Result<void> replace_file(const sfs::path& file, std::string_view text)
{
    mode_t mode = kNewFileMode;
    struct stat st {};
    // Only a regular file passes on its mode, so 0100755 gives 0755. A link or a new file gets
    // kNewFileMode.
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp writes the chosen name into `tmpl`, which rename and unlink use later. The file
    // starts out with mode 0600, hence the fchmod below.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return errno_fail();
    auto result = write_all(fd, text);
    if (result && ::fchmod(fd, mode) != 0)
        result = errno_fail();
    // Flushed before the rename, so that the name does not come to refer to content that has not
    // reached the disk.
    if (result && ::fsync(fd) != 0)
        result = errno_fail();
    // close runs in any case; its error counts only if nothing failed earlier.
    if (::close(fd) != 0 && result)
        result = errno_fail();
    if (result && ::rename(tmpl.c_str(), file.c_str()) != 0)
        result = errno_fail();
    if (!result)
        ::unlink(tmpl.c_str());
    return result;
}

}  // namespace pelunox::workspace_caps
