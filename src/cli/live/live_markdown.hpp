#pragma once
// The live Markdown region: an answer shown while it streams. Settled blocks
// are rendered once and printed for good; the unfinished tail is rendered
// again after every piece and redrawn in place below them. The tail is
// measured in terminal rows at the real width (a line wider than the
// terminal counts for every row it wraps into, again after the terminal
// reflowed it to a new width), so erasing it never leaves remnants, and it
// never grows taller than the screen allows.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/live/writer.hpp"
#include "md/render/style.hpp"
#include "md/stream/stream_renderer.hpp"

namespace pelunox::cli::live {

class LiveMarkdown {
public:
    static constexpr std::chrono::milliseconds kRepaintInterval{33};

    // `rows` 0: at most 40 rows of tail. An interval of 0 redraws the tail
    // on every push.
    LiveMarkdown(md::render::Style style, std::size_t width, std::size_t rows,
                 std::chrono::milliseconds repaint_interval = kRepaintInterval);

    // Adds streamed text and updates the screen.
    void push(Writer& out, std::string_view text);
    // Prints everything still pending as settled output; no tail is left.
    void flush(Writer& out);
    // Wipes the tail so that other output may be printed; resume draws it again.
    void suspend(Writer& out);
    void resume(Writer& out);

    std::size_t painted() const { return painted_; }
    std::size_t max_rows() const { return max_rows_; }
    std::size_t width() const { return width_; }

private:
    void measure(Writer& out);
    void paint(Writer& out);
    void erase(Writer& out);

    md::stream::StreamRenderer renderer_;
    std::size_t width_;
    std::size_t max_rows_;
    std::size_t painted_ = 0;
    // The tail as drawn, and the terminal width it was drawn at.
    std::string shown_;
    std::size_t painted_cols_ = 0;
    md::render::Style style_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_paint_{};
};

}  // namespace pelunox::cli::live
