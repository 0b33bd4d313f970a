/*
 * Keeps one manager per data directory with an flock on a JSON file that also tells other
 * processes who holds it. The flock decides ownership; the JSON is information that may be left
 * over from a dead process. The claiming process keeps its descriptor in one mutex-guarded record
 * until release_lock, and the kernel drops the lock if the process dies first. Because the file
 * can be deleted and recreated at the same path, claiming, releasing and clean-up each compare the
 * open file with the one the path names. The remaining functions read the fields and compare
 * builds and bind addresses.
 */
#include "app/lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/timestamp.hpp"
#include "models/data_dir.hpp"
#include "platform/netif.hpp"
#include "stores/ids.hpp"

namespace pelunox::app {

namespace fs = std::filesystem;

namespace {

// The lock this process holds: the open, flocked descriptor and the file it
// was opened as.
struct HeldLock {
    // Guards both fields below; an fd of -1 means this process holds no lock.
    std::mutex mu;
    int fd = -1;
    fs::path path;
};
HeldLock& held()
{
    static HeldLock h;
    return h;
}

// Device and inode together identify a file, so a path deleted and created again compares as
// different. A failed stat, such as for a deleted path, also counts as different.
bool same_file(int fd, const fs::path& path)
{
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A missing, empty, half-written or non-object file gives nothing, which covers a reader arriving
// between the truncation and the write in try_claim_lock_on.
std::optional<Json> read_lock_json()
{
    std::ifstream in(lock_path(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = parse_json(ss.str());
    if (!j || !j->is_object())
        return std::nullopt;
    return std::move(*j);
}

}  // namespace

fs::path lock_path() { return models::resolve_data_dir() / "manager.lock"; }

// Each field is checked by itself, and one with a wrong type or range stays empty without spoiling
// the others: a port of 70000 leaves port unset while pid and hostname are still returned.
std::optional<LockContents> read_lock()
{
    auto j = read_lock_json();
    if (!j)
        return std::nullopt;
    LockContents c;
    auto it = j->find("pid");
    if (it != j->end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)))
        c.pid = static_cast<std::uint32_t>(it->get<uint64_t>() & 0xFFFFFFFFu);
    if (auto p = j->find("port"); p != j->end() && p->is_number_unsigned() && p->get<uint64_t>() <= 65535)
        c.port = static_cast<std::uint16_t>(p->get<uint64_t>());
    if (auto h = j->find("hostname"); h != j->end() && h->is_string())
        c.hostname = h->get<std::string>();
    if (auto s = j->find("started_at"); s != j->end() && s->is_string())
        c.started_at = s->get<std::string>();
    if (auto l = j->find("bin_len");
        l != j->end() && (l->is_number_unsigned() || (l->is_number_integer() && l->get<int64_t>() >= 0)))
        c.bin_len = l->get<std::uint64_t>();
    // An unsigned value above INT64_MAX is refused because it would not fit the signed result.
    if (auto m = j->find("bin_mtime");
        m != j->end() && m->is_number_integer() &&
        !(m->is_number_unsigned() && m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
        c.bin_mtime = m->get<std::int64_t>();
    return c;
}

std::optional<std::uint32_t> locked_pid()
{
    auto c = read_lock();
    return c ? c->pid : std::nullopt;
}

std::optional<std::string> locked_hostname()
{
    auto c = read_lock();
    return c ? c->hostname : std::nullopt;
}

std::optional<std::uint16_t> running_manager_port()
{
    // The file can outlive its writer, so its port is reported only while another process really
    // holds the flock.
    if (!lock_held_by_other())
        return std::nullopt;
    auto c = read_lock();
    return c ? c->port : std::nullopt;
}

// The link /proc/self/exe leads to the running image itself, so the size and time stay those of
// this process's binary even after another file is put at its path.
std::optional<std::pair<std::uint64_t, std::int64_t>> current_bin_sig()
{
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0 || st.st_mtime < 0)
        return std::nullopt;
    return std::make_pair(static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime));
}

namespace {

// A manager that ended without letting go of its lock (killed) may leave it
// a moment longer with a process it had just forked, until that process
// starts its own program or ends: the lock file's owner is gone then, and
// the lock is waited for, a few seconds at the most. Whether it was taken.
bool owner_gone_and_lock_let_go(int fd)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        // Read afresh in each round: if another process claims the lock meanwhile and writes its
        // own live pid, the wait ends with false.
        auto owner = read_lock();
        // Signal 0 tests existence without sending anything. Only ESRCH proves the owner gone; a
        // refusal such as EPERM means the process exists.
        if (!owner || !owner->pid || *owner->pid == 0 || ::kill(static_cast<pid_t>(*owner->pid), 0) == 0 ||
            errno != ESRCH)
            return false;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
}

}  // namespace

bool try_claim_lock_on(std::uint16_t port, std::string_view host)
{
    auto& h = held();
    std::lock_guard guard(h.mu);
    auto path = lock_path();
    // Claiming again for the same path succeeds at once and leaves the written contents as they
    // were, even with another port or host.
    if (h.fd >= 0 && h.path == path)
        return true;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);

    Json lock = Json::object();
    lock["pid"] = static_cast<std::uint32_t>(::getpid());
    lock["port"] = port;
    lock["hostname"] = std::string(host);
    // kill_lock_owner compares this time with the owner's start time, and manager_is_stale
    // compares the binary's size and time below.
    lock["started_at"] = stores::now_iso();
    if (auto sig = current_bin_sig()) {
        lock["bin_len"] = sig->first;
        lock["bin_mtime"] = sig->second;
    }
    const std::string text = to_compact_json(lock);

    for (int attempt = 0; attempt < 5; ++attempt) {
        // There is no O_TRUNC, because at this point the file may belong to a live holder whose
        // contents must survive. O_NOFOLLOW makes the open fail on a symbolic link.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !owner_gone_and_lock_let_go(fd)) {
            ::close(fd);
            return false;  // a live process holds it
        }
        // The file may have been deleted by its previous owner between our
        // open and our flock; only a lock on the file that the path names
        // counts.
        if (!same_file(fd, path)) {
            ::close(fd);
            continue;
        }
        // The old text is cut first, as a shorter new one would otherwise leave its tail behind
        // and break the JSON.
        if (::ftruncate(fd, 0) == 0) {
            ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
            (void)n;
        }
        // The descriptor stays open on purpose: closing it would give up the flock.
        h.fd = fd;
        h.path = path;
        return true;
    }
    return false;
}

bool try_claim_lock(std::uint16_t port) { return try_claim_lock_on(port, "127.0.0.1"); }

void release_lock()
{
    auto& h = held();
    std::lock_guard guard(h.mu);
    if (h.fd < 0)
        return;
    // The file is unlinked while the flock is still held, so a claimant waiting on the old inode
    // fails its same_file check and retries. A file that someone else has since put at the path is
    // left alone.
    if (same_file(h.fd, h.path)) {
        std::error_code ec;
        fs::remove(h.path, ec);
    }
    ::close(h.fd);
    h.fd = -1;
}

bool holds_lock()
{
    auto& h = held();
    std::lock_guard guard(h.mu);
    return h.fd >= 0;
}

bool lock_held_by_other()
{
    // An flock conflicts between separate opens even within one process, so without this check our
    // own lock would look like someone else's.
    if (holds_lock())
        return false;
    int fd = ::open(lock_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // Only EWOULDBLOCK means a holder exists. If the probe itself gets the lock, closing the
    // descriptor gives it back.
    bool held_elsewhere = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held_elsewhere;
}

void remove_stale_lock()
{
    if (holds_lock())
        return;
    auto path = lock_path();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    // Getting the flock shows that nobody holds this file, and the identity check shows the path
    // still names it. Both must hold at the moment of removal, or a new owner's file could be
    // deleted.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    ::close(fd);
}

bool manager_is_stale()
{
    const char* keep = std::getenv("PELUNOX_KEEP_MANAGER");
    // Only the exact value "1" keeps a manager of another build.
    if (keep && std::string_view(keep) == "1")
        return false;
    auto sig = current_bin_sig();
    if (!sig)
        return false;
    auto j = read_lock_json();
    if (!j)
        return false;
    auto lock = read_lock();
    // Any difference counts, not just an older time: the same size with a changed modification
    // time is stale too. A readable lock lacking either value is stale, while an unreadable one is
    // not.
    if (lock && lock->bin_len && lock->bin_mtime)
        return *lock->bin_len != sig->first || *lock->bin_mtime != sig->second;
    return true;
}

std::string probe_host(std::string_view host)
{
    // A wildcard is an address to listen on, so loopback is used to reach such a manager.
    if (platform::is_wildcard(host))
        return "127.0.0.1";
    return std::string(ascii_trim(host));
}

namespace {
std::string bind_form(std::string_view host)
{
    auto t = ascii_trim(host);
    while (!t.empty() && t.front() == '[')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ']')
        t.remove_suffix(1);
    if (t.empty() || t == "0.0.0.0" || t == "::")
        return "*";
    std::string out(t);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}
}  // namespace

bool bind_covered(std::string_view lock_host, std::string_view requested_host)
{
    auto l = bind_form(lock_host);
    return l == "*" || l == bind_form(requested_host);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text)
{
    auto t = timestamp::parse_rfc3339(text);
    // Any fraction of a second is dropped here.
    return t ? std::optional<std::int64_t>(t->seconds) : std::nullopt;
}

}  // namespace pelunox::app
