/*
 * Draws text, fills and frames into a grid of cells and turns finished grids into terminal bytes.
 * Drawing methods clip to the grid and keep one shared rule: a wide character occupies two cells,
 * the left one holding its bytes and the right one an empty symbol. The output functions rely on
 * that rule to skip right halves. diff_frames compares two grids and falls back to full_frame when
 * their sizes differ; both send cells through append_run, which carries the current style from run
 * to run, and place the cursor last.
 */
#include "cli/term/buffer.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::term {

// A `len` beyond the width is cut to it: splitting 10 columns off a width of 4 gives the whole
// rectangle and an empty rest. The two widths add up to the original.
std::pair<Rect, Rect> Rect::split_left(uint16_t len) const
{
    uint16_t a = std::min(len, w);
    return {Rect{x, y, a, h}, Rect{clamp16(uint64_t(x) + a), y, sat_sub(w, a), h}};
}

std::pair<Rect, Rect> Rect::split_top(uint16_t len) const
{
    uint16_t a = std::min(len, h);
    return {Rect{x, y, w, a}, Rect{x, clamp16(uint64_t(y) + a), w, sat_sub(h, a)}};
}

Rect Rect::intersect(const Rect& o) const
{
    uint16_t x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    uint16_t x1 = std::min(right(), o.right()), y1 = std::min(bottom(), o.bottom());
    // Rectangles that are apart or only touch give a size of 0, on which the fill loops do
    // nothing. Past this test the subtractions below cannot wrap.
    if (x1 <= x0 || y1 <= y0)
        return Rect{x0, y0, 0, 0};
    return Rect{x0, y0, static_cast<uint16_t>(x1 - x0), static_cast<uint16_t>(y1 - y0)};
}

Buffer::Buffer(uint16_t w, uint16_t h) : w_(w), h_(h), cells_(size_t(w) * h) {}

void Buffer::reset()
{
    for (auto& c : cells_)
        c = Cell{};
    cursor.reset();
}

// Before a cell is written: a wide character it is half of becomes blank.
void Buffer::unclaim(uint16_t x, uint16_t y)
{
    // Overwriting one half of a wide character would leave the other half without its partner, and
    // the row would no longer match the columns on screen.
    if (at(x, y).sym.empty() && x > 0)
        at(static_cast<uint16_t>(x - 1), y).sym = " ";
    if (x + 1 < w_ && at(static_cast<uint16_t>(x + 1), y).sym.empty())
        at(static_cast<uint16_t>(x + 1), y).sym = " ";
}

// Stores `sym` as it is, in one cell, without measuring it, so it has to be one column wide.
// Positions outside the grid are ignored.
void Buffer::set(uint16_t x, uint16_t y, std::string_view sym, const Style& style)
{
    if (!inside(x, y))
        return;
    unclaim(x, y);
    Cell& c = at(x, y);
    c.sym = std::string(sym);
    c.style = style;
}

uint16_t Buffer::put(uint16_t x, uint16_t y, std::string_view text, const Style& style, uint16_t max_w)
{
    if (y >= h_)
        return x;
    // Added in 64 bits because the default max_w of 65535 would overflow 16 bits for any x above
    // 0.
    uint64_t limit = std::min<uint64_t>(uint64_t(x) + max_w, w_);
    uint64_t col = x;
    size_t i = 0;
    while (i < text.size() && col < limit) {
        Utf8Char ch = utf8_decode(text, i);
        std::string_view sym = text.substr(i, ch.size);
        i += ch.size;
        unsigned cw = unicode::char_width(ch.code);
        if (cw == 0) {
            // Combining marks join the cell before; controls are dropped.
            if (ch.code >= 0x20 && !(ch.code >= 0x7f && ch.code < 0xa0) && col > x)
                at(static_cast<uint16_t>(col - 1), y).sym.append(sym);
            continue;
        }
        // Ends the text instead of skipping the character; otherwise a later narrow character
        // would slip into the last column, out of order.
        if (col + cw > limit)
            break;
        unclaim(static_cast<uint16_t>(col), y);
        // The second column may hold the left half of another wide character, whose right half
        // then has to become blank too.
        if (cw == 2)
            unclaim(static_cast<uint16_t>(col + 1), y);
        Cell& c = at(static_cast<uint16_t>(col), y);
        c.sym = std::string(sym);
        c.style = style;
        if (cw == 2) {
            Cell& half = at(static_cast<uint16_t>(col + 1), y);
            half.sym.clear();
            half.style = style;
        }
        col += cw;
    }
    return static_cast<uint16_t>(col);
}

void Buffer::fill(const Rect& r, const Style& style)
{
    // Clipping first keeps the unchecked at() below within the grid.
    Rect a = r.intersect(area());
    for (uint16_t yy = a.y; yy < a.bottom(); ++yy)
        for (uint16_t xx = a.x; xx < a.right(); ++xx) {
            Cell& c = at(xx, yy);
            c.sym = " ";
            c.style = style;
        }
}

void Buffer::fill_bg(const Rect& r, Rgb bg)
{
    Rect a = r.intersect(area());
    for (uint16_t yy = a.y; yy < a.bottom(); ++yy)
        for (uint16_t xx = a.x; xx < a.right(); ++xx)
            at(xx, yy).style.bg = bg;
}

void Buffer::frame(const Rect& r, const Style& border)
{
    if (r.w < 2 || r.h < 2)
        return;
    // The last column and row lie inside the rectangle: x = 2 and w = 5 give right() = 7 and x1 =
    // 6, so the horizontal sides run over 3 to 5 and leave the corners free.
    uint16_t x1 = static_cast<uint16_t>(r.right() - 1), y1 = static_cast<uint16_t>(r.bottom() - 1);
    for (uint16_t xx = r.x + 1; xx < x1; ++xx) {
        set(xx, r.y, "─", border);
        set(xx, y1, "─", border);
    }
    for (uint16_t yy = r.y + 1; yy < y1; ++yy) {
        set(r.x, yy, "│", border);
        set(x1, yy, "│", border);
    }
    set(r.x, r.y, "┌", border);
    set(x1, r.y, "┐", border);
    set(r.x, y1, "└", border);
    set(x1, y1, "┘", border);
}

std::string Buffer::row_text(uint16_t y) const
{
    std::string out;
    for (uint16_t x = 0; x < w_; ++x)
        out += at(x, y).sym;
    return out;
}

namespace {

void append_sgr(std::string& out, const Style& s)
{
    // Starting with 0 clears the earlier attributes, so each sequence stands for the whole style
    // whatever came before. Bold with foreground 1, 2, 3 gives ESC "[0;1;38;2;1;2;3m".
    out += "\x1b[0";
    if (s.bold)
        out += ";1";
    if (s.dim)
        out += ";2";
    if (s.fg)
        out += fmt::format(";38;2;{};{};{}", s.fg->r, s.fg->g, s.fg->b);
    if (s.bg)
        out += fmt::format(";48;2;{};{};{}", s.bg->r, s.bg->g, s.bg->b);
    out += 'm';
}

// Writes the cells [x0, x1) of row y, tracking the current style.
void append_run(std::string& out, const Buffer& b, uint16_t y, uint16_t x0, uint16_t x1,
                std::optional<Style>& current)
{
    // Terminal positions count from 1 and name the row first, so cell (0, 0) is "1;1".
    out += fmt::format("\x1b[{};{}H", y + 1, x0 + 1);
    for (uint16_t x = x0; x < x1; ++x) {
        const Cell& c = b.at(x, y);
        if (c.sym.empty())
            continue;  // the second half of a wide character: written with it
        // An empty `current` means that the terminal's style is not known yet, so the first cell
        // written sends its style in full.
        if (!current || !(*current == c.style)) {
            append_sgr(out, c.style);
            current = c.style;
        }
        out += c.sym;
    }
}

void append_cursor(std::string& out, const Buffer& next)
{
    if (next.cursor)
        out += fmt::format("\x1b[{};{}H\x1b[?25h", next.cursor->second + 1, next.cursor->first + 1);
    else
        out += "\x1b[?25l";
}

}  // namespace

std::string full_frame(const Buffer& next)
{
    // Attributes are reset before the clear because many terminals fill the cleared screen with
    // the current background.
    std::string out = "\x1b[?25l\x1b[0m\x1b[2J";
    std::optional<Style> current;
    for (uint16_t y = 0; y < next.height(); ++y)
        append_run(out, next, y, 0, next.width(), current);
    out += "\x1b[0m";
    append_cursor(out, next);
    return out;
}

std::string diff_frames(const Buffer& prev, const Buffer& next)
{
    if (prev.width() != next.width() || prev.height() != next.height())
        return full_frame(next);
    std::string out = "\x1b[?25l";
    std::optional<Style> current;
    for (uint16_t y = 0; y < next.height(); ++y) {
        uint16_t x = 0;
        while (x < next.width()) {
            // Example with 10 columns and changes at 2 and 5: the gap of two equal cells is
            // shorter than 4, so the scan goes on, stops after the equal cells 6 to 9 and steps
            // back by 4, which gives the single run 2 to 5. Bridging a short gap avoids another
            // cursor move.
            if (prev.at(x, y) == next.at(x, y)) {
                ++x;
                continue;
            }
            // A run of changes; small gaps of equal cells are written too.
            uint16_t start = x;
            if (next.at(start, y).sym.empty() && start > 0)
                --start;  // begin at the wide character's first half
            uint16_t end = x;
            uint16_t same = 0;
            while (end < next.width() && same < 4) {
                if (prev.at(end, y) == next.at(end, y))
                    ++same;
                else
                    same = 0;
                ++end;
            }
            end = static_cast<uint16_t>(end - same);
            // The run ended on the left half of a wide character, which is printed whole, so the
            // scan resumes after its right half.
            if (end < next.width() && next.at(end, y).sym.empty())
                ++end;
            append_run(out, next, y, start, end, current);
            x = end;
        }
    }
    out += "\x1b[0m";
    append_cursor(out, next);
    return out;
}

}  // namespace pelunox::cli::term
