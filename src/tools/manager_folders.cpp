#include "tools/manager_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "guard/guard.hpp"
#include "guard/paths.hpp"
#include "platform/process.hpp"
#include "protect/protect.hpp"
#include "tools/codec.hpp"

namespace pelunox::tools {

namespace sfs = std::filesystem;

namespace {

// The browser's throwaway profiles: folders of the system's temporary folder
// with this prefix.
constexpr std::string_view kProfilePrefix = "pelunox-profile-";

bool inside(const sfs::path& path, const sfs::path& root) { return path_is_under(root, path); }

using Fd = platform::UniqueFd;

int open_beneath_nothing(const sfs::path& path, int flags, uint64_t resolve)
{
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    for (;;) {
        long r = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (r >= 0 || errno != EAGAIN)
            return static_cast<int>(r);
    }
}

// Where procfs is mounted in this process's view (from its mount table,
// which the model cannot write): usually /proc alone.
const std::vector<sfs::path>& proc_mounts()
{
    static const std::vector<sfs::path> mounts = [] {
        std::vector<sfs::path> found;
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) {
            // id parent major:minor root mount-point options... - type source
            const size_t dash = line.find(" - ");
            if (dash == std::string::npos || line.compare(dash + 3, 5, "proc ") != 0)
                continue;
            std::vector<std::string> fields;
            size_t at = 0;
            while (fields.size() < 5 && at < dash) {
                size_t end = line.find(' ', at);
                if (end == std::string::npos || end > dash)
                    end = dash;
                fields.push_back(line.substr(at, end - at));
                at = end + 1;
            }
            if (fields.size() < 5)
                continue;
            // Spaces and the like are written as octal escapes.
            std::string point;
            const std::string& raw = fields[4];
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 3 < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i + 1]))) {
                    point += static_cast<char>(std::stoi(raw.substr(i + 1, 3), nullptr, 8));
                    i += 3;
                } else {
                    point += raw[i];
                }
            }
            found.emplace_back(point);
        }
        if (found.empty())
            found.emplace_back("/proc");
        return found;
    }();
    return mounts;
}

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of the process (or thread) whose entries under procfs `real`
// lies among; nothing for the rest of procfs (its own files, /proc/cpuinfo
// and the like) and for paths elsewhere. For what is known to lie on procfs
// (`on_procfs`), a mount this process does not know of counts as a
// process's, with number 0.
std::optional<long> process_number(const sfs::path& real, bool on_procfs)
{
    for (const auto& m : proc_mounts()) {
        if (!inside(real, m))
            continue;
        if (real == m)
            return std::nullopt;
        const std::string first = real.lexically_relative(m).begin()->string();
        if (all_digits(first) && first.size() < 12)
            return std::stol(first);
        return std::nullopt;
    }
    return on_procfs ? std::optional<long>(0) : std::nullopt;
}

// The thread group (the process) that thread `n` belongs to; 0 when unknown.
long thread_group(long n)
{
    std::ifstream in(fmt::format("/proc/{}/status", n));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Tgid:"))
            return std::strtol(line.c_str() + 5, nullptr, 10);
    return 0;
}

std::string process_whose(long n)
{
    return n == 0 || thread_group(n) == ::getpid() ? "the manager's own process" : "a running process's own entries";
}

}  // namespace

sfs::path fd_location(int fd)
{
    char buf[4096];
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/')
        return {};
    return sfs::path(std::string(buf, static_cast<size_t>(n)));
}

sfs::path real_location(const sfs::path& path)
{
    std::error_code ec;
    sfs::path whole = path.is_absolute() ? path : sfs::absolute(path, ec);
    if (ec || !whole.is_absolute())
        return guard::normalize_join(std::nullopt, path);
    return guard::follow_links(whole);
}

ManagerFolders ManagerFolders::of(const sfs::path& data_dir, const std::optional<sfs::path>& working_dir)
{
    ManagerFolders f;
    // The most particular first: the first that holds a path names it.
    f.closed_.push_back({real_location(guard::policy_path()), "the manager's guard rules"});
    if (auto key = protect::key_file_path())
        f.closed_.push_back({real_location(key->parent_path()), "the manager's protection key and API credential"});
    // Its own process: its environment, memory and open files.
    f.closed_.push_back({sfs::path("/proc") / std::to_string(::getpid()), "the manager's own process"});
    if (!data_dir.empty()) {
        const sfs::path data = real_location(data_dir);
        f.closed_.push_back({data, "the manager's own data"});
        std::error_code ec;
        for (const auto& e : sfs::directory_iterator(data / "config" / "ai", ec)) {
            auto name = e.path().filename().string();
            std::error_code kind;
            if ((name == "skills" || name.starts_with("skills-")) && e.is_directory(kind) && !e.is_symlink(kind))
                f.open_.push_back(real_location(e.path()));
        }
        if (working_dir && !working_dir->empty()) {
            const sfs::path work = real_location(*working_dir);
            const sfs::path config = data / "config";
            const bool holds_closed = std::any_of(f.closed_.begin(), f.closed_.end(), [&](const Closed& c) {
                return c.path != data && inside(c.path, work);
            });
            if (inside(work, data) && work != data && !inside(work, config) && !inside(config, work) && !holds_closed)
                f.open_.push_back(work);
        }
    }
    return f;
}

ManagerFolders ManagerFolders::judging(const sfs::path& data_dir, const std::optional<sfs::path>& working_dir)
{
    ManagerFolders f = of(data_dir, working_dir);
    f.note_identities();
    return f;
}

void ManagerFolders::note_identities()
{
    auto id_of = [](int fd) -> std::optional<Id> {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        return Id{st.st_dev, st.st_ino};
    };
    for (size_t i = 0; i < closed_.size(); ++i) {
        Fd held(open_beneath_nothing(closed_[i].path, O_PATH, RESOLVE_NO_MAGICLINKS));
        if (!held)
            continue;
        auto id = id_of(held.get());
        if (!id)
            continue;
        closed_ids_.emplace_back(*id, i);
        if (!inside(closed_[i].path, "/proc") &&
            std::find(closed_devices_.begin(), closed_devices_.end(), id->dev) == closed_devices_.end())
            closed_devices_.push_back(id->dev);
        struct stat st {};
        // The files it holds, by what they are: a hard link to one elsewhere
        // is that file (the key, the credential, the sealed keys).
        if (::fstat(held.get(), &st) == 0 && S_ISDIR(st.st_mode) && !inside(closed_[i].path, "/proc"))
            for (const char* sub : {".", "config"})
                note_files(held.get(), sub, i);
        // Every folder above it, to the root: moving one of them carries it
        // along.
        Fd at(::fstat(held.get(), &st) == 0 && S_ISDIR(st.st_mode)
                  ? ::openat(held.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)
                  : open_beneath_nothing(closed_[i].path.parent_path(), O_PATH | O_DIRECTORY, RESOLVE_NO_MAGICLINKS));
        for (int depth = 0; at && depth < 4096; ++depth) {
            auto here = id_of(at.get());
            if (!here)
                break;
            holder_ids_.emplace_back(*here, i);
            Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up || id_of(up.get()) == here)
                break;
            at = std::move(up);
        }
    }
    for (const auto& open : open_) {
        Fd held(open_beneath_nothing(open, O_PATH | O_DIRECTORY, RESOLVE_NO_MAGICLINKS));
        if (auto id = held ? id_of(held.get()) : std::nullopt)
            open_ids_.push_back(*id);
    }
    std::error_code ec;
    Fd temp(open_beneath_nothing(sfs::temp_directory_path(ec), O_PATH | O_DIRECTORY, RESOLVE_NO_MAGICLINKS));
    if (temp)
        temp_id_ = id_of(temp.get());
}

void ManagerFolders::note_files(int folder, const char* sub, size_t index)
{
    Fd dir(::openat(folder, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return;
    const int listing = ::dup(dir.get());
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    int seen = 0;
    while (const dirent* e = ::readdir(d)) {
        if (++seen > 512)
            break;
        struct stat st {};
        if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            closed_ids_.emplace_back(Id{st.st_dev, st.st_ino}, index);
    }
    ::closedir(d);
}

namespace {

// The files with more than one name under the manager's folders, by
// identity: a hard link elsewhere to any of them (a session, a sealed vault
// entry, a key below the configuration) is that file. The walk is made when
// first needed and again whenever a file asked about changed its names since
// the last walk began (a link made or moved changes the file's ctime), so an
// answer from the index is never older than the file it is about.
struct LinkedWalk {
    std::map<std::pair<dev_t, ino_t>, size_t> ids;  // (identity, index into the folders)
    timespec began{};
    bool done = false;
};

std::mutex& linked_mutex()
{
    static std::mutex m;
    return m;
}

// One walk per set of folders (a manager's, a test's).
std::map<std::string, LinkedWalk>& linked_walks()
{
    static std::map<std::string, LinkedWalk> walks;
    return walks;
}

// The kernel stamps times from a clock that may lag the one read here by a
// tick (at most 10 ms): a change within ten ticks of the walk's start counts
// as after it.
constexpr long kStampSlackNs = 100'000'000;

bool not_before(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

void walk_linked(int root, size_t index, std::map<std::pair<dev_t, ino_t>, size_t>& ids,
                 const std::vector<std::pair<dev_t, ino_t>>& skip)
{
    std::vector<int> pending{root};
    size_t seen = 0;
    while (!pending.empty()) {
        const int dir = pending.back();
        pending.pop_back();
        DIR* d = ::fdopendir(dir);
        if (!d) {
            ::close(dir);
            continue;
        }
        while (const dirent* e = ::readdir(d)) {
            if (++seen > 2'000'000)
                break;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (e->d_type != DT_UNKNOWN && e->d_type != DT_REG && e->d_type != DT_DIR)
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                if (st.st_nlink > 1)
                    ids.emplace(std::pair{st.st_dev, st.st_ino}, index);
            } else if (S_ISDIR(st.st_mode) &&
                       std::find(skip.begin(), skip.end(), std::pair{st.st_dev, st.st_ino}) == skip.end()) {
                const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0)
                    pending.push_back(sub);
            }
        }
        ::closedir(d);
    }
}

}  // namespace

const ManagerFolders::Closed* ManagerFolders::linked_closed(const struct stat& st) const
{
    if (std::find(closed_devices_.begin(), closed_devices_.end(), st.st_dev) == closed_devices_.end())
        return nullptr;  // no other name of it can lie in the manager's folders
    std::string key;
    for (const auto& c : closed_)
        key += c.path.native() + '\n';
    for (const auto& o : open_)
        key += "+" + o.native() + '\n';
    std::lock_guard lock(linked_mutex());
    // A manager meets few sets (one per working folder inside its data
    // folder): past a handful, the old ones are walked again when asked.
    if (linked_walks().size() > 32 && !linked_walks().contains(key))
        linked_walks().clear();
    LinkedWalk& walk = linked_walks()[key];
    auto found = [&]() -> const Closed* {
        auto it = walk.ids.find({st.st_dev, st.st_ino});
        return it == walk.ids.end() ? nullptr : &closed_[it->second];
    };
    if (walk.done) {
        if (const Closed* c = found())
            return c;
        timespec since = walk.began;
        since.tv_nsec -= kStampSlackNs;
        if (since.tv_nsec < 0) {
            since.tv_nsec += 1'000'000'000;
            --since.tv_sec;
        }
        if (!not_before(st.st_ctim, since))
            return nullptr;  // no name of it changed since the walk began
    }
    // Walked afresh: the folders open to the model inside the manager's
    // (its skills, its working folder) are its own.
    walk = LinkedWalk{};
    ::clock_gettime(CLOCK_REALTIME, &walk.began);
    std::vector<std::pair<dev_t, ino_t>> skip;
    for (const auto& o : open_) {
        struct stat there {};
        if (::stat(o.c_str(), &there) == 0)
            skip.emplace_back(there.st_dev, there.st_ino);
    }
    for (size_t i = 0; i < closed_.size(); ++i) {
        if (inside(closed_[i].path, "/proc"))
            continue;
        const int root =
            open_beneath_nothing(closed_[i].path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, RESOLVE_NO_MAGICLINKS);
        if (root >= 0)
            walk_linked(root, i, walk.ids, skip);
    }
    walk.done = true;
    return found();
}

const ManagerFolders::Closed* ManagerFolders::closed_by_id(Id id) const
{
    for (const auto& [c, i] : closed_ids_)
        if (c == id)
            return &closed_[i];
    return nullptr;
}

bool ManagerFolders::open_by_id(Id id) const
{
    return std::find(open_ids_.begin(), open_ids_.end(), id) != open_ids_.end();
}

std::string ManagerFolders::said(const sfs::path& real, const std::string& whose, const sfs::path& folder,
                                 bool write) const
{
    const std::string shown = codec::lossy_utf8(real.string());
    std::string where = folder == real ? std::string() : fmt::format(" ({})", codec::lossy_utf8(folder.string()));
    return fmt::format("{} is {}{}: the model's tools never {} it, under any policy", shown, whose, where,
                       write ? "change" : "read");
}

std::optional<std::string> ManagerFolders::judge(int fd, bool write, bool within) const
{
    struct stat st {};
    const sfs::path real = fd_location(fd);
    if (::fstat(fd, &st) != 0 || real.empty() || (!S_ISDIR(st.st_mode) && st.st_nlink == 0))
        return fmt::format("{} changed while it was being opened: try again",
                           real.empty() ? std::string("the file") : codec::lossy_utf8(real.string()));
    // By name first: the usual answer, in the usual words.
    if (within) {
        // What is made in it lies inside it.
        const bool open_here =
            std::any_of(open_.begin(), open_.end(), [&](const sfs::path& open) { return inside(real, open); });
        if (!open_here) {
            if (const Closed* c = holding(real))
                return said(real, c->whose, c->path, write);
            if (closed(real))
                return said(real, "a browser profile of the manager's", real, write);
        }
    } else if (auto why = reason(real, write)) {
        return why;
    }
    const Id id{st.st_dev, st.st_ino};
    if (const Closed* c = closed_by_id(id))
        return said(real, c->whose, c->path, write);
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        if (const Closed* c = linked_closed(st))
            return said(real, c->whose, c->path, write);
    struct statfs sf {};
    if (::fstatfs(fd, &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC) {
        // A process's entries (its environment, memory, open files, root),
        // whichever of its threads they are reached by.
        if (auto n = process_number(real, true))
            return said(real, process_whose(*n), sfs::path("/proc") / std::to_string(*n), write);
        return std::nullopt;
    }
    if (write && !within && S_ISDIR(st.st_mode))
        for (const auto& [h, i] : holder_ids_)
            if (h == id)
                return fmt::format("{} holds {} ({}): the model's tools never change it, under any policy",
                                   codec::lossy_utf8(real.string()), closed_[i].whose,
                                   codec::lossy_utf8(closed_[i].path.string()));
    const std::string changed =
        fmt::format("{} changed while it was being opened: try again", codec::lossy_utf8(real.string()));
    // The folders above it, each by what it is. A file's own folder is
    // found by its name, with no link on the way, and must hold this very
    // file.
    Fd held;
    int at = fd;
    bool self = S_ISDIR(st.st_mode) && !within;
    if (!S_ISDIR(st.st_mode)) {
        held = Fd(open_beneath_nothing(real.parent_path(), O_PATH | O_DIRECTORY,
                                       RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
        struct stat there {};
        if (!held || ::fstatat(held.get(), real.filename().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(Id{there.st_dev, there.st_ino} == id))
            return changed;
        at = held.get();
    }
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat here {};
        if (::fstat(at, &here) != 0)
            return changed;
        const Id here_id{here.st_dev, here.st_ino};
        if (open_by_id(here_id) && (!self || !write))
            return std::nullopt;
        if (!self)
            if (const Closed* c = closed_by_id(here_id))
                return said(real, c->whose, c->path, write);
        Fd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0)
            return changed;
        const Id above_id{above.st_dev, above.st_ino};
        if (above_id == here_id)
            return std::nullopt;  // the root
        if (temp_id_ && above_id == *temp_id_) {
            const sfs::path folder = fd_location(at);
            if (folder.filename().string().starts_with(kProfilePrefix))
                return said(real, "a browser profile of the manager's", folder, write);
        }
        held = std::move(up);
        at = held.get();
        self = false;
    }
    return changed;
}

const ManagerFolders::Closed* ManagerFolders::holding(const sfs::path& real) const
{
    for (const auto& c : closed_)
        if (inside(real, c.path))
            return &c;
    return nullptr;
}

bool ManagerFolders::closed(const sfs::path& real) const
{
    for (const auto& open : open_)
        if (inside(real, open))
            return false;
    if (holding(real))
        return true;
    std::error_code ec;
    static const sfs::path temp = real_location(sfs::temp_directory_path(ec));
    if (inside(real, temp) && real != temp) {
        auto first = *real.lexically_relative(temp).begin();
        if (first.string().starts_with(kProfilePrefix))
            return true;
    }
    return false;
}

std::optional<std::string> ManagerFolders::reason(const sfs::path& path, bool write) const
{
    const sfs::path real = real_location(path);
    const std::string shown = codec::lossy_utf8(real.string());
    auto said = [&](const std::string& whose, const sfs::path& folder) {
        std::string where = folder == real ? std::string() : fmt::format(" ({})", codec::lossy_utf8(folder.string()));
        return fmt::format("{} is {}{}: the model's tools never {} it, under any policy", shown, whose, where,
                           write ? "change" : "read");
    };
    // Inside a skills' folder (not the folder itself, for a change): open.
    for (const auto& open : open_)
        if (inside(real, open) && (!write || real != open))
            return std::nullopt;
    if (const Closed* c = holding(real))
        return said(c->whose, c->path);
    // Any process's entries, the manager's threads' among them, by name.
    if (auto n = process_number(real, false))
        return said(process_whose(*n), sfs::path("/proc") / std::to_string(*n));
    if (closed(real))
        return said("a browser profile of the manager's", real);
    if (write)
        for (const auto& c : closed_)
            if (inside(c.path, real))
                return fmt::format("{} holds {} ({}): the model's tools never change it, under any policy", shown,
                                   c.whose, codec::lossy_utf8(c.path.string()));
    return std::nullopt;
}

}  // namespace pelunox::tools
