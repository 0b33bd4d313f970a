#pragma once
// The progress spinner: a Braille frame and a muted label redrawn every
// 80 ms on standard error by a thread of its own, while the answer is
// awaited. Inert when standard error is no console. stop() wipes its line
// and joins the thread; it returns at once when asked (no frame wait).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace pelunox::cli::cmd {

class Spinner {
public:
    static Spinner start(std::string_view label);

    Spinner(Spinner&&) noexcept;
    Spinner& operator=(Spinner&&) noexcept;
    ~Spinner();

    // Ends the animation; the line is wiped when the thread drew.
    void stop();
    bool running() const { return thread_.joinable(); }

    // The frame of a counter (ten frames, repeating).
    static std::string_view frame(std::size_t counter);
    // One drawn frame for a terminal width (label clipped to width - 3).
    static std::string frame_line(std::size_t counter, std::string_view label, std::size_t cols);

private:
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
    };
    Spinner() = default;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The label of the spinners of this front end.
inline constexpr std::string_view kThinking = "thinking\xE2\x80\xA6";

}  // namespace pelunox::cli::cmd
