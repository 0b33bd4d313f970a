/*
 * Walks a folder tree with an explicit stack of open directory streams and hands each regular file
 * to a callback as a folder descriptor plus a name. OpenFile::open_at and stat_at take that same
 * pair during the visit. One path buffer serves all levels, each folder remembering how much of it
 * is its own prefix, so a visitor must copy whatever it keeps.
 */
#include "debug/referee/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/text/utf8.hpp"

namespace pelunox::debug::referee {

namespace {

FileStat file_stat_of(const struct stat& st)
{
    // Seconds and nanoseconds join into one number: 2 s and 5 ns give 2,000,000,005.
    return FileStat{static_cast<uint64_t>(st.st_size),
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// One open folder of the walk and the relative path of what it holds.
struct OpenFolder {
    DIR* dir = nullptr;
    // For the folder "src" this is 4, the length of "src/".
    size_t prefix_size = 0;  // of the path text, "/" included (0 at the root)
};

enum class Kind { Folder, File, Other };

Kind kind_of(int dir_fd, const struct dirent* d)
{
    switch (d->d_type) {
    case DT_DIR:
        return Kind::Folder;
    case DT_REG:
        return Kind::File;
    // Some file systems do not fill in the type, so these entries cost a stat. A link found that
    // way is neither folder nor file and ends up as Other.
    case DT_UNKNOWN:
        break;
    default:
        return Kind::Other;
    }
    struct stat st {};
    if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Other;
    return S_ISDIR(st.st_mode) ? Kind::Folder : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

DIR* open_folder(int at, const char* name)
{
    // The root itself may be a link; below it, O_NOFOLLOW makes opening a link fail.
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at == AT_FDCWD ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and closedir closes both; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

}  // namespace

void walk_tree(const std::filesystem::path& root, const std::function<bool(std::string_view top)>& skip_top,
               const std::function<bool(const TreeFile&)>& visit)
{
    std::vector<OpenFolder> stack;
    if (DIR* top = open_folder(AT_FDCWD, root.c_str()))
        stack.push_back({top, 0});
    std::string path;  // the raw relative path of the current entry
    std::string shown;
    // The stack holds raw streams, so an early end of the walk has to close each of them here.
    auto close_all = [&] {
        for (auto& f : stack)
            ::closedir(f.dir);
        stack.clear();
    };
    while (!stack.empty()) {
        OpenFolder& folder = stack.back();
        errno = 0;
        const struct dirent* d = ::readdir(folder.dir);
        if (!d) {
            ::closedir(folder.dir);
            stack.pop_back();
            continue;
        }
        const char* name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const int dir_fd = ::dirfd(folder.dir);
        // Cuts the previous entry off: with prefix 4, "src/a.cpp" shrinks to "src/" before the
        // next name is added.
        path.resize(folder.prefix_size);
        path += name;
        const Kind kind = kind_of(dir_fd, d);
        if (kind == Kind::Other)
            continue;
        if (kind == Kind::Folder) {
            const bool top_level = stack.size() == 1;
            if (std::strcmp(name, ".git") == 0 || (top_level && skip_top(path)))
                continue;
            // The prefix counts the slash added below. That slash must follow, or the resize for
            // the first entry inside would pad the path with a zero byte.
            if (DIR* sub = open_folder(dir_fd, name))
                stack.push_back({sub, path.size() + 1});  // `folder` is no longer valid
            path += '/';
            continue;
        }
        std::string_view relative = path;
        if (!utf8_well_formed(relative)) {
            // Only the shown path is repaired; the raw name stays as it is, so the file can still
            // be opened.
            shown = utf8_lossy(relative);
            relative = shown;
        }
        if (!visit(TreeFile{relative, dir_fd, name})) {
            close_all();
            return;
        }
    }
}

std::optional<OpenFile> OpenFile::open_at(int dir_fd, const char* name)
{
    // O_NONBLOCK keeps the open from hanging should the name be a pipe by now; the fstat check
    // then turns away whatever is not a regular file.
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenFile(fd, file_stat_of(st));
}

OpenFile::~OpenFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool OpenFile::read_all(std::string& out) const
{
    // One byte past the size: a short read then ends the file without a
    // second call.
    size_t room = static_cast<size_t>(stat_.size) + 1;
    out.resize(room);
    size_t have = 0;
    for (;;) {
        ssize_t n = ::read(fd_, out.data() + have, room - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.clear();
            return false;
        }
        have += static_cast<size_t>(n);
        // A 100-byte file gets room for 101, reads 100 and stops. Had it grown to fill all 101,
        // the room doubles to 202 and reading goes on.
        if (n == 0 || have < room)
            break;
        room *= 2;  // the file grew meanwhile
        out.resize(room);
    }
    out.resize(have);
    return true;
}

std::optional<FileStat> stat_at(int dir_fd, const char* name)
{
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return file_stat_of(st);
}

}  // namespace pelunox::debug::referee
