#include "md/render/wrap.hpp"

#include <array>

#include "core/text/utf8.hpp"
#include "md/render/spans.hpp"
#include "unicode/width.hpp"

namespace pelunox::md::render {

namespace {

struct WrapChar {
    size_t span;
    size_t offset;  // in the span's text
    size_t size;
    unsigned width;
    bool space;
};

using WrapLine = std::vector<WrapChar>;

unsigned wrap_char_width(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return 0;
    return unicode::char_width(c);
}

// The first `count` characters of a line, without trailing spaces. The
// characters of one span within a line are one run of its text.
std::string line_text(const std::vector<Span>& spans, const WrapChar* line, size_t count)
{
    size_t end = count;
    while (end > 0 && line[end - 1].space)
        --end;
    std::string out;
    size_t i = 0;
    while (i < end) {
        const size_t span = line[i].span;
        const size_t first = i;
        while (i < end && line[i].span == span)
            ++i;
        const size_t from = line[first].offset;
        const size_t to = line[i - 1].offset + line[i - 1].size;
        write_run(out, std::string_view(spans[span].text).substr(from, to - from), spans[span]);
    }
    return out;
}

// Byte length and cell width of the character at `i`; ASCII from a table.
struct Measured {
    size_t size;
    unsigned width;
    char32_t code;
};

Measured measure(const std::string& text, size_t i)
{
    static const auto ascii_widths = [] {
        std::array<unsigned char, 128> t{};
        for (char32_t c = 0; c < 128; ++c)
            t[c] = static_cast<unsigned char>(wrap_char_width(c));
        return t;
    }();
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return {1, ascii_widths[lead], lead};
    const Utf8Char ch = utf8_decode(text, i);
    return {ch.size, wrap_char_width(ch.code), ch.code};
}

}  // namespace

std::vector<std::string> wrap(const std::vector<Span>& spans, size_t width)
{
    std::vector<std::string> lines;
    WrapLine cur;
    size_t w = 0;
    size_t last_space = SIZE_MAX;
    bool any = false;
    auto emit = [&](size_t count) { lines.push_back(line_text(spans, cur.data(), count)); };
    for (size_t s = 0; s < spans.size(); ++s) {
        const std::string& text = spans[s].text;
        size_t i = 0;
        while (i < text.size()) {
            any = true;
            const Measured ch = measure(text, i);
            const WrapChar c{s, i, ch.size, ch.width, ch.code == ' '};
            i += ch.size;
            if (ch.code == '\n') {
                emit(cur.size());
                cur.clear();
                w = 0;
                last_space = SIZE_MAX;
                continue;
            }
            if (w + c.width > width && !cur.empty()) {
                if (last_space != SIZE_MAX) {
                    emit(last_space);
                    cur.erase(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(last_space) + 1);
                    w = 0;
                    last_space = SIZE_MAX;
                    for (size_t k = 0; k < cur.size(); ++k) {
                        w += cur[k].width;
                        if (cur[k].space)
                            last_space = k;
                    }
                } else {
                    emit(cur.size());
                    cur.clear();
                    w = 0;
                }
            }
            cur.push_back(c);
            w += c.width;
            if (c.space)
                last_space = cur.size() - 1;
        }
    }
    if (!any)
        return {std::string()};
    emit(cur.size());
    return lines;
}

size_t marker_display_width(std::string_view text)
{
    std::string plain;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\x1b') {
            plain += text[i++];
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
