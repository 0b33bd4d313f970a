/*
 * Switches the terminal's modes, restores them on exit or on a fatal signal, paints frames and
 * waits for input. One process-wide TermState records which modes are on; normal calls and signal
 * handlers both undo them through it. Terminal keeps two buffers: the caller draws into the one
 * begin_frame returns, and end_frame sends its difference from the last frame. Input::wait polls
 * standard input together with a pipe that the window-size handler writes to, and passes the bytes
 * through the key decoder.
 */
#include "cli/term/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pelunox::cli::term {

namespace {

struct TermState {
    bool have_saved = false;
    struct termios saved {};
    // Atomic because signal handlers use these flags too. Undoing a mode takes its flag with
    // exchange(false), so a second caller finds it cleared and does not repeat the work.
    std::atomic<bool> raw{false};
    std::atomic<bool> alt{false};
    std::atomic<bool> hidden{false};
    int pipe_r = -1, pipe_w = -1;
    bool installed = false;
};

TermState& term_state()
{
    // The process's one terminal.
    static TermState s;
    return s;
}

void write_all_fd(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            // Gives up on any other error: this also runs inside signal handlers, where there is
            // nobody to report to.
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Only async-signal-safe calls: write and tcsetattr.
void restore_raw_bytes()
{
    TermState& s = term_state();
    if (s.hidden.exchange(false))
        write_all_fd(STDOUT_FILENO, "\x1b[?25h", 6);
    if (s.alt.exchange(false))
        write_all_fd(STDOUT_FILENO, "\x1b[0m\x1b[?2004l\x1b[?1049l", 21);
    if (s.raw.exchange(false) && s.have_saved)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s.saved);
}

void on_fatal_signal(int sig)
{
    // The terminal is restored first. Then the default action is put back and the signal raised
    // again, so the process ends with the status of that signal.
    restore_raw_bytes();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void on_winch(int)
{
    // The handler can run between a failed call and the code that reads its errno, so the value
    // has to survive the write.
    int saved = errno;
    int fd = term_state().pipe_w;
    if (fd >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
    }
    errno = saved;
}

std::optional<std::pair<uint16_t, uint16_t>> size_of(int fd)
{
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<uint16_t>(ws.ws_col), static_cast<uint16_t>(ws.ws_row));
}

}  // namespace

bool stdio_is_tty() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

// Falls back to standard input when standard output is no terminal. A size of 0 is passed on, and
// the callers test for it.
std::optional<std::pair<uint16_t, uint16_t>> query_size()
{
    if (auto s = size_of(STDOUT_FILENO))
        return s;
    return size_of(STDIN_FILENO);
}

namespace modes {

bool write_out(std::string_view bytes)
{
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            // A non-blocking output that is full is waited for, at most 100 ms at a time, and
            // tried again. Without this, a large frame could be cut off in the middle.
            if (errno == EAGAIN) {
                struct pollfd pfd {STDOUT_FILENO, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool enter_raw()
{
    TermState& s = term_state();
    // Comes before the mode changes, so that a fatal signal right after them already finds its
    // handler.
    install_handlers();
    struct termios t {};
    if (::tcgetattr(STDIN_FILENO, &t) != 0)
        return false;
    // On a second call the terminal is already raw; saving again would lose the settings to go
    // back to.
    if (!s.raw.load()) {
        s.saved = t;
        s.have_saved = true;
    }
    ::cfmakeraw(&t);
    // A read returns as soon as one byte is there, with no timer of its own; timing is left to
    // poll in Input::wait.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0)
        return false;
    s.raw = true;
    return true;
}

void leave_raw()
{
    TermState& s = term_state();
    if (s.raw.exchange(false) && s.have_saved)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s.saved);
}

bool enter_alt_screen()
{
    install_handlers();
    // Set before the bytes go out, so a signal arriving in between still leaves the alternate
    // screen.
    term_state().alt = true;
    return write_out("\x1b[?1049h\x1b[?2004h\x1b[H\x1b[2J");
}

void leave_alt_screen()
{
    if (term_state().alt.exchange(false))
        write_out("\x1b[0m\x1b[?2004l\x1b[?1049l");
}

void show_cursor(bool shown)
{
    term_state().hidden = !shown;
    write_out(shown ? "\x1b[?25h" : "\x1b[?25l");
}

void restore_all() { restore_raw_bytes(); }

void install_handlers()
{
    TermState& s = term_state();
    if (s.installed)
        return;
    s.installed = true;
    int fds[2];
    // Non-blocking at both ends: the handler must not stall on a full pipe, and the draining loop
    // in Input::wait needs read to fail once the pipe is empty. If the pipe cannot be made, both
    // ends stay -1 and resizes send no event.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        s.pipe_r = fds[0];
        s.pipe_w = fds[1];
    }
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    // Restarts interrupted reads and writes. poll is not restarted and returns EINTR, which
    // Input::wait handles.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
    struct sigaction fatal {};
    fatal.sa_handler = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    // The ends by signal, and the crashes: an exception nobody catches ends
    // in abort, so SIGABRT restores the terminal too.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(sig, &fatal, nullptr);
}

int resize_fd() { return term_state().pipe_r; }

}  // namespace modes

std::optional<Terminal> Terminal::create()
{
    // Without a usable size there is no grid to draw on, so nothing is created.
    auto size = query_size();
    if (!size || size->first == 0 || size->second == 0)
        return std::nullopt;
    modes::install_handlers();
    return Terminal(size->first, size->second);
}

Terminal::Terminal(uint16_t cols, uint16_t rows) : back_(cols, rows), front_(cols, rows) {}

// A resize is noticed here as well, without a resize event. The new back buffer then differs in
// size from front_, and full_ asks for a complete repaint.
Buffer& Terminal::begin_frame()
{
    if (auto size = query_size(); size && size->first > 0 && size->second > 0 &&
                                  (size->first != back_.width() || size->second != back_.height())) {
        back_ = Buffer(size->first, size->second);
        full_ = true;
    }
    // Each frame starts blank with the cursor hidden, so the caller has to draw everything again,
    // not just what changed.
    back_.reset();
    return back_;
}

bool Terminal::end_frame()
{
    std::string bytes = full_ ? full_frame(back_) : diff_frames(front_, back_);
    last_bytes_ = bytes.size();
    full_ = false;
    // front_ now stands for what the screen shows, the base of the next comparison.
    front_ = back_;
    return modes::write_out(bytes);
}

// Writes nothing itself; the next end_frame repaints everything.
void Terminal::clear() { full_ = true; }

std::optional<Event> Input::wait(std::chrono::milliseconds limit, bool& failed)
{
    failed = false;
    // One read can hold several events, so the queued ones are handed out before polling again.
    if (auto e = decoder_.next())
        return e;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Recomputed in each round, so interruptions do not extend the limit. The floor of 0
        // matters because poll takes a negative timeout as waiting without end.
        int timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
        // A pending ESC or cut sequence waits only a short moment for the rest.
        bool waiting_rest = decoder_.pending();
        if (waiting_rest)
            timeout = std::min(timeout, 25);
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {modes::resize_fd(), POLLIN, 0}};
        int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            return std::nullopt;
        }
        if (n == 0) {
            if (waiting_rest) {
                decoder_.flush();
                if (auto e = decoder_.next())
                    return e;
            }
            // The short wait for a pending sequence can end well before the deadline, in which
            // case polling goes on.
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            continue;
        }
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            // Empties the pipe, so several size changes in a row become one event with the latest
            // size. Input that is ready too stays unread until the next call.
            while (::read(fds[1].fd, drain, sizeof drain) > 0) {
            }
            auto size = query_size();
            Event e;
            e.kind = Event::Kind::Resize;
            e.cols = size ? size->first : 0;
            e.rows = size ? size->second : 0;
            return e;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
            // 0 means the end of input and counts as a failure, which tells it apart from a plain
            // timeout.
            if (r <= 0) {
                if (r < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                failed = true;
                return std::nullopt;
            }
            decoder_.feed(std::string_view(buf, static_cast<size_t>(r)));
            if (auto e = decoder_.next())
                return e;
        }
    }
}

}  // namespace pelunox::cli::term
