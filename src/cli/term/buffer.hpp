#pragma once
// The in-memory screen of the widget interface: a grid of cells, each one
// character (or the right half of a wide one) with a 24-bit foreground and
// background and the bold and dim modifiers; rectangles with saturating
// arithmetic; texts, fills and titled single-line frames drawn into it; and
// where the cursor goes (or that it is hidden).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::cli::term {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Style {
    std::optional<Rgb> fg;
    std::optional<Rgb> bg;
    bool bold = false;
    bool dim = false;
    bool operator==(const Style&) const = default;

    Style with_bg(Rgb c) const { Style s = *this; s.bg = c; return s; }
    Style bolded() const { Style s = *this; s.bold = true; return s; }
    Style dimmed() const { Style s = *this; s.dim = true; return s; }
    static Style fg_of(Rgb c) { Style s; s.fg = c; return s; }
};

struct Cell {
    std::string sym = " ";  // empty: the right half of a wide character
    Style style;
    bool operator==(const Cell&) const = default;
};

// Subtraction that stops at 0.
constexpr uint16_t sat_sub(uint64_t a, uint64_t b) { return a > b ? static_cast<uint16_t>(std::min<uint64_t>(a - b, 65535)) : 0; }
constexpr uint16_t clamp16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 65535)); }

struct Rect {
    uint16_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
    uint16_t right() const { return clamp16(uint64_t(x) + w); }
    uint16_t bottom() const { return clamp16(uint64_t(y) + h); }
    Rect inner() const { return Rect{clamp16(x + 1u), clamp16(y + 1u), sat_sub(w, 2), sat_sub(h, 2)}; }
    // Split off `len` columns (rows) from the left (top); the rest follows.
    std::pair<Rect, Rect> split_left(uint16_t len) const;
    std::pair<Rect, Rect> split_top(uint16_t len) const;
    Rect intersect(const Rect& o) const;
};

class Buffer {
public:
    Buffer() = default;
    Buffer(uint16_t w, uint16_t h);

    uint16_t width() const { return w_; }
    uint16_t height() const { return h_; }
    Rect area() const { return Rect{0, 0, w_, h_}; }
    const Cell& at(uint16_t x, uint16_t y) const { return cells_[size_t(y) * w_ + x]; }
    Cell& at(uint16_t x, uint16_t y) { return cells_[size_t(y) * w_ + x]; }
    bool inside(uint16_t x, uint16_t y) const { return x < w_ && y < h_; }

    void reset();
    // Writes the text from (x, y) rightwards, stopping before column
    // x + max_w and at the buffer's edge; a wide character that does not fit
    // whole is left out. Control characters are skipped. Returns the column
    // after the last written cell.
    uint16_t put(uint16_t x, uint16_t y, std::string_view text, const Style& style, uint16_t max_w = 65535);
    void set(uint16_t x, uint16_t y, std::string_view sym, const Style& style);
    // Every cell of the rectangle to a blank with this style.
    void fill(const Rect& r, const Style& style);
    // Changes only the background of the rectangle's cells.
    void fill_bg(const Rect& r, Rgb bg);
    // Single-line borders on all four sides.
    void frame(const Rect& r, const Style& border);

    // The row's characters as one text (wide characters once), for tests.
    std::string row_text(uint16_t y) const;

    std::optional<std::pair<uint16_t, uint16_t>> cursor;

private:
    void unclaim(uint16_t x, uint16_t y);
    uint16_t w_ = 0, h_ = 0;
    std::vector<Cell> cells_;
};

// The bytes that turn a screen showing `prev` into `next`: only changed
// cells are written (a changed row's run of changes, with one cursor move
// per run), then the cursor is placed or hidden. A `prev` of another size
// means a full repaint.
std::string diff_frames(const Buffer& prev, const Buffer& next);
// The bytes of a full repaint (clear, then every row).
std::string full_frame(const Buffer& next);

}  // namespace pelunox::cli::term
