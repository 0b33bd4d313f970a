/*
 * Builds the screen as one string of escape sequences, which the caller writes out. draw lays out
 * the whole frame and stores the size and input row in the Screen; draw_input_line later repaints
 * only that row, so it needs a draw before it. Rows and columns are counted from zero here, and
 * move_to converts them.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "cli/screen/screen.hpp"
#include "cli/term/terminal.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "md/render/wrap.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::screen {

namespace {

constexpr std::string_view kFooter =
    "⏎ send · Alt+M mode · ←→ Home/End edit · Alt+↑/↓ history · ↑/↓ scroll · ^C stop · /exit quit";

// Gives no value when the variable is unset, is not well-formed UTF-8, does not parse as a number
// or exceeds max, so callers fall back in the same way for each.
std::optional<uint64_t> env_number(const char* name, uint64_t max)
{
    const char* v = std::getenv(name);
    if (!v || !utf8_well_formed(v))
        return std::nullopt;
    auto n = parse_number(unicode_trim(v));
    if (!n || *n > max)
        return std::nullopt;
    return n;
}

// NO_COLOR set to an empty string counts as unset.
bool no_color()
{
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

// Without color each style turns into a plain reset, so callers need no separate path.
std::string sgr(const char* params) { return no_color() ? "\x1b[m" : std::string("\x1b[") + params + "m"; }

// Terminals count from 1, so move_to(0, 0) gives "\x1b[1;1H".
std::string move_to(size_t row, size_t col) { return fmt::format("\x1b[{};{}H", row + 1, col + 1); }

std::string input_cursor(const Screen& s)
{
    std::string shown = shown_input(s);
    size_t caret = s.cursor;
    // A bullet takes three bytes, so the cursor is carried over by character count: in "ab" with
    // the cursor at 1, the caret is at byte 3 of "••".
    if (shown.size() != s.input.size())
        caret = utf8_prefix_bytes(shown, utf8_char_count(std::string_view(s.input).substr(0, s.cursor)));
    // The 2 is the width of the "> " prompt; the rest is measured in display cells, since wide
    // characters take two.
    size_t col = std::min<size_t>(s.cols, 2 + unicode::str_width(std::string_view(shown).substr(0, caret)));
    return move_to(static_cast<uint16_t>(s.input_row), static_cast<uint16_t>(col));
}

}  // namespace

// COLUMNS and LINES win over the terminal's own size when they are at least 20 and 8, each on its
// own. With COLUMNS=100 alone and a real height of 50, the result is 100 by 50. With neither
// usable, the real size counts only if both its parts are large enough, else 80 by 24.
std::pair<size_t, uint16_t> term_size()
{
    auto cols = env_number("COLUMNS", UINT64_MAX);
    auto lines = env_number("LINES", 65535);
    bool c_ok = cols && *cols >= 20;
    bool l_ok = lines && *lines >= 8;
    if (c_ok && l_ok)
        return {*cols, static_cast<uint16_t>(*lines)};
    auto real = term::query_size();
    if (c_ok)
        return {*cols, real && real->second >= 8 ? real->second : uint16_t(24)};
    if (l_ok)
        return {real && real->first >= 20 ? real->first : 80, static_cast<uint16_t>(*lines)};
    if (real && real->first >= 20 && real->second >= 8)
        return {real->first, real->second};
    return {80, 24};
}

// During the ConnectKey step the input shows as one bullet per character, so the key stays off the
// screen.
std::string shown_input(const Screen& s)
{
    if (!std::holds_alternative<steps::ConnectKey>(s.flow))
        return s.input;
    std::string out;
    for (size_t i = 0, n = utf8_char_count(s.input); i < n; ++i)
        out += "•";
    return out;
}

std::string draw(Screen& s)
{
    auto [cols, rows] = term_size();
    s.cols = cols;
    s.rows = rows;
    size_t w = s.entry_width();
    std::string out = sgr("39") + move_to(0, 0) + "\x1b[J";
    std::string header = fmt::format("PeluNox  {} [{}] {}  in:{}  out:{}  ${:.3f}   {} · /help for commands",
                                     s.busy ? "◉" : "○", s.mode, s.model, s.tokens_in, s.tokens_out, s.cost, s.status);
    out += move_to(0, 0) + sgr("38;5;7") + clip_display(header, w) + sgr("39") + "\x1b[K";
    std::vector<std::string> lines;
    for (const auto& e : s.entries) {
        if (e.kind == "you")
            lines.emplace_back("─ you ─");
        else if (e.kind == "ai")
            lines.emplace_back("─ ai ─");
        for (size_t i = 0; i < e.lines.size(); ++i) {
            std::string line = i == 0 && s.show_timestamps && e.at ? "[" + hms(*e.at) + "] " + e.lines[i] : e.lines[i];
            // Notices wrap at the screen's width, so none is cut off.
            if (e.kind == "system" && !line.empty() && unicode::str_width(line) > w) {
                for (auto& piece : md::render::wrap({md::render::Span{std::move(line), "", ""}}, w))
                    lines.push_back(std::move(piece));
                continue;
            }
            lines.push_back(std::move(line));
        }
        if (e.kind == "ai" && !e.done)
            lines.emplace_back("  ▌");
        lines.emplace_back();
    }
    // Drops the blank separator after the last entry, so the newest text sits directly above the
    // input row.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    size_t h = rows > 3 ? rows - 3 : 0;
    size_t n = lines.size();
    // With 100 lines, 21 rows and a scroll of 10, end is 90 and start is 69. Taking the smaller of
    // scroll and n keeps end from going below zero.
    size_t end = n - static_cast<size_t>(std::min<uint64_t>(s.scroll, n));
    size_t start = end - std::min(end, h);
    for (size_t i = start, row = 1; i < end; ++i, ++row) {
        out += move_to(row, 0);
        std::string clipped = clip_display(lines[i], w);
        if (lines[i].starts_with("─ you ─"))
            out += sgr("38;5;10") + clipped + sgr("39");
        else if (lines[i].starts_with("─ ai ─"))
            out += sgr("38;5;14") + clipped + sgr("39");
        else
            out += clipped;
        // Clears what an earlier, longer line left on this row.
        out += "\x1b[K";
    }
    // On 24 rows the input is at row 22 and the footer at 23, leaving 1 to 21 for the transcript.
    s.input_row = rows >= 2 ? rows - 2 : 0;
    out += move_to(s.input_row, 0) + "> " + shown_input(s) + "\x1b[K";
    out += move_to(rows >= 1 ? rows - 1 : 0, 0) + sgr("38;5;7") + clip_display(kFooter, w) + sgr("39") + "\x1b[K";
    // Comes last because all the output above moves the cursor.
    out += input_cursor(s);
    return out;
}

std::string draw_input_line(const Screen& s)
{
    return move_to(s.input_row, 0) + "> " + shown_input(s) + "\x1b[K" + input_cursor(s);
}

}  // namespace pelunox::cli::screen
