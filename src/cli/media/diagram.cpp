/*
 * Tells whether streamed text is a diagram fence that has not closed yet, and draws a closed
 * diagram's source as a framed box. The box is measured in display columns, not bytes, so its
 * right border can line up under wide characters. write_chunk is where the renderer's output
 * enters: a diagram chunk goes through diagram_text, other text through the marker rule.
 */
#include "cli/media/diagram.hpp"

#include <algorithm>
#include <vector>

#include "cli/cmd/markers.hpp"
#include "cli/live/text.hpp"
#include "cli/style/style.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::media {

namespace {

bool opens_fence(std::string_view line)
{
    return line.starts_with("```") || line.starts_with("~~~");
}

std::string repeat(std::string_view piece, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

}  // namespace

bool is_open_diagram_fence(std::string_view text)
{
    auto lines = live::split_lines(text);
    if (lines.empty())
        return false;
    std::string_view first = unicode_trim(lines[0]);
    if (!opens_fence(first))
        return false;
    // Skips the whole run of fence marks, so four backticks open a fence as well as three. A bare
    // run leaves an empty info string, which names no diagram.
    size_t run = first.find_first_not_of("`~");
    std::string_view info = unicode_trim(run == std::string_view::npos ? std::string_view() : first.substr(run));
    if (ascii_lower(info) != kDiagramLanguage)
        return false;
    for (size_t i = 1; i < lines.size(); ++i)
        if (opens_fence(unicode_trim_start(lines[i])))
            return false;
    return true;
}

std::string diagram_box(std::string_view source, std::string_view muted, std::string_view reset)
{
    auto lines = live::split_lines(source);
    size_t u = 7;
    for (auto line : lines)
        u = std::max(u, unicode::str_width(line));
    // Caps the inner width at 78 columns. With u = 10 the title row is 11 columns, 2 dashes and a
    // corner, 14 in all, matching a body row of 10 plus 4.
    u = std::min<size_t>(u, 78);
    const std::string_view dash = "\xE2\x94\x80";
    std::string out;
    out.append(muted).append("\xE2\x95\xAD\xE2\x94\x80 diagram ").append(repeat(dash, u > 8 ? u - 8 : 0));
    out.append("\xE2\x95\xAE").append(reset).append("\n");
    for (auto line : lines) {
        size_t w = unicode::str_width(line);
        out.append(muted).append("\xE2\x94\x82").append(reset).append(" ").append(line);
        // A line wider than the cap is not cut; it gets no padding and pushes its border out. The
        // test also keeps the unsigned subtraction from wrapping.
        out.append(w < u ? u - w : 0, ' ');
        out.append(" ").append(muted).append("\xE2\x94\x82").append(reset).append("\n");
    }
    out.append(muted).append("\xE2\x95\xB0").append(repeat(dash, u + 2)).append("\xE2\x95\xAF").append(reset).append("\n");
    return out;
}

std::string diagram_text(std::string_view source)
{
    return diagram_box(source, style::muted(), style::reset());
}

void write_chunk(live::Writer& out, const md::stream::Chunk& chunk)
{
    // Rendered answer text passes the marker rule (a box row begins with
    // its frame, never like a marker).
    if (chunk.kind == md::stream::Chunk::Kind::Diagram)
        out.write(diagram_text(chunk.text));
    else
        out.write(cmd::defuse_rendered(chunk.text));
}

}  // namespace pelunox::cli::media
