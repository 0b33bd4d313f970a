/*
 * Formats log lines and writes them to standard output, standard error or a named file, renaming a
 * file once it passes its bound. The process's own lines go through format_line to write_all,
 * which takes the StderrFile lock and checks the size around each write once bound_stderr_file has
 * set a bound. Two kinds of detached thread serve children: copy_to_log moves raw bytes into a
 * file of its own, while child_lines_to_log escapes each line and asks admit_child_line for room
 * before handing it to write_all. The lock on the budgets is let go before anything is logged, so
 * it is never held together with the file's lock.
 */
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "core/text/timestamp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace pelunox::log {

namespace {

namespace fs = std::filesystem;

// The log file behind standard error and its bound (bound_stderr_file).
struct StderrFile {
    // Held over the size check, the rotation and the write together, so that no other thread
    // writes to a descriptor while it is being exchanged.
    std::mutex lock;
    // Set with release order after `path` and `bound` are filled in; whoever reads true with
    // acquire order may read `bound` without the lock.
    std::atomic<bool> bounded{false};
    fs::path path;
    Bound bound;
    // Counts the rotations: a child's share of the log is of the current file.
    std::atomic<std::uint64_t> generation{0};
};

StderrFile& stderr_file()
{
    // Allocated and never destroyed, as detached threads may still log while the process runs its
    // static destructors.
    static auto& file = *new StderrFile;
    return file;
}

void write_fd(int fd, const std::string& s)
{
    const char* p = s.data();
    size_t left = s.size();
    // A write may take only part of the bytes, so the loop goes on from where it stopped. An error
    // drops what is left, and the caller isn't told.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool same_file(int fd, const fs::path& path)
{
    struct stat a {
    }, b{};
    // Device and inode together identify a file whatever its name, so this also notices that the
    // path was renamed or now names another file. It is false when either side can't be examined.
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool rotate(const fs::path& file, unsigned keep);

// Past its bound, or when the `upcoming` bytes about to be written would take
// it past (and it holds something), the file behind standard error is
// rotated and a new one takes its place on standard error (and standard
// output, when it was the same file). Called with the file's lock held,
// before each write and after it (a write larger than the whole bound).
void rotate_stderr_if_due(StderrFile& f, std::size_t upcoming = 0)
{
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // With a bound of 100, a file of 90 and 20 upcoming bytes is rotated (110), while an empty
    // file takes even 200 bytes. The check after that write, with nothing upcoming, then sees 200
    // and rotates.
    if (size <= f.bound.max_bytes && (size == 0 || size + upcoming <= f.bound.max_bytes))
        return;
    // Must be asked before rotate: afterwards the path no longer names the file that standard
    // output has open.
    const bool shared_out = same_file(STDOUT_FILENO, f.path);
    // When standard error has been pointed elsewhere since, the file at the path is no longer its
    // own and stays untouched.
    if (!same_file(STDERR_FILENO, f.path) || !rotate(f.path, f.bound.keep))
        return;
    // O_CLOEXEC applies to this descriptor only: dup2 clears it on the copies, so children still
    // inherit standard output and standard error.
    int fresh = ::open(f.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fresh < 0)
        return;
    ::dup2(fresh, STDERR_FILENO);
    if (shared_out) {
        // What stdio still buffers was printed before the rotation and belongs in the old file.
        std::fflush(stdout);
        ::dup2(fresh, STDOUT_FILENO);
    }
    ::close(fresh);
    // Counted only once the new file is in place; admit_child_line sees the change and starts each
    // source's byte count from zero.
    f.generation.fetch_add(1, std::memory_order_release);
}

void write_all(const std::string& s)
{
    StderrFile& f = stderr_file();
    // Without a bound no descriptor is ever exchanged, so the write needs no lock.
    if (!f.bounded.load(std::memory_order_acquire)) {
        write_fd(STDERR_FILENO, s);
        return;
    }
    std::lock_guard held(f.lock);
    rotate_stderr_if_due(f, s.size());
    write_fd(STDERR_FILENO, s);
    rotate_stderr_if_due(f);
}

const char* level_name(Level level)
{
    switch (level) {
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Info: break;
    }
    return "INFO";
}

// The syslog priority the journal reads from a line's "<N>" prefix.
char journal_priority(Level level)
{
    // Syslog severities: 3 is error, 4 warning, 6 informational.
    switch (level) {
    case Level::Warn: return '4';
    case Level::Error: return '3';
    case Level::Info: break;
    }
    return '6';
}

// "2026-12-01T10:00:00.123Z"
std::string utc_stamp()
{
    return timestamp::format_rfc3339(std::chrono::system_clock::now(), timestamp::Fraction::millis,
                                     timestamp::Offset::zulu);
}

// Whether standard error is the journal's stream: JOURNAL_STREAM is
// "device:inode" of the stream systemd gave the unit, which a child whose
// standard error went elsewhere inherits too. Asked for every line, as
// standard error may be pointed elsewhere at any time.
bool on_journal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return false;
    unsigned long long dev = 0, ino = 0;
    // Both numbers must be there: "8:12345" is read as device 8, inode 12345, and anything that
    // doesn't start that way counts as no journal.
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

}  // namespace

bool stderr_is_journal() { return on_journal(); }

void message(std::string_view text, Level level, bool to_stdout)
{
    const int fd = to_stdout ? STDOUT_FILENO : STDERR_FILENO;
    // The write below goes past stdio's buffer, so earlier printed text has to leave first to keep
    // its place.
    if (to_stdout)
        std::fflush(stdout);
    struct stat st {};
    // A regular file counts as a log on either stream, but the journal only for standard error,
    // since that is the descriptor on_journal examines.
    const bool a_log = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || (!to_stdout && on_journal()));
    std::string out;
    if (!a_log) {
        out = text;
    } else {
        while (!text.empty()) {
            // "a\nb" becomes two stamped lines, the second given its line end by format_line. A
            // final line end leaves the text empty and adds no blank line.
            const size_t end = text.find('\n');
            out += format_line(level, "", text.substr(0, end));
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
    }
    StderrFile& f = stderr_file();
    if (!f.bounded.load(std::memory_order_acquire)) {
        write_fd(fd, out);
        return;
    }
    // The lock is taken for standard output too, as it may share the bounded file. `fd` stays
    // valid over a rotation, because dup2 puts the new file under the same number.
    std::lock_guard held(f.lock);
    rotate_stderr_if_due(f, out.size());
    write_fd(fd, out);
    rotate_stderr_if_due(f);
}

void message_line(std::string_view line, Level level, bool to_stdout)
{
    if (!line.empty() && line.back() == '\n') {
        message(line, level, to_stdout);
        return;
    }
    std::string whole(line);
    whole += '\n';
    message(whole, level, to_stdout);
}

std::string format_line(Level level, std::string_view source, std::string_view text)
{
    std::string s;
    // The 40 covers what is added in the longest case: 24 characters of time, 5 of level, two
    // spaces, "[", "] " and the line end make 35.
    s.reserve(source.size() + text.size() + 40);
    if (on_journal()) {
        s += '<';
        s += journal_priority(level);
        s += '>';
    } else {
        s += utc_stamp();
        s += ' ';
        s += level_name(level);
        s += ' ';
    }
    if (!source.empty()) {
        s += '[';
        s += source;
        s += "] ";
    }
    s += text;
    // Only the end is looked at. Line ends inside the text stay and would begin unstamped lines,
    // which is why message splits its text and child lines are escaped first.
    if (s.empty() || s.back() != '\n')
        s += '\n';
    return s;
}

void info(std::string_view source, std::string_view text) { write_all(format_line(Level::Info, source, text)); }
void warn(std::string_view source, std::string_view text) { write_all(format_line(Level::Warn, source, text)); }
void error(std::string_view source, std::string_view text) { write_all(format_line(Level::Error, source, text)); }

void line(std::string_view source, std::string_view text) { info(source, text); }

namespace {

// Renames the file "<name>.1" (the older ones moving up, the oldest
// dropped), or removes it when none are kept.
bool rotate(const fs::path& file, unsigned keep)
{
    // With nothing kept the name is simply freed; a descriptor still open on the file keeps
    // working until it is closed.
    if (keep == 0)
        return !::unlink(file.c_str());
    auto numbered = [&file](unsigned n) {
        fs::path p = file;
        p += "." + std::to_string(n);
        return p;
    };
    // Errors on the numbered files are ignored, since gaps are normal until enough rotations have
    // happened. Only the last rename decides the result.
    std::error_code ec;
    fs::remove(numbered(keep), ec);
    // Goes from the oldest down so that no file is overwritten before it has moved: with keep 3,
    // ".3" is removed, ".2" becomes ".3", ".1" becomes ".2", and then the file itself ".1".
    for (unsigned n = keep; n > 1; --n)
        fs::rename(numbered(n - 1), numbered(n), ec);
    return ::rename(file.c_str(), numbered(1).c_str()) == 0;
}

int open_log(const fs::path& file)
{
    // O_APPEND puts each write at the file's current end, and O_NOFOLLOW makes the open fail when
    // the last part of the path is a symbolic link.
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

std::uint64_t size_of(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Writes `data` to the log open on `fd`, rotating it where the bound
// falls (see copy_to_log); `fd` is the file open afresh after a rotation.
void write_bounded(int& fd, const fs::path& file, const Bound& bound, std::string_view data)
{
    // At least 1, so that an empty file always has room for a byte and each new file takes some of
    // the data; with 0 the loop would never get on.
    const std::uint64_t most = std::max<std::uint64_t>(bound.max_bytes, 1);
    while (!data.empty() && fd >= 0) {
        // Asked of the file itself in each round, so bytes that others appended count as well.
        const std::uint64_t size = size_of(fd);
        const std::uint64_t room = size < most ? most - size : 0;
        if (data.size() <= room) {
            write_fd(fd, std::string(data));
            return;
        }
        // Looks for the last line end within the room. With a bound of 100, a size of 90 and the
        // data "abc\ndefghijkl", "abc\n" is written and "defghijkl" goes to the next file. If no
        // line end fits and the file holds something, nothing is written here and the same data is
        // tried on the new file.
        size_t through = std::string_view::npos;
        if (room > 0)
            through = data.substr(0, static_cast<size_t>(room)).rfind('\n');
        if (through != std::string_view::npos) {
            write_fd(fd, std::string(data.substr(0, through + 1)));
            data.remove_prefix(through + 1);
        } else if (size == 0) {
            // One line longer than the whole bound.
            write_fd(fd, std::string(data.substr(0, static_cast<size_t>(room))));
            data.remove_prefix(static_cast<size_t>(room));
        }
        // Full up to the last whole line: the rest goes to a new file.
        rotate(file, bound.keep);
        ::close(fd);
        // If this fails, `fd` is negative and the loop ends with the rest of the data dropped;
        // copy_to_log tries to open the file again at its next chunk.
        fd = open_log(file);
    }
}

}  // namespace

bool rotate_if_larger(const fs::path& file, const Bound& bound)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // A missing or unreadable file sets `ec`, and a file of exactly the bound stays.
    if (ec || size <= bound.max_bytes)
        return false;
    return rotate(file, bound.keep);
}

void append_within(const fs::path& file, std::string_view text, const Bound& bound)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // With a bound of 100, a file of 60 and a text of 50 the file is rotated first. A missing or
    // empty file is not, as a new one would offer no more room.
    if (!ec && size > 0 && size + text.size() > bound.max_bytes)
        rotate(file, bound.keep);
    int fd = open_log(file);
    if (fd < 0)
        return;
    write_fd(fd, std::string(text));
    ::close(fd);
}

void copy_to_log(std::vector<int> fds, fs::path file, Bound bound)
{
    // The thread is detached and outlives the call, so it owns its descriptors, path and bound and
    // refers to nothing of the caller's.
    std::thread([fds = std::move(fds), file = std::move(file), bound] {
        // May fail; the pipes are read all the same, so that the child doesn't block on a full
        // pipe.
        int out = open_log(file);
        std::vector<pollfd> open;
        for (int fd : fds)
            open.push_back({fd, POLLIN, 0});
        std::string chunk(64 * 1024, '\0');
        while (!open.empty()) {
            if (::poll(open.data(), open.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (size_t i = 0; i < open.size();) {
                // Any event leads to a read, hang-up and error included: the read first yields
                // what is still in the pipe, then 0 or an error, which closes the entry.
                if (open[i].revents == 0) {
                    ++i;
                    continue;
                }
                const ssize_t n = ::read(open[i].fd, chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    ::close(open[i].fd);
                    // `i` stays where it is, as the next entry has moved into this place.
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                if (out < 0)
                    out = open_log(file);  // the folder may be back
                write_bounded(out, file, bound, std::string_view(chunk.data(), static_cast<size_t>(n)));
                open[i].revents = 0;
                ++i;
            }
        }
        // Entries are left here only when poll itself failed.
        for (const auto& p : open)
            ::close(p.fd);
        if (out >= 0)
            ::close(out);
    }).detach();
}

std::string escape_controls(std::string_view text)
{
    // A line feed counts as a control and comes out as "\x0a", so the result is always a single
    // line.
    auto control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
    auto c1 = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    };
    std::size_t i = 0;
    while (i < text.size() && !control(static_cast<unsigned char>(text[i])) && !c1(i))
        ++i;
    if (i == text.size())
        return std::string(text);
    std::string out(text.substr(0, i));
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == 0) {
            out += "\\0";
        } else if (control(c)) {
            hex(c);
        } else if (c1(i)) {
            hex(c);
            // Takes the second byte of the pair along, so the loop doesn't meet it again on its
            // own.
            hex(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// What a child's source may still write (child_lines_to_log): lines at the
// burst rate, bytes of its share of the current log file. A source over
// either is muted until the burst has half refilled (and, for the share, a
// new file is begun); the lines left out meanwhile are counted.
struct ChildBudget {
    // Fractional, so that short waits between lines add up; it starts full.
    double lines = static_cast<double>(kChildBurstLines);
    std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
    std::uint64_t generation = 0;
    std::uint64_t bytes = 0;  // written to the current file
    bool muted = false;
    std::uint64_t left_out = 0;
};

// The verdict on one line. With `write` and `muted_now` both false the line is dropped silently,
// only counted in the budget.
struct Admission {
    bool write = false;
    bool muted_now = false;      // this line muted the source
    std::uint64_t left_out = 0;  // lines left out before this one, to be told
};

// Guards the map and every ChildBudget in it.
std::mutex& budgets_lock()
{
    static auto& m = *new std::mutex;
    return m;
}

// Keyed by source name, so children of one name draw on one budget. Entries outlive the child: one
// started again goes on with what is left.
std::map<std::string, ChildBudget, std::less<>>& budgets()
{
    static auto& all = *new std::map<std::string, ChildBudget, std::less<>>;
    return all;
}

Admission admit_child_line(const std::string& source, std::size_t size)
{
    StderrFile& f = stderr_file();
    const bool bounded = f.bounded.load(std::memory_order_acquire);
    // A bound of 8 MiB gives each source 1 MiB of every file. Without a bound the share is so
    // large that only the line rate limits.
    const std::uint64_t share = bounded ? f.bound.max_bytes / kChildLogShare : UINT64_MAX;
    const std::uint64_t generation = f.generation.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard held(budgets_lock());
    ChildBudget& b = budgets()[source];
    const double seconds = std::chrono::duration<double>(now - b.refilled).count();
    // With 10 lines left, 2 seconds bring the budget to 110, while 20 seconds would bring 1,010
    // and are capped at 500.
    b.lines = std::min(static_cast<double>(kChildBurstLines), b.lines + seconds * kChildLinesPerSecond);
    b.refilled = now;
    if (b.generation != generation) {
        b.generation = generation;
        b.bytes = 0;
    }
    Admission a;
    const bool within_share = b.bytes + size <= share;
    if (b.muted) {
        // From empty, half of the burst (250 lines) is back after about 5 seconds. Waiting for
        // that, not for a single line, keeps a flooding source from switching between one line and
        // one notice. Lines dropped meanwhile cost nothing of the budget.
        if (b.lines < kChildBurstLines / 2.0 || !within_share) {
            ++b.left_out;
            return a;
        }
        b.muted = false;
        // Reading and clearing the count in one step under the lock means that it is told once.
        // The line that ends the muting is then written as usual.
        a.left_out = std::exchange(b.left_out, 0);
    } else if (b.lines < 1 || !within_share) {
        b.muted = true;
        // Starts at one because the line that mutes the source is itself left out.
        b.left_out = 1;
        a.muted_now = true;
        return a;
    }
    b.lines -= 1;
    b.bytes += size;
    a.write = true;
    return a;
}

void tell_left_out(const std::string& source, std::uint64_t count)
{
    // Goes out through warn, which asks no budget, so the notice can't be muted by the very source
    // it tells of.
    if (count > 0)
        warn("log", std::to_string(count) + (count == 1 ? " line of " : " lines of ") + source + " left out");
}

}  // namespace

void child_lines_to_log(int fd, std::string source, std::function<void()> done)
{
    std::thread([fd, source = std::move(source), done = std::move(done)] {
        std::string chunk(64 * 1024, '\0');
        // Holds the beginning of a line whose end hasn't arrived, from one read to the next.
        std::string pending;
        auto write_line = [&](std::string_view line) {
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // Formatted before the budget is asked, since the share counts the bytes as they reach
            // the file, with stamp and escapes.
            std::string formatted = format_line(Level::Info, source, escape_controls(line));
            const Admission a = admit_child_line(source, formatted.size());
            if (a.muted_now)
                warn("log", fmt::format("{} writes more than {} lines at once, {} a second or 1/{} of the log: its "
                                        "lines are left out until it writes less",
                                        source, kChildBurstLines, kChildLinesPerSecond, kChildLogShare));
            // Told before the line itself, so the notice stands where the gap is.
            tell_left_out(source, a.left_out);
            if (a.write)
                write_all(formatted);
        };
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(chunk.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (;;) {
                const std::size_t end = pending.find('\n', start);
                if (end == std::string::npos) {
                    // A line without its end yet, cut once it is this long.
                    while (pending.size() - start >= kChildLineLimit) {
                        // Of 20,000 bytes without a line end, two pieces of 8,192 are written and
                        // 3,616 wait for more, so `pending` can't grow without limit.
                        write_line(std::string_view(pending).substr(start, kChildLineLimit));
                        start += kChildLineLimit;
                    }
                    break;
                }
                std::string_view line = std::string_view(pending).substr(start, end - start);
                // A finished line of exactly the limit stays whole; only a longer one is cut.
                while (line.size() > kChildLineLimit) {
                    write_line(line.substr(0, kChildLineLimit));
                    line.remove_prefix(kChildLineLimit);
                }
                write_line(line);
                start = end + 1;
            }
            // Removed once after all lines of the chunk, as the views passed to write_line point
            // into `pending`.
            pending.erase(0, start);
        }
        if (!pending.empty())
            write_line(pending);
        ::close(fd);
        // What was left out at the end is told when the child is done.
        std::uint64_t left_out = 0;
        {
            // The block ends the lock before tell_left_out logs. Another child of the same source
            // may have told the count already, and then it is 0.
            std::lock_guard held(budgets_lock());
            if (auto it = budgets().find(source); it != budgets().end())
                left_out = std::exchange(it->second.left_out, 0);
        }
        tell_left_out(source, left_out);
        // Runs on this thread, after the last line is written and the pipe is closed.
        if (done)
            done();
    }).detach();
}

void bound_stderr_file(const Bound& bound)
{
    struct stat st {};
    if (on_journal() || ::fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    std::error_code ec;
    // The link names the file that is open as standard error, so whoever started the process
    // needn't pass its path.
    fs::path path = fs::read_symlink("/proc/self/fd/2", ec);
    if (ec || path.empty() || !path.is_absolute())
        return;
    StderrFile& f = stderr_file();
    std::lock_guard held(f.lock);
    f.path = std::move(path);
    f.bound = bound;
    // Comes after `path` and `bound`: from here on other threads take the locked way and rely on
    // both.
    f.bounded.store(true, std::memory_order_release);
    // The file may already be past the bound from an earlier run.
    rotate_stderr_if_due(f);
}

void line_limited(std::string_view source, std::string_view text)
{
    struct Seen {
        std::chrono::steady_clock::time_point window;
        int written = 0;
        long left_out = 0;
    };
    static std::mutex& m = *new std::mutex;
    static auto& seen = *new std::map<std::string, Seen, std::less<>>;
    const auto now = std::chrono::steady_clock::now();
    std::string key;
    key.reserve(source.size() + text.size() + 1);
    // The NUL between them keeps source "ab" with text "c" apart from source "a" with text "bc".
    key.append(source).append(1, '\0').append(text);
    long left_out = 0;
    {
        std::lock_guard lock(m);
        // Lines from long ago are forgotten rather than kept for ever.
        if (seen.size() > 512)
            std::erase_if(seen, [&](const auto& s) { return now - s.second.window > std::chrono::minutes(1); });
        Seen& s = seen[key];
        // The minute runs from the first line of the window, not from the latest. Of 10 equal
        // lines within it 3 are written and 7 counted; the first one after it says "7 times more"
        // and opens a new window.
        if (now - s.window > std::chrono::minutes(1)) {
            left_out = s.left_out;
            s = Seen{now, 0, 0};
        }
        if (s.written >= kRepeatsPerMinute) {
            ++s.left_out;
            return;
        }
        ++s.written;
    }
    // Written after the lock is let go, so a slow write doesn't hold up other callers.
    if (left_out > 0)
        warn(source, std::string(text) + " (and " + std::to_string(left_out) + " times more in the minute before)");
    else
        warn(source, text);
}

void raw(std::string_view text) { write_all(format_line(Level::Warn, "", text)); }

}  // namespace pelunox::log
