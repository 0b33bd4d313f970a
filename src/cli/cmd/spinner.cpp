/*
 * Animates a waiting line on standard error from a background thread. start launches the thread on
 * a console and otherwise leaves the object without one; stop sets the flag under the mutex, wakes
 * the thread and joins it. Flag, mutex and condition variable sit in a block that both sides own,
 * so a Spinner can be moved while its thread runs.
 */
#include "cli/cmd/spinner.hpp"

#include <chrono>
#include <string>

#include "cli/live/text.hpp"
#include "cli/live/writer.hpp"
#include "cli/style/style.hpp"

namespace pelunox::cli::cmd {

namespace {

constexpr std::string_view kFrames[] = {"\xE2\xA0\x8B", "\xE2\xA0\x99", "\xE2\xA0\xB9", "\xE2\xA0\xB8",
                                        "\xE2\xA0\xBC", "\xE2\xA0\xB4", "\xE2\xA0\xA6", "\xE2\xA0\xA7",
                                        "\xE2\xA0\x87", "\xE2\xA0\x8F"};

}  // namespace

std::string_view Spinner::frame(std::size_t counter) { return kFrames[counter % 10]; }

std::string Spinner::frame_line(std::size_t counter, std::string_view label, std::size_t cols)
{
    // The frame and two spaces take three columns, so 80 columns leave 77 for the label.
    std::string clipped = live::clip_to(label, cols < 3 ? 0 : cols - 3);
    return "\r" + std::string(frame(counter)) + " " + style::muted() + " " + clipped + style::reset() + "\x1b[K";
}

Spinner Spinner::start(std::string_view label)
{
    Spinner s;
    s.shared_ = std::make_shared<Shared>();
    if (!style::err_is_tty())
        return s;
    // The label is captured as a view, so its characters must outlive the thread, as those of a
    // string literal do.
    s.thread_ = std::thread([shared = s.shared_, label] {
        std::unique_lock lock(shared->mu);
        if (shared->stop)
            return;
        for (std::size_t counter = 0;; ++counter) {
            lock.unlock();
            live::to_stderr(frame_line(counter, label, style::term_cols()));
            lock.lock();
            // The predicate is tested before waiting, so a stop requested during drawing is not
            // missed.
            if (shared->cv.wait_for(lock, std::chrono::milliseconds(80), [&] { return shared->stop; }))
                break;
        }
        lock.unlock();
        live::to_stderr("\r\x1b[K");
    });
    return s;
}

Spinner::Spinner(Spinner&& o) noexcept : shared_(std::move(o.shared_)), thread_(std::move(o.thread_)) {}

Spinner& Spinner::operator=(Spinner&& o) noexcept
{
    if (this != &o) {
        // Assigning over a joinable std::thread would terminate the program, so the old one is
        // joined first.
        stop();
        shared_ = std::move(o.shared_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

Spinner::~Spinner() { stop(); }

void Spinner::stop()
{
    if (shared_) {
        std::lock_guard lock(shared_->mu);
        shared_->stop = true;
    }
    if (shared_)
        shared_->cv.notify_all();
    if (thread_.joinable())
        thread_.join();
}

}  // namespace pelunox::cli::cmd
