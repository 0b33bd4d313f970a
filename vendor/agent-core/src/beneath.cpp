#include "agent-core/src/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "agent-core/src/blob_cache.hpp"
#include "core/text/utf8.hpp"
#include "platform/private_files.hpp"

namespace pelunox::agent_core {

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace beneath {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

Error errno_error(int err, std::string_view what)
{
    return Error(errno_text(err)).with_context(std::string(what));
}

// Copies the name so it is NUL-terminated for the system calls.
std::string cname(std::string_view name) { return std::string(name); }

}  // namespace

bool usable_path(std::string_view rel)
{
    if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string_view::npos)
            end = rel.size();
        std::string_view part = rel.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

Result<Fd> open_root(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno_error(errno, "failed to open " + folder.string()));
    return Fd(fd);
}

Result<Fd> open_subdir(int dir, std::string_view name, bool create)
{
    std::string n = cname(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return Fd(fd);
        int err = errno;
        if (!create || attempt > 0)
            return fail(errno_error(err, "failed to open folder " + n));
        if (err == ENOTDIR || err == ELOOP)
            TRY(remove_at(dir, name));
        else if (err != ENOENT)
            return fail(errno_error(err, "failed to open folder " + n));
        if (::mkdirat(dir, n.c_str(), 0777) != 0) {
            if (errno != EEXIST)
                return fail(errno_error(errno, "failed to create folder " + n));
        } else if (const auto mask = platform::UserFilesScope::work_mask()) {
            struct stat made {};
            if (::fstatat(dir, n.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(made.st_mode))
                (void)::fchmodat(dir, n.c_str(), (made.st_mode & 07000) | (0777 & ~*mask), 0);
        }
    }
    return fail("failed to open folder " + n);
}

Result<std::optional<Fd>> open_parent(int root, std::string_view rel, bool create)
{
    int dup = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return fail(errno_error(errno, "failed to open the working folder"));
    Fd current(dup);
    size_t start = 0;
    for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', start)) {
        std::string_view part = rel.substr(start, slash - start);
        start = slash + 1;
        if (!create) {
            auto st = stat_at(current.get(), part);
            if (!st || !S_ISDIR(st->st_mode))
                return std::optional<Fd>();
        }
        current = TRY(open_subdir(current.get(), part, create));
    }
    return std::optional<Fd>(std::move(current));
}

std::optional<struct stat> stat_at(int dir, std::string_view name)
{
    struct stat st{};
    if (::fstatat(dir, cname(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

Result<std::string> read_file_at(int dir, std::string_view name)
{
    std::string n = cname(name);
    int raw = ::openat(dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (raw < 0)
        return fail(errno_text(errno));
    Fd fd(raw);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
    BlobCache::settle_pages(fd.get(), st);
    return read_open_file(fd.get(), st);
}

Result<std::string> read_open_file(int fd, const struct stat& st)
{
    // The size fstat gave and a byte more, then on until a read gives
    // nothing: a read that stops short exactly at that size is at the end,
    // so a file of the size it had takes one read. Any other short read is
    // no end (a file of /proc, sized 0, comes a page at a time).
    std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t done = 0;
    for (;;) {
        if (done == out.size())
            out.resize(out.size() + 4096);
        const size_t asked = out.size() - done;
        ssize_t got = ::read(fd, out.data() + done, asked);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(errno_text(errno));
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < asked && st.st_size > 0 && done == static_cast<size_t>(st.st_size))
            break;
    }
    out.resize(done);
    return out;
}

Result<std::string> read_link_at(int dir, std::string_view name)
{
    std::string n = cname(name);
    std::string out(256, '\0');
    for (;;) {
        ssize_t got = ::readlinkat(dir, n.c_str(), out.data(), out.size());
        if (got < 0)
            return fail(errno_text(errno));
        if (static_cast<size_t>(got) < out.size()) {
            out.resize(static_cast<size_t>(got));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

Result<void> write_at(int dir, std::string_view name, std::string_view bytes, FileKind kind)
{
    static std::atomic<unsigned> counter{0};
    std::string n = cname(name);
    std::string tmp = ".pnx-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (kind == FileKind::Link) {
        if (::symlinkat(std::string(bytes).c_str(), dir, tmp.c_str()) != 0)
            return fail(errno_error(errno, "failed to write " + n));
    } else {
        mode_t mode = kind == FileKind::Executable ? 0777 : 0666;
        int raw = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (raw < 0)
            return fail(errno_error(errno, "failed to write " + n));
        Fd fd(raw);
        // The user's mask, where the thread's is a shared git folder's.
        if (const auto mask = platform::UserFilesScope::work_mask())
            (void)::fchmod(fd.get(), mode & ~*mask);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                int err = errno;
                ::unlinkat(dir, tmp.c_str(), 0);
                return fail(errno_error(err, "failed to write " + n));
            }
            done += static_cast<size_t>(put);
        }
        if (::close(fd.release()) != 0) {
            int err = errno;
            ::unlinkat(dir, tmp.c_str(), 0);
            return fail(errno_error(err, "failed to write " + n));
        }
    }
    auto st = stat_at(dir, name);
    if (st && S_ISDIR(st->st_mode)) {
        auto removed = remove_at(dir, name);
        if (!removed) {
            ::unlinkat(dir, tmp.c_str(), 0);
            return removed;
        }
    }
    if (::renameat(dir, tmp.c_str(), dir, n.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return fail(errno_error(err, "failed to write " + n));
    }
    return ok();
}

namespace {

// Empties the open folder `fd`, one level of an explicit stack per folder.
Result<void> empty_folder(Fd fd)
{
    struct Level {
        Fd dir;
        std::vector<std::string> subdirs;  // still to remove once emptied
    };
    std::vector<Level> stack;
    stack.push_back({std::move(fd), {}});
    std::vector<bool> listed{false};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (!listed.back()) {
            listed.back() = true;
            int dupfd = ::fcntl(top.dir.get(), F_DUPFD_CLOEXEC, 0);
            DIR* d = dupfd >= 0 ? ::fdopendir(dupfd) : nullptr;
            if (!d) {
                if (dupfd >= 0)
                    ::close(dupfd);
                return fail(errno_text(errno));
            }
            while (dirent* e = ::readdir(d)) {
                std::string_view nm = e->d_name;
                if (nm == "." || nm == "..")
                    continue;
                auto st = stat_at(top.dir.get(), nm);
                if (st && S_ISDIR(st->st_mode))
                    top.subdirs.emplace_back(nm);
                else if (::unlinkat(top.dir.get(), e->d_name, 0) != 0 && errno != ENOENT) {
                    int err = errno;
                    ::closedir(d);
                    return fail(errno_error(err, "failed to remove " + std::string(nm)));
                }
            }
            ::closedir(d);
        }
        if (top.subdirs.empty()) {
            stack.pop_back();
            listed.pop_back();
            if (!stack.empty()) {
                Level& parent = stack.back();
                const std::string& done = parent.subdirs.back();
                if (::unlinkat(parent.dir.get(), done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                    return fail(errno_error(errno, "failed to remove " + done));
                parent.subdirs.pop_back();
            }
            continue;
        }
        int sub = ::openat(top.dir.get(), top.subdirs.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            return fail(errno_error(errno, "failed to open " + top.subdirs.back()));
        stack.push_back({Fd(sub), {}});
        listed.push_back(false);
    }
    return ok();
}

}  // namespace

Result<void> empty_at(int dir)
{
    const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return fail(errno_error(errno, "failed to read folder"));
    return empty_folder(Fd(own));
}

Result<void> remove_at(int dir, std::string_view name)
{
    std::string n = cname(name);
    auto st = stat_at(dir, name);
    if (!st)
        return ok();
    if (S_ISDIR(st->st_mode)) {
        int sub = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            return fail(errno_error(errno, "failed to remove " + n));
        TRY_CTX(empty_folder(Fd(sub)), "failed to remove " + n);
        if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return fail(errno_error(errno, "failed to remove " + n));
        return ok();
    }
    if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT)
        return fail(errno_error(errno, "failed to remove " + n));
    return ok();
}

Result<void> walk(int root, OnUnreadable on_unreadable, Stat stat,
                  const std::function<Result<Visit>(const WalkEntry&)>& visit)
{
    return walk(root, on_unreadable, stat, visit, EnteredFolder());
}

namespace {

// A folder opened and listed: its entries' names and types in the order the
// listing gives them, and what failed, as errno values.
struct Listing {
    Fd dir;
    std::vector<std::pair<std::string, unsigned char>> entries;
    int open_error = 0;    // the folder could not be opened
    int stream_error = 0;  // nor listed
    int read_error = 0;    // its listing broke off
};

// The listings of folders as they were last read, by device and inode,
// each with the folder's stamp then.
class RememberedListings {
public:
    using Entries = std::vector<std::pair<std::string, unsigned char>>;

    // Whether the file system holding `dir` keeps a folder's times as its
    // entries change.
    static bool usable(int dir)
    {
        struct statfs fs {};
        if (::fstatfs(dir, &fs) != 0)
            return false;
        switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
        case BTRFS_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
        }
    }

    bool find(const struct stat& st, Entries& out)
    {
        std::lock_guard lock(mutex_);
        auto it = kept_.find({st.st_dev, st.st_ino});
        if (it == kept_.end() || !(it->second.stamp == stamp_of(st)))
            return false;
        out = it->second.entries;
        return true;
    }

    // Keeps the listing of the folder read at `read_started_ns` when the
    // folder had stood unchanged long enough before.
    void keep(const struct stat& st, int64_t read_started_ns, const Entries& entries)
    {
        const Stamp stamp = stamp_of(st);
        if (std::max(stamp.mtime_ns, stamp.ctime_ns) + settle_ns >= read_started_ns)
            return;
        std::lock_guard lock(mutex_);
        if (names_ + entries.size() > names_at_most) {
            kept_.clear();
            names_ = 0;
        }
        auto [it, added] = kept_.try_emplace({st.st_dev, st.st_ino});
        if (!added)
            names_ -= it->second.entries.size();
        // Kept in name order, which is the order of git's index and trees:
        // a walk's visitor that looks each path up there finds it beside
        // the one before.
        Entries sorted = entries;
        std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        it->second = Kept{stamp, std::move(sorted)};
        names_ += entries.size();
    }

    static RememberedListings& instance()
    {
        static RememberedListings* listings = new RememberedListings;  // never destroyed: walks may outlive statics
        return *listings;
    }

private:
    static constexpr int64_t settle_ns = 2'000'000'000;
    static constexpr size_t names_at_most = 500'000;  // about 25 MB at most
    struct Stamp {
        uint64_t size = 0;
        int64_t mtime_ns = 0, ctime_ns = 0;
        uint32_t mode = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static Stamp stamp_of(const struct stat& st)
    {
        return {static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec, static_cast<uint32_t>(st.st_mode)};
    }
    struct Kept {
        Stamp stamp;
        Entries entries;
    };
    struct KeyHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& k) const
        {
            return std::hash<uint64_t>{}(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    std::mutex mutex_;
    std::unordered_map<std::pair<uint64_t, uint64_t>, Kept, KeyHash> kept_;
    size_t names_ = 0;
};

int64_t wall_now_ns()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

void read_listing(Listing& out)
{
    int dupfd = ::fcntl(out.dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR* stream = dupfd >= 0 ? ::fdopendir(dupfd) : nullptr;
    if (!stream) {
        out.stream_error = errno ? errno : EBADF;
        if (dupfd >= 0)
            ::close(dupfd);
        return;
    }
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(stream);
        if (!e) {
            out.read_error = errno;
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        out.entries.emplace_back(std::string(name), e->d_type);
    }
    ::closedir(stream);
}

// Lists the open folder: from what was remembered of it when it lies on
// the device `remembered` names (one RememberedListings may serve) and its
// stamp stands, else read (and remembered when it may be).
void list_into(Listing& out, const dev_t* remembered = nullptr)
{
    struct stat st {};
    if (!remembered || ::fstat(out.dir.get(), &st) != 0 || st.st_dev != *remembered) {
        read_listing(out);
        return;
    }
    RememberedListings& listings = RememberedListings::instance();
    if (listings.find(st, out.entries))
        return;
    const int64_t started = wall_now_ns();
    read_listing(out);
    if (!out.stream_error && !out.read_error)
        listings.keep(st, started, out.entries);
}

Listing open_and_list(int parent, const std::string& name, const dev_t* remembered = nullptr)
{
    Listing out;
    int sub = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        out.open_error = errno;
        return out;
    }
    out.dir = Fd(sub);
    list_into(out, remembered);
    return out;
}

// Folders listed ahead of the walk by a few threads: when the walk enters a
// folder, each folder in it is opened and listed at once, so that the walk
// finds most listings made by the time it enters them. One the walk then
// passes over is dropped. Each keeps the folder it lies in open until it is
// done.
class ListingAhead {
public:
    struct Pending {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        Listing listing;
    };

    // `remembered`: as list_into takes it; it outlives this.
    explicit ListingAhead(const dev_t* remembered) : remembered_(remembered) {}

    ~ListingAhead()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        ready_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Starts the threads; false when none could be had.
    bool start(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        return !threads_.empty();
    }

    std::shared_ptr<Pending> ask(std::shared_ptr<const Fd> parent, std::string name)
    {
        auto pending = std::make_shared<Pending>();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(Task{std::move(parent), std::move(name), pending});
        }
        ready_.notify_one();
        return pending;
    }

    static Listing take(Pending& p)
    {
        std::unique_lock lock(p.mutex);
        p.done_cv.wait(lock, [&] { return p.done; });
        return std::move(p.listing);
    }

private:
    struct Task {
        std::shared_ptr<const Fd> parent;
        std::string name;
        std::shared_ptr<Pending> pending;
    };

    void work()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Only the listing is kept: the walk opens the folder again when
            // it enters it, so that no more folders are open at once than
            // the walk holds (a process's table of open files grows in
            // steps that cost each thread of it a wait).
            Listing listing = open_and_list(task.parent->get(), task.name, remembered_);
            listing.dir = Fd();
            std::lock_guard lock(task.pending->mutex);
            task.pending->listing = std::move(listing);
            task.pending->done = true;
            task.pending->done_cv.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    const dev_t* const remembered_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Folders entered before the listing threads start: a small tree is walked
// by the calling thread alone.
constexpr size_t folders_before_ahead = 16;
constexpr size_t listing_threads = 4;

}  // namespace

Result<void> walk(int root, OnUnreadable on_unreadable, Stat stat,
                  const std::function<Result<Visit>(const WalkEntry&)>& visit, const EnteredFolder& entered,
                  Listings listings)
{
    // The device whose folders' listings may be remembered, if any.
    dev_t root_dev = 0;
    const dev_t* remembered = nullptr;
    if (struct stat st {}; listings == Listings::Remembered && ::fstat(root, &st) == 0 &&
                           RememberedListings::usable(root)) {
        root_dev = st.st_dev;
        remembered = &root_dev;
    }
    struct Frame {
        std::shared_ptr<const Fd> dir;
        std::string rel;  // "" for the root, else "a/b"
        Listing listing;
        std::vector<std::shared_ptr<ListingAhead::Pending>> ahead;  // beside each entry; null where none
        size_t next = 0;
    };
    std::vector<Frame> stack;
    std::optional<ListingAhead> lister;
    bool lister_failed = false;
    size_t folders = 0;
    auto unreadable = [&](int err, const std::string& rel) -> Result<void> {
        if (on_unreadable == OnUnreadable::PassOver)
            return ok();
        return fail(errno_error(err, "failed to read dir " + (rel.empty() ? std::string(".") : rel)));
    };
    // Puts an opened folder on the stack, has the folders in it listed
    // ahead, and tells of it.
    auto ask_ahead = [&](Frame& f, size_t from) {
        f.ahead.resize(f.listing.entries.size());
        for (size_t i = from; i < f.listing.entries.size(); ++i)
            if (f.listing.entries[i].second == DT_DIR)
                f.ahead[i] = lister->ask(f.dir, f.listing.entries[i].first);
    };
    auto push = [&](Listing listing, std::string rel) -> Result<void> {
        if (listing.stream_error)
            TRY(unreadable(listing.stream_error, rel));
        ++folders;
        if (!lister && !lister_failed && folders > folders_before_ahead) {
            lister.emplace(remembered);
            lister_failed = !lister->start(listing_threads);
            if (lister_failed) {
                lister.reset();
            } else {
                // The folders still ahead in those the walk is in.
                for (Frame& open : stack)
                    ask_ahead(open, open.next);
            }
        }
        Frame f;
        f.dir = std::make_shared<const Fd>(std::move(listing.dir));
        f.rel = std::move(rel);
        f.listing = std::move(listing);
        if (lister)
            ask_ahead(f, 0);
        stack.push_back(std::move(f));
        if (entered && !stack.back().listing.stream_error)
            entered(stack.back().dir->get(), stack.back().rel);
        return ok();
    };
    {
        int dupfd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
        if (dupfd < 0)
            return fail(errno_error(errno, "failed to read dir ."));
        Listing top;
        top.dir = Fd(dupfd);
        list_into(top, remembered);
        TRY(push(std::move(top), ""));
    }
    std::string rel;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.listing.entries.size()) {
            if (top.listing.read_error != 0 && on_unreadable == OnUnreadable::Fail)
                return fail(errno_error(top.listing.read_error, "readdir error in " + top.rel));
            stack.pop_back();
            continue;
        }
        const size_t at = top.next++;
        const std::string& name = top.listing.entries[at].first;
        const unsigned char type = top.listing.entries[at].second;
        rel.assign(top.rel);
        if (!rel.empty())
            rel += '/';
        rel += name;
        struct stat st{};
        if (stat == Stat::TypeOnly && type != DT_UNKNOWN) {
            st.st_mode = type == DT_DIR ? S_IFDIR : type == DT_REG ? S_IFREG : type == DT_LNK ? S_IFLNK : S_IFIFO;
        } else if (::fstatat(top.dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || on_unreadable == OnUnreadable::PassOver)
                continue;
            return fail(errno_error(errno, "readdir error: " + rel));
        }
        std::shared_ptr<ListingAhead::Pending> ahead = at < top.ahead.size() ? std::move(top.ahead[at]) : nullptr;
        auto answer = visit(WalkEntry{top.dir->get(), name, rel, st, &top.dir});
        if (!answer)
            return fail(std::move(answer.error()));
        if (*answer != Visit::Enter || !S_ISDIR(st.st_mode))
            continue;
        // Listed ahead where it was asked for (and opened again here); else
        // opened and listed here.
        Listing listing;
        if (ahead) {
            listing = ListingAhead::take(*ahead);
            if (!listing.open_error && !listing.stream_error) {
                int sub = ::openat(top.dir->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    listing.open_error = errno;
                listing.dir = Fd(sub);
            }
        } else {
            listing = open_and_list(top.dir->get(), name, remembered);
        }
        if (listing.open_error) {
            if (on_unreadable == OnUnreadable::PassOver)
                continue;
            return fail(errno_error(listing.open_error, "failed to read dir " + rel));
        }
        TRY(push(std::move(listing), rel));
    }
    return ok();
}

}  // namespace beneath
}  // namespace pelunox::agent_core
