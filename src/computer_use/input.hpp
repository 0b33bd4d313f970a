#pragma once
// Desktop input through the X test extension: pointer moves, clicks, drags,
// the wheel, typed text and key chords. Every operation opens its own
// connection (the injector), works in root-window coordinates (the whole
// screen, every monitor) and closes it again; keys still held are released
// and keycodes borrowed for typing are given back. The long operations read
// the stop flag between steps. All of them block: run them on worker
// threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::computer_use::input {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;
// What ends a long operation at its next step: any of its flags set (the
// turn's interrupt, the job's own time limit).
struct Stop {
    std::vector<StopFlag> flags;
    bool requested() const
    {
        for (const auto& f : flags)
            if (f && f->load())
                return true;
        return false;
    }
};
template <typename T>
using Outcome = Result<T>;

inline constexpr std::string_view kInterrupted = "Agent interrupted.";

Outcome<void> mouse_move(int32_t x, int32_t y);
// Button "right"/"secondary", "middle", anything else left; count 1..3.
Outcome<void> click(int32_t x, int32_t y, std::string_view button, uint32_t count);
// 14 steps of 18 ms with the left button held.
Outcome<void> drag(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y, const Stop& stop);
// dy notches down (negative: up), then dx right (negative: left), each
// limited to 30; at `at` when given, else where the pointer is.
Outcome<void> scroll(std::optional<Point> at, int32_t dx, int32_t dy);
// In chunks of 48 characters; characters without a key of their own are
// typed through a spare keycode mapped to them for the operation.
Outcome<void> type_text(std::string_view text, const Stop& stop);
// Tokens split at white space and commas, each a chord ("ctrl+shift+t");
// the tokens struck, in order.
Outcome<std::vector<std::string>> key_sequence(std::string_view keys, const Stop& stop);

Outcome<Size> screen_size();
Outcome<Point> cursor_position();

// "input failed: {}".
std::string e(std::string_view what);

}  // namespace pelunox::computer_use::input
