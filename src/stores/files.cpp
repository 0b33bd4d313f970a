/*
 * Writes, reads, locks and sweeps the files of a data folder. Writes that replace a file go
 * through write_temp_beside and a rename, and differ in what they flush and when they report a
 * durable write; create_new_text links the temporary file instead, and write_text_at works in
 * place. Failures travel up as Result, after an attempt to remove any temporary file. No write
 * here takes FileLock itself, so a caller that shares a file must hold it. The test hook and the
 * crash point are process-wide state.
 */
#include "stores/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/per_process.hpp"
#include "core/test_hooks.hpp"
#include "models/data_dir.hpp"

namespace pelunox::stores {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// One write call may take fewer bytes than asked, so the loop moves on by what was taken: 10 bytes
// taken as 4 and then 6 need two rounds. Empty text makes no call and succeeds.
Result<void> write_all(int fd, std::string_view text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return ok();
}

}  // namespace

void sync_dir(const fs::path& dir)
{
    // The parent path of a bare file name is empty and stands for the current folder.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

std::atomic<WriteHook> g_write_hook{nullptr};

struct CrashPoint {
    std::string text;
    long after = 0;  // 0: none
    std::atomic<long> seen{0};
};

CrashPoint* read_crash_point()
{
    auto* p = new CrashPoint();
    const char* asked = test_hook("PELUNOX_CRASH_AFTER_WRITE");
    std::string_view v = asked ? asked : "";
    // The last colon splits, so the text may hold colons itself: "a:b:3" gives the text "a:b" and
    // the count 3. With no colon, or only a leading one, `after` stays 0 and the crash point is
    // off.
    auto colon = v.rfind(':');
    if (colon != std::string_view::npos && colon > 0) {
        p->text = std::string(v.substr(0, colon));
        p->after = std::strtol(std::string(v.substr(colon + 1)).c_str(), nullptr, 10);
    }
    return p;
}

// Read once per process: a child forked after the first write reads its
// own environment (the tests' writers set it there) and counts from zero.
CrashPoint& crash_point()
{
    static std::mutex mutex;
    static pid_t read_in = 0;
    static CrashPoint* point = nullptr;
    std::lock_guard lock(mutex);
    if (!point || read_in != ::getpid()) {
        point = read_crash_point();  // a forked child's copy of the former is left as it is
        read_in = ::getpid();
    }
    return *point;
}

}  // namespace

void set_write_hook(WriteHook hook) { g_write_hook.store(hook, std::memory_order_release); }

void passed_write_point(WritePoint point, const fs::path& path)
{
    if (WriteHook hook = g_write_hook.load(std::memory_order_acquire))
        hook(point, path);
    if (point != WritePoint::durable)
        return;
    CrashPoint& crash = crash_point();
    if (crash.after <= 0 || path.string().find(crash.text) == std::string::npos)
        return;
    // fetch_add returns the count before this write, so exactly one thread reaches the number
    // asked for: with `after` 2, the first matching write makes 1 and the second makes 2 and kills
    // the process.
    if (crash.seen.fetch_add(1) + 1 == crash.after)
        ::kill(::getpid(), SIGKILL);
}

fs::path data_dir() { return models::resolve_data_dir(); }

Result<void> create_private_dir(const fs::path& dir)
{
    if (dir.empty())
        return ok();
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return ok();
    // Recursion makes the topmost missing folder first. The comparison with the parent ends it at
    // the root, whose parent path is itself.
    if (dir.has_parent_path() && dir.parent_path() != dir)
        TRY(create_private_dir(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) != 0) {
        // Another thread or process may have made the folder since the check above; that counts as
        // success.
        if (errno == EEXIST)
            return ok();
        return fail(fmt::format("cannot create folder {}: {}", dir.string(), errno_text(errno)));
    }
    // The new folder's name is flushed in its parent, so that what is then
    // written and flushed inside it is found after a crash.
    sync_dir(dir.parent_path());
    return ok();
}

namespace {

// Whether the name is one of write_temp_beside's: "<name>.tmp.XXXXXX".
bool is_write_temp(std::string_view name)
{
    // For "a.json.tmp.Ab12Cd" the mark is found at 6 and the size is 6 + 5 + 6 = 17, so it
    // matches. A name with nothing before the mark does not.
    const auto at = name.rfind(".tmp.");
    if (at == std::string_view::npos || at == 0 || name.size() != at + 5 + 6)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + 5), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// One folder of the sweep, by the types its listing gives: a data folder of
// many thousand files is walked without a look at each.
void sweep_folder(int dir_fd, const fs::path& path, const std::vector<fs::path>& kept_out, std::size_t& removed)
{
    // On success the stream owns the descriptor and closedir closes it; only on failure must it be
    // closed here.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    while (struct dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = e->d_type;
        // Some file systems list entries without a type, so those are looked up. Whatever is
        // neither folder nor regular file is marked as a link, which the code below leaves alone.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            fs::path child = path / std::string(name);
            // Paths are compared as they are spelled, which is why remove_stale_temps resolves
            // both the base and the kept-out folders before the sweep starts.
            if (std::find(kept_out.begin(), kept_out.end(), child) != kept_out.end())
                continue;
            // O_NOFOLLOW also covers an entry that was a folder when listed and has become a link
            // since: the open fails and the sweep stays inside the tree.
            int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
                sweep_folder(fd, child, kept_out, removed);
            continue;
        }
        if (type == DT_REG && is_write_temp(name) && ::unlinkat(::dirfd(dir), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
}

}  // namespace

std::size_t remove_stale_temps(const fs::path& root, const std::vector<fs::path>& outside)
{
    std::vector<fs::path> kept_out;
    for (const auto& folder : outside) {
        std::error_code ec;
        auto real = fs::weakly_canonical(folder, ec);
        kept_out.push_back(ec ? folder.lexically_normal() : real);
    }
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec)
        return 0;
    std::size_t removed = 0;
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        sweep_folder(fd, base, kept_out, removed);
    return removed;
}

std::size_t tighten_private_tree(const fs::path& root)
{
    std::size_t changed = 0;
    auto tighten = [&](const fs::path& p) {
        struct stat st {};
        // chmod follows links, so a link must be turned away here or its target would be changed.
        // Entries with no group or other bits are skipped and not counted.
        if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0)
            return;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            return;
        // The mask keeps the owner's bits and the set-id and sticky bits: 0755 becomes 0700 and
        // 0644 becomes 0600.
        if (::chmod(p.c_str(), st.st_mode & 07700) == 0)
            ++changed;
    };
    struct stat top {};
    if (::lstat(root.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))
        return 0;
    tighten(root);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // The iterator does not yield the root, hence the separate call above. An error in the walk
    // ends it early, and the count covers what was changed until then.
    for (; !ec && it != end; it.increment(ec))
        tighten(it->path());
    return changed;
}

namespace {

// The text written (and with `flush`, flushed) to a new unique file beside
// the target (folders created); its path.
Result<std::string> write_temp_beside(const fs::path& target, std::string_view text, bool flush = true)
{
    passed_write_point(WritePoint::starting, target);
    TRY_CTX(create_private_dir(target.parent_path()), "writing " + target.string());
    std::string tmpl = target.string() + ".tmp.XXXXXX";
    // mkostemp replaces the X's in `tmpl` with the name it made, so from here on `tmpl` is the
    // real path. It creates the file with mode 0600, which the target takes over with the rename.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("cannot write {}: {}", target.string(), errno_text(errno)));
    auto written = write_all(fd, text);
    // The flush must come before the caller's rename; otherwise the new name could reach the disk
    // ahead of its bytes, and a power cut could leave a target without its content.
    if (written && flush && ::fsync(fd) != 0)
        written = fail(errno_text(errno));
    // A close can report a write error that came late, so it counts as a failure too, unless an
    // earlier error is already held.
    if (::close(fd) != 0 && written)
        written = fail(errno_text(errno));
    if (!written) {
        ::unlink(tmpl.c_str());
        return fail(fmt::format("cannot write {}: {}", target.string(), written.error().message()));
    }
    return tmpl;
}

// Closes descriptors on a thread of its own. The last close of a file that
// was renamed over frees it, its blocks and its inode: 0.15-0.19 ms on
// ext4, as long as the rest of a small write without its flush. A writer
// holds the old file open across its rename and leaves that close here.
class LateCloser {
public:
    // Takes over the descriptor: it is either queued, with `fd` set to -1 to mark that, or closed
    // on the calling thread. If no thread could be started, the next call tries again.
    void close(int fd)
    {
        {
            std::lock_guard lock(mutex_);
            if (!started_)
                started_ = start();
            if (started_) {
                fds_.push_back(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            ::close(fd);  // no thread to be had
            return;
        }
        wake_.notify_one();
    }

private:
    bool start()
    {
        try {
            // The detached thread loops without end and uses this object's members, so the object
            // must never be destroyed while the process runs.
            std::thread([this] { serve(); }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !fds_.empty(); });
            std::vector<int> closing;
            // Taking the whole queue in one swap lets the slow closes run without the mutex, so
            // writers can go on queueing meanwhile.
            closing.swap(fds_);
            lock.unlock();
            for (int fd : closing)
                ::close(fd);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> fds_;
    bool started_ = false;
};

// Renames the written temporary file over the target; removes it when that
// fails.
Result<void> rename_over(const std::string& tmpl, const fs::path& target)
{
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        // Saved first, because the unlink may change errno and the message must name the rename's
        // failure.
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(fmt::format("cannot replace {}: {}", target.string(), errno_text(err)));
    }
    return ok();
}

}  // namespace

Result<void> atomic_write_text(const fs::path& target, std::string_view text)
{
    std::string tmpl = TRY(write_temp_beside(target, text));
    TRY(rename_over(tmpl, target));
    sync_dir(target.parent_path());
    passed_write_point(WritePoint::durable, target);
    return ok();
}

Result<void> atomic_write_text_in_steps(const fs::path& target, std::string_view text)
{
    std::string tmpl = TRY(write_temp_beside(target, text));
    // A process killed here leaves the flushed temporary file beside an unchanged target.
    passed_write_point(WritePoint::durable, tmpl);
    TRY(rename_over(tmpl, target));
    sync_dir(target.parent_path());
    passed_write_point(WritePoint::durable, target);
    return ok();
}

Result<void> write_text_at(const fs::path& target, int64_t offset, std::string_view text)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("cannot write {}: {}", target.string(), errno_text(errno)));
    // The error number is passed by value, so it is read from errno before the close can overwrite
    // it.
    auto failed = [&](int err) {
        ::close(fd);
        return fail(fmt::format("cannot write {}: {}", target.string(), errno_text(err)));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(errno);
    // Writing past the end would leave a gap of zero bytes. For a file of 100 bytes, offset 120 is
    // refused, 100 appends, and 80 first cuts the last 20 bytes.
    if (st.st_size < offset)
        return failed(EINVAL);
    // Cutting before writing means that an interrupted write cannot leave bytes of the old tail
    // behind the new text.
    if (st.st_size != offset && ::ftruncate(fd, offset) != 0)
        return failed(errno);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        done += static_cast<size_t>(n);
    }
    // fdatasync also flushes the new size, which is needed to read the data back. No name changes
    // here, so the folder needs no flush.
    if (::fdatasync(fd) != 0)
        return failed(errno);
    if (::close(fd) != 0)
        return fail(fmt::format("cannot write {}: {}", target.string(), errno_text(errno)));
    passed_write_point(WritePoint::durable, target);
    return ok();
}

Result<void> replace_text_flushed(const fs::path& target, std::string_view text)
{
    std::string tmpl = TRY(write_temp_beside(target, text));
    // The file replaced is freed by the late closer, not by the rename.
    const int former = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    auto renamed = rename_over(tmpl, target);
    // Handed over whether or not the rename succeeded, so the descriptor does not leak. When there
    // was no former file, the open gave -1 and nothing is queued.
    if (former >= 0)
        per_process<LateCloser>().close(former);
    if (!renamed)
        return renamed;
    passed_write_point(WritePoint::durable, target);
    return ok();
}

Result<void> replace_text_unflushed(const fs::path& target, std::string_view text)
{
    std::string tmpl = TRY(write_temp_beside(target, text, false));
    return rename_over(tmpl, target);
}

Result<bool> create_new_text(const fs::path& target, std::string_view text)
{
    fs::path dir = target.parent_path();
    std::string tmpl = TRY(write_temp_beside(target, text));
    // Unlike a rename, link fails with EEXIST when the name is taken, so of two creators at once
    // only one gets true. On success both names mean the same file, which is why the temporary
    // name can go either way.
    int linked = ::link(tmpl.c_str(), target.c_str());
    int err = errno;
    ::unlink(tmpl.c_str());
    if (linked != 0) {
        if (err == EEXIST)
            return false;
        return fail(fmt::format("cannot create {}: {}", target.string(), errno_text(err)));
    }
    sync_dir(dir);
    passed_write_point(WritePoint::durable, target);
    return true;
}

Result<void> save_json_file(const fs::path& target, const Json& value)
{
    return atomic_write_text(target, to_pretty_json(value));
}

Result<std::optional<std::string>> read_text_file(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>{};
        return fail(fmt::format("cannot read {}: {}", path.string(), errno_text(errno)));
    }
    std::string out;
    struct stat st {};
    // The size only spares the string from growing; the loop reads up to the end of the file even
    // when the size is 0 or has changed.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return fail(fmt::format("cannot read {}: {}", path.string(), errno_text(err)));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

fs::path set_aside_corrupt(const fs::path& path, std::string_view reason)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::string stamp = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    fs::path aside = path;
    aside += ".corrupt-" + stamp;
    // Two files set aside within one second would share a stamp, and the rename would replace the
    // first; the later ones get "-1", "-2" and so on.
    for (int n = 1; fs::exists(aside); ++n) {
        aside = path;
        aside += fmt::format(".corrupt-{}-{}", stamp, n);
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        log::linef("stores", "cannot read {} ({}) and cannot set it aside: {}", path.string(),
                   reason, errno_text(errno));
        return {};
    }
    log::linef("stores", "cannot read {} ({}); kept it as {}", path.string(), reason,
               aside.filename().string());
    return aside;
}

std::optional<Json> read_state_file(const fs::path& path, JsonParseOptions options)
{
    auto text = read_text_file(path);
    // An unreadable file is moved away like a malformed one, so the caller's next save does not
    // overwrite it. A missing file is the plain empty case and logs nothing.
    if (!text) {
        set_aside_corrupt(path, text.error().to_string());
        return std::nullopt;
    }
    if (!*text)
        return std::nullopt;
    auto doc = parse_json(**text, options);
    if (!doc) {
        set_aside_corrupt(path, doc.error().to_string());
        return std::nullopt;
    }
    return std::move(*doc);
}

Result<FileLock> FileLock::acquire(const fs::path& target)
{
    // The folder may not exist yet, since a lock can be taken before the target's first write.
    TRY(create_private_dir(target.parent_path()));
    // The lock sits on a file of its own because writes replace the target by rename: a lock on
    // the target would stay with the old file, and the next writer would lock the new one.
    std::string name = target.string() + ".lock";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot open lock {}: {}", name, errno_text(errno)));
    // flock belongs to the opened file and each acquire opens anew, so threads of one process
    // exclude each other as well. A thread that acquires the same target again while holding it
    // waits forever.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        int err = errno;
        ::close(fd);
        return fail(fmt::format("cannot lock {}: {}", name, errno_text(err)));
    }
    return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept
{
    // The lock held so far is released before the other one is taken over; the self-check keeps a
    // self-move from dropping its own lock.
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock()
{
    // Closing the descriptor gives up the lock, so no unlock call is needed. A moved-from object
    // holds -1 and releases nothing.
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace pelunox::stores
