#include "fs_inputs/signature.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/text/utf8.hpp"

namespace pelunox::fs_inputs {

namespace {

std::uint64_t whole_seconds(const struct stat& st)
{
    return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

Signature file_signature(const std::filesystem::path& path)
{
    Signature out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    auto name = path.has_filename() ? path.filename().string() : path.string();
    out.emplace(utf8_lossy(name), whole_seconds(st));
    return out;
}

Signature dir_signature(const std::filesystem::path& path)
{
    Signature out;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return out;
    const int fd = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        // The listing's type spares a look at folders and links; the time
        // still needs one look at the entry itself, never through a link.
        if (item->d_type != DT_REG && item->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.emplace(utf8_lossy(item->d_name), whole_seconds(st));
    }
    ::closedir(dir);
    return out;
}

}  // namespace pelunox::fs_inputs
