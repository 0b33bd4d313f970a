#pragma once
// Files below a working folder, reached one path component at a time from an
// open folder without ever following a symbolic link: a link in a parent
// folder stops the walk instead of leading outside. Reading, writing (through
// a temporary file and a rename), linking, removing and walking all go
// through here.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::agent_core {

// An open file descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

namespace beneath {

// True for a relative path the engine may use below a working folder:
// "/"-separated, not empty, not absolute, without a NUL byte, and without
// empty, "." or ".." components. Names are bytes, as git keeps them: one
// that is not UTF-8 is as usable as any.
bool usable_path(std::string_view rel);

// Opens a folder given by its full path.
Result<Fd> open_root(const std::filesystem::path& folder);
// Opens the sub-folder `name` of `dir` without following a link; with
// `create`, a missing one is made first and a file or link in its place is
// removed.
Result<Fd> open_subdir(int dir, std::string_view name, bool create);
// Opens the folder holding the last component of `rel` (a usable path),
// component by component. Nothing when a component is missing, or when one
// is not a folder and `create` is false; with `create` missing folders are
// made and files or links in their place are removed.
Result<std::optional<Fd>> open_parent(int root, std::string_view rel, bool create);

// The entry's metadata without following a link; nothing when it is missing.
std::optional<struct stat> stat_at(int dir, std::string_view name);
// The whole content of a regular file (a link or folder is refused).
Result<std::string> read_file_at(int dir, std::string_view name);
// The whole content of the regular file open at `fd`, whose fstat is `st`,
// read from where the descriptor stands.
Result<std::string> read_open_file(int fd, const struct stat& st);
// The text of a symbolic link.
Result<std::string> read_link_at(int dir, std::string_view name);

enum class FileKind { Regular, Executable, Link };
// Replaces the entry with a file of that kind holding `bytes` (a link's
// bytes are its target), through a temporary entry and a rename so a reader
// sees the old entry or the new one, never half of it. A folder in its place
// is removed first.
Result<void> write_at(int dir, std::string_view name, std::string_view bytes, FileKind kind);
// Removes the entry; a folder with everything below it. Links are removed,
// never followed. A missing entry is fine.
Result<void> remove_at(int dir, std::string_view name);
// Removes everything in the open folder `dir`, which stays; links are
// removed, never followed.
Result<void> empty_at(int dir);

// One entry met by `walk`.
struct WalkEntry {
    int dir;               // the open folder holding it
    std::string_view name;  // its name in that folder
    const std::string& rel;  // its path below the walked folder, "/"-separated
    const struct stat& st;   // lstat of it (only its type with Stat::TypeOnly)
    // The folder holding it, which stays open while someone holds this.
    const std::shared_ptr<const Fd>* folder = nullptr;
};
enum class Visit { Skip, Enter };
enum class OnUnreadable { PassOver, Fail };
// Whether the visitor needs each entry's whole lstat, or only its type (which
// the folder listing usually gives without a call per entry).
enum class Stat { Full, TypeOnly };
// Walks the folder depth first with an explicit stack. The visitor sees each
// entry once; a folder is entered only when it answers Enter (links are
// never entered). A folder that cannot be listed or an entry that cannot be
// read is passed over, or fails the walk ("failed to read dir <rel>: ...").
// A visitor's error ends the walk.
Result<void> walk(int root, OnUnreadable on_unreadable, Stat stat,
                  const std::function<Result<Visit>(const WalkEntry&)>& visit);
// The same, and `entered` is told of each folder the walk opens, the root
// ("") included, with the open folder, before any entry of it is visited.
using EnteredFolder = std::function<void(int dir, const std::string& rel)>;
// Whether a folder's listing may come from an earlier walk. With
// Remembered, a folder of a local file system that keeps a folder's times
// (ext4, btrfs, XFS, tmpfs) whose device, inode, size, modification and
// change times are those it had when it was last listed is not read again:
// adding, removing or renaming an entry moves its times. A listing is
// remembered only when the folder had been left alone for a while before it
// was read, so a change in the same clock tick cannot hide behind equal
// times.
enum class Listings { Fresh, Remembered };
Result<void> walk(int root, OnUnreadable on_unreadable, Stat stat,
                  const std::function<Result<Visit>(const WalkEntry&)>& visit, const EnteredFolder& entered,
                  Listings listings = Listings::Fresh);

}  // namespace beneath
}  // namespace pelunox::agent_core
