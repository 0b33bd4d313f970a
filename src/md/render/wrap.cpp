#include "md/render/wrap.hpp"

#include <algorithm>
#include <array>

#include "core/text/utf8.hpp"
#include "md/parse/scratch.hpp"
#include "md/render/spans.hpp"
#include "unicode/width.hpp"

namespace pelunox::md::render {

namespace {

unsigned wrap_char_width(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return 0;
    return unicode::char_width(c);
}

// A place in the text of the spans: before byte `offset` of span `span`.
struct Place {
    size_t span = 0;
    size_t offset = 0;
};

// Writes the text of the spans from `from` to `to`, each span's part as one
// run with its style.
void write_range(const std::vector<Span>& spans, Place from, Place to, std::string& out)
{
    for (size_t s = from.span; s <= to.span && s < spans.size(); ++s) {
        const std::string_view text = spans[s].text;
        const size_t a = s == from.span ? from.offset : 0;
        const size_t b = s == to.span ? to.offset : text.size();
        if (b > a)
            write_run(out, text.substr(a, b - a), spans[s]);
    }
}

// Byte length and cell width of the character at `i`; ASCII from a table.
struct Measured {
    size_t size;
    unsigned width;
    char32_t code;
};

// Printable ASCII takes one column; C0 controls and DEL none.
inline Measured measure(std::string_view text, size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return {1, lead >= 0x20 && lead != 0x7F ? 1u : 0u, lead};
    const Utf8Char ch = utf8_decode(text, i);
    return {ch.size, wrap_char_width(ch.code), ch.code};
}

}  // namespace

namespace {

// The wrapping proper: calls `line(from, to)` for every line, in order. A
// line ends at the last space that keeps it within `width` (or, without
// one, before the character that would overflow it) and loses its trailing
// spaces; a line feed always ends one.
template <typename Line>
void wrap_lines(const std::vector<Span>& spans, size_t width, Line&& line)
{
    Place start;        // where the current line begins
    Place kept_end;     // after its last character other than a space
    Place space_kept;   // kept_end as it was before its last space
    Place after_space;  // just after its last space
    bool has_space = false;
    size_t w = 0;        // its width
    size_t count = 0;    // its characters
    size_t w_after = 0;  // width and count of the characters after its last space
    size_t count_after = 0;
    bool any = false;
    for (size_t s = 0; s < spans.size(); ++s) {
        const std::string_view text = spans[s].text;
        size_t i = 0;
        while (i < text.size()) {
            any = true;
            // A run of printable ASCII other than the space that fits on the
            // line is taken whole: one column a byte, no break inside.
            if (w < width) {
                size_t j = i;
                const size_t stop = std::min(text.size(), i + (width - w));
                while (j<stop&& static_cast<unsigned char>(text[j])> 0x20 && static_cast<unsigned char>(text[j]) < 0x7F)
                    ++j;
                if (j > i) {
                    const size_t n = j - i;
                    w += n;
                    count += n;
                    w_after += n;
                    count_after += n;
                    i = j;
                    kept_end = {s, i};
                    continue;
                }
            }
            // A space that fits is taken as the steps below take it.
            if (text[i] == ' ' && w < width) {
                ++i;
                ++count;
                ++w;
                has_space = true;
                space_kept = kept_end;
                after_space = {s, i};
                w_after = count_after = 0;
                continue;
            }
            const Measured ch = measure(text, i);
            const Place at{s, i};
            i += ch.size;
            if (ch.code == '\n') {
                line(start, kept_end);
                start = kept_end = {s, i};
                has_space = false;
                w = count = w_after = count_after = 0;
                continue;
            }
            if (w + ch.width > width && count > 0) {
                if (has_space) {
                    line(start, space_kept);
                    // What followed the space holds no space: it all stays.
                    start = after_space;
                    kept_end = count_after > 0 ? at : start;
                    w = w_after;
                    count = count_after;
                    has_space = false;
                } else {
                    line(start, kept_end);
                    start = kept_end = at;
                    w = count = 0;
                }
                w_after = count_after = 0;
            }
            ++count;
            w += ch.width;
            if (ch.code == ' ') {
                has_space = true;
                space_kept = kept_end;
                after_space = {s, i};
                w_after = count_after = 0;
            } else {
                kept_end = {s, i};
                w_after += ch.width;
                ++count_after;
            }
        }
    }
    if (!any)
        return line(Place{}, Place{});
    line(start, kept_end);
}

}  // namespace

std::vector<std::string> wrap(const std::vector<Span>& spans, size_t width)
{
    std::vector<std::string> lines;
    wrap_lines(spans, width, [&](Place from, Place to) {
        std::string text;
        write_range(spans, from, to, text);
        lines.push_back(std::move(text));
    });
    return lines;
}

void wrap_into(const std::vector<Span>& spans, size_t width, std::string& out)
{
    wrap_lines(spans, width, [&](Place from, Place to) {
        write_range(spans, from, to, out);
        out += '\n';
    });
}

void append_repeated(std::string& out, std::string_view unit, size_t n)
{
    if (n == 0 || unit.empty())
        return;
    // Frames and rules repeat one line character: a line of it is cut.
    static constexpr std::string_view kLine = "─";
    static constexpr size_t kLineRun = 256;
    static const std::string line_run = [] {
        std::string run;
        for (size_t i = 0; i < kLineRun; ++i)
            run += kLine;
        return run;
    }();
    if (unit == kLine && n <= kLineRun) {
        out.append(line_run, 0, n * kLine.size());
        return;
    }
    const size_t start = out.size();
    out.reserve(start + unit.size() * n);
    out += unit;
    size_t have = 1;
    while (have < n) {
        const size_t take = std::min(have, n - have);
        out.append(out, start, take * unit.size());
        have += take;
    }
}

size_t marker_display_width(std::string_view text)
{
    size_t i = text.find('\x1b');
    if (i == std::string_view::npos)
        return unicode::str_width(text);
    // The text without its markers is gathered in a working buffer.
    const parse::Scratch<std::string> buffer;
    std::string& plain = *buffer;
    plain.assign(text.substr(0, i));
    while (i < text.size()) {
        if (text[i] != '\x1b') {
            const size_t next = std::min(text.find('\x1b', i), text.size());
            plain.append(text.substr(i, next - i));
            i = next;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == ']') {
            const size_t st = text.find("\x1b\\", i + 2);
            i = st == std::string_view::npos ? text.size() : st + 2;
            continue;
        }
        const size_t m = text.find('m', i);
        i = m == std::string_view::npos ? text.size() : m + 1;
    }
    return unicode::str_width(plain);
}

}  // namespace pelunox::md::render
