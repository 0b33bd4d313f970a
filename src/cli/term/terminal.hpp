#pragma once
// The controlling terminal of the chat: raw mode, the alternate screen, the
// cursor, bracketed paste, its size (ioctl) and its events (keys read from
// standard input, resizes through a SIGWINCH self-pipe), and drawing frames
// as diffs against the last one shown. Whatever was changed is undone on
// every way out: restore(), the destructor, and SIGTERM, SIGHUP, SIGINT and
// SIGQUIT (the handlers put the terminal back and end the process with the
// signal's own status).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/term/buffer.hpp"
#include "cli/term/keys.hpp"

namespace pelunox::cli::term {

// Standard input and standard output are both terminals.
bool stdio_is_tty();

// The terminal's size (columns, rows) by ioctl on standard output, else on
// standard input; nothing when neither answers.
std::optional<std::pair<uint16_t, uint16_t>> query_size();

// Raw mode and the screen modes, tracked so they can be undone once.
namespace modes {
bool enter_raw();
void leave_raw();
bool enter_alt_screen();
void leave_alt_screen();
void show_cursor(bool shown);
// Writes bytes to standard output, all of them; false on a failure.
bool write_out(std::string_view bytes);
// Puts the terminal back as it was found (safe to call any number of times).
void restore_all();
// Installs the signal handlers that restore the terminal and the SIGWINCH
// self-pipe; idempotent.
void install_handlers();
// The read end of the resize self-pipe (-1 before install_handlers).
int resize_fd();

// Restores the terminal when the scope is left, also by an exception.
struct RestoreOnExit {
    RestoreOnExit() = default;
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;
    ~RestoreOnExit() { restore_all(); }
};
}  // namespace modes

// Events of standard input (keys, pastes) and of the resize self-pipe.
class Input {
public:
    // Waits up to `limit` for an event; nothing on a time-out; `failed` when
    // waiting itself failed.
    std::optional<Event> wait(std::chrono::milliseconds limit, bool& failed);

private:
    KeyDecoder decoder_;
};

// The widget terminal: a back buffer drawn into by the caller and the last
// frame shown.
class Terminal {
public:
    // Fails (nothing) when the terminal reports no usable size.
    static std::optional<Terminal> create();

    Buffer& begin_frame();
    // Writes the difference to the last frame; false on a write failure.
    bool end_frame();
    // The next frame repaints everything.
    void clear();
    uint16_t cols() const { return back_.width(); }
    uint16_t rows() const { return back_.height(); }
    // Bytes written by the last end_frame (for measurements).
    size_t last_frame_bytes() const { return last_bytes_; }

    // Waits up to `limit` for an event; nothing on a time-out; an error
    // (false) when waiting itself failed.
    std::optional<Event> wait(std::chrono::milliseconds limit, bool& failed) { return input_.wait(limit, failed); }

private:
    Terminal(uint16_t cols, uint16_t rows);
    Buffer back_, front_;
    bool full_ = true;
    size_t last_bytes_ = 0;
    Input input_;
};

}  // namespace pelunox::cli::term
