/*
 * Measures and cuts text for a terminal tail that is drawn, wiped and drawn again. clamp_tail()
 * keeps the last lines, screen_rows() counts the rows they fill, and erase_seq() turns that count
 * into the way back to the first row. No function keeps state, and returned views point into the
 * caller's text.
 */
#include "cli/live/text.hpp"

#include <vector>

#include "core/text/utf8.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::live {

namespace {

// Never returns an empty list: "" gives one empty line and "a\n" gives two, because the cursor
// then stands on a second row.
std::vector<std::string_view> split_line_feeds(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find('\n', start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t at = text.find('\n', start);
        std::string_view line = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        // A carriage return on a last line without a line feed is kept.
        if (at != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (at == std::string_view::npos)
            break;
        start = at + 1;
    }
    return out;
}

std::pair<std::string, std::size_t> clamp_tail(std::string_view text, std::size_t rows)
{
    auto lines = split_line_feeds(text);
    size_t first = 0;
    if (rows != 0 && lines.size() > rows)
        first = lines.size() - rows;
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first)
            out += '\n';
        out.append(lines[i]);
    }
    return {out, lines.size() - first};
}

std::string clip_to(std::string_view text, std::size_t width)
{
    if (width == 0 || unicode::str_width(text) <= width)
        return std::string(text);
    std::string out;
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        auto ch = utf8_decode(text, at);
        size_t w = unicode::char_width(ch.code);
        // One column is held back for the ellipsis: "abcdef" at width 5 becomes "abcd…". Width is
        // at least 1 here, so the subtraction cannot wrap.
        if (used + w > width - 1)
            break;
        used += w;
        out.append(text.substr(at, ch.size));
        at += ch.size;
    }
    return out + "\xE2\x80\xA6";
}

std::string erase_seq(std::size_t lines)
{
    if (lines == 0)
        return {};
    std::string out = "\r";
    // The cursor stands on the last row, so three rows need two steps up. For one row the move is
    // left out, since terminals take a count of 0 as 1.
    if (lines >= 2)
        out += "\x1b[" + std::to_string(lines - 1) + "A";
    return out + "\x1b[0J";
}

std::size_t visible_width(std::string_view line)
{
    size_t width = 0;
    for (size_t at = 0; at < line.size();) {
        if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
            at += 2;
            while (at < line.size() && !(line[at] >= 0x40 && line[at] <= 0x7e))
                ++at;
            ++at;
            continue;
        }
        if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == ']') {
            // OSC: up to BEL or ESC "\".
            at += 2;
            while (at < line.size() && line[at] != '\x07' && !(line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '\\'))
                ++at;
            at += (at < line.size() && line[at] == '\x07') ? 1 : 2;
            continue;
        }
        auto ch = utf8_decode(line, at);
        width += unicode::char_width(ch.code);
        at += ch.size;
    }
    return width;
}

std::size_t screen_rows(std::string_view text, std::size_t cols)
{
    size_t rows = 0;
    for (auto line : split_line_feeds(text)) {
        size_t w = visible_width(line);
        // Rounds up: at 80 columns a width of 80 takes one row and 81 takes two.
        rows += (cols == 0 || w <= cols) ? 1 : (w + cols - 1) / cols;
    }
    return rows;
}

}  // namespace pelunox::cli::live
