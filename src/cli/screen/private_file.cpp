/*
 * Creates and rewrites files with mode 0600 in a directory closed to other users.
 * make_private_file creates an empty file in the directory chosen by private_dir, write_private
 * fills a file that already exists, and write_reused_private joins the two, with the path kept in
 * the caller's slot between calls.
 */
#include "cli/screen/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/paths.hpp"

namespace pelunox::cli::screen {

namespace fs = std::filesystem;

namespace {

bool own_private_dir(const fs::path& dir)
{
    // lstat examines the name itself, so a symbolic link fails S_ISDIR even when it points to a
    // folder. The mask 077 refuses any group or other permission: 0700 passes, 0750 does not.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

Result<fs::path> private_dir()
{
    if (auto xdg = paths::runtime_dir(); xdg && own_private_dir(*xdg))
        return *xdg;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    fs::path dir = base / ("pelunox-" + std::to_string(::getuid()));
    // EEXIST may also mean a file, a link or another user's folder, so own_private_dir judges
    // whatever is there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::string("cannot create ") + dir.string() + ": " + std::strerror(errno));
    if (!own_private_dir(dir))
        return fail(dir.string() + " is not a private folder of this user");
    return dir;
}

}  // namespace

Result<fs::path> make_private_file(std::string_view prefix, std::string_view suffix)
{
    auto dir = private_dir();
    if (!dir)
        return tl::unexpected(dir.error());
    std::string templ = (*dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    // mkstemps overwrites the X characters in place, so it needs a writable, null-terminated copy;
    // the suffix length tells it where they end.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return fail(std::string("cannot create a file in ") + dir->string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    return fs::path(buf.data());
}

Result<void> write_private(const fs::path& path, std::string_view text)
{
    // Without O_CREAT a vanished file fails to open, which makes write_reused_private create a new
    // one.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        // write may accept fewer bytes than asked, so the loop advances by the count it returns.
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            std::string why = std::strerror(errno);
            ::close(fd);
            return fail(why);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    ::close(fd);
    return {};
}

Result<fs::path> write_reused_private(std::optional<fs::path>& slot, std::string_view prefix, std::string_view suffix,
                                      std::string_view text)
{
    if (slot && write_private(*slot, text))
        return *slot;
    auto made = make_private_file(prefix, suffix);
    if (!made)
        return tl::unexpected(made.error());
    if (auto wrote = write_private(*made, text); !wrote)
        return tl::unexpected(wrote.error());
    // Set only after the text is written, so a failure leaves the earlier path in the slot.
    slot = *made;
    return *made;
}

}  // namespace pelunox::cli::screen
