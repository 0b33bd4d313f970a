#pragma once
// The walk of a workspace tree for snapshots: every regular file under a
// root, found and read relative to its folder's open descriptor, so a file
// costs one open and no walk of its whole path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelunox::debug::referee {

// A regular file met by the walk; valid only during the visit.
struct TreeFile {
    std::string_view relative;  // from the root, "/" between parts, made valid UTF-8
    int dir_fd = -1;            // the folder holding it
    const char* name = nullptr; // its name in that folder
};

// Regular files under the root, depth first in the order the system lists
// each folder, links not followed. A folder named ".git", and a top-level
// folder that `skip_top` names, are not entered; unreadable folders are
// passed over. The visit returns false to end the walk.
void walk_tree(const std::filesystem::path& root, const std::function<bool(std::string_view top)>& skip_top,
               const std::function<bool(const TreeFile&)>& visit);

struct FileStat {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};

// An open regular file (never through a link); closed with the object.
class OpenFile {
public:
    static std::optional<OpenFile> open_at(int dir_fd, const char* name);
    OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), stat_(o.stat_) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile();

    const FileStat& stat() const { return stat_; }
    // The whole file into `out` (its size as the stat gave it, or what it
    // holds now); false on a read error.
    bool read_all(std::string& out) const;

private:
    OpenFile(int fd, FileStat st) : fd_(fd), stat_(st) {}
    int fd_ = -1;
    FileStat stat_;
};

// The size and modification time of the file itself (a link is not followed).
std::optional<FileStat> stat_at(int dir_fd, const char* name);

}  // namespace pelunox::debug::referee
