#include "cli/app/view.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/app/app.hpp"
#include "core/text/utf8.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::app {

namespace view {

const std::vector<std::string>& logo()
{
    // "PELUNOX" in block letters, each stroke row four lines high.
    static const std::vector<std::string> kLogo = [] {
        static const char* const kGlyphRows[7] = {
            "####  ##### #     #   # #   #  ###  #   #",
            "#   # #     #     #   # ##  # #   #  # # ",
            "#   # #     #     #   # # # # #   #   #  ",
            "####  ####  #     #   # #  ## #   #   #  ",
            "#     #     #     #   # #   # #   #  # # ",
            "#     #     #     #   # #   # #   # #   #",
            "#     ##### #####  ###  #   #  ###  #   #",
        };
        std::vector<std::string> out;
        for (int r = 0; r < 28; ++r)
            out.emplace_back(kGlyphRows[r / 4]);
        return out;
    }();
    return kLogo;
}

std::vector<std::string> fit_logo(const std::vector<std::string>& lines, size_t max_w, size_t max_h)
{
    size_t w = 1;
    for (const auto& l : lines)
        w = std::max(w, unicode::str_width(l));
    size_t h = std::max<size_t>(lines.size(), 1);
    max_w = std::max<size_t>(max_w, 1);
    max_h = std::max<size_t>(max_h, 1);
    size_t fx = (w + max_w - 1) / max_w, fy = (h + max_h - 1) / max_h;
    if (fx <= 1 && fy <= 1)
        return lines;
    fx = std::max<size_t>(fx, 1);
    fy = std::max<size_t>(fy, 1);
    size_t out_h = (h + fy - 1) / fy, out_w = (w + fx - 1) / fx;
    // Characters of each line, by position.
    std::vector<std::vector<bool>> hash(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t at = 0;
        while (at < lines[i].size()) {
            Utf8Char ch = utf8_decode(lines[i], at);
            hash[i].push_back(ch.code == U'#');
            at += ch.size;
        }
    }
    std::vector<std::string> out;
    for (size_t r = 0; r < out_h; ++r) {
        std::string line;
        for (size_t c = 0; c < out_w; ++c) {
            bool filled = false;
            for (size_t y = r * fy; y < std::min(r * fy + fy, lines.size()) && !filled; ++y)
                for (size_t x = c * fx; x < std::min(c * fx + fx, hash[y].size()) && !filled; ++x)
                    filled = hash[y][x];
            line += filled ? '#' : ' ';
        }
        out.push_back(std::move(line));
    }
    return out;
}

void draw_logo_line(term::Buffer& buf, uint16_t x, uint16_t y, std::string_view line, const term::Style& style)
{
    uint64_t col = x;
    size_t at = 0;
    while (at < line.size()) {
        Utf8Char ch = utf8_decode(line, at);
        if (ch.code == U'#' && col < 65536)
            buf.set(static_cast<uint16_t>(col), y, "#", style);
        ++col;
        at += ch.size;
    }
}

}  // namespace view

namespace input {

std::vector<std::string> wrap_phys(std::string_view line, size_t w)
{
    size_t wp = w == 0 ? 1 : w;
    if (line.empty())
        return {std::string()};
    std::vector<std::string> rows;
    std::string cur;
    size_t cur_w = 0;
    size_t at = 0;
    while (at < line.size()) {
        Utf8Char ch = utf8_decode(line, at);
        unsigned c = unicode::char_width(ch.code);
        if (!cur.empty() && cur_w + c > wp && c > 0) {
            rows.push_back(std::move(cur));
            cur.clear();
            cur_w = 0;
        }
        cur.append(line.substr(at, ch.size));
        cur_w += c;
        at += ch.size;
    }
    rows.push_back(std::move(cur));
    return rows;
}

namespace {

std::vector<std::string_view> logical_lines(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (true) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> wrap_input(std::string_view text, size_t w)
{
    std::vector<std::string> out;
    for (auto line : logical_lines(text))
        for (auto& r : wrap_phys(line, w))
            out.push_back(std::move(r));
    return out;
}

std::pair<size_t, size_t> cursor_pos(std::string_view text, size_t caret, size_t w)
{
    size_t k = utf8_char_count(text.substr(0, std::min(caret, text.size())));
    auto lines = logical_lines(text);
    size_t row = 0;
    for (size_t li = 0; li < lines.size(); ++li) {
        size_t n = utf8_char_count(lines[li]);
        if (n >= k || li + 1 == lines.size()) {
            auto rows = wrap_phys(lines[li], w);
            size_t total = 0;
            for (size_t j = 0; j < rows.size(); ++j) {
                size_t rn = utf8_char_count(rows[j]);
                if (total + rn >= k || j + 1 == rows.size()) {
                    size_t take = k - std::min(k, total);
                    std::string_view part = std::string_view(rows[j]).substr(0, utf8_prefix_bytes(rows[j], take));
                    return {row + j, unicode::str_width(part)};
                }
                total += rn;
            }
        }
        row += wrap_phys(lines[li], w).size();
        k -= n + 1;
    }
    return {0, 0};
}

}  // namespace input

std::string titlecase(std::string_view text)
{
    if (text.empty())
        return {};
    Utf8Char ch = utf8_decode(text, 0);
    UChar src[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(ch.code));
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = u_strToUpper(dst, 8, src, n, "", &err);
    std::string out;
    if (U_FAILURE(err)) {
        out.append(text.substr(0, ch.size));
    } else {
        for (int32_t i = 0; i < len;) {
            UChar32 c;
            U16_NEXT(dst, i, len, c);
            utf8_append(out, static_cast<char32_t>(c));
        }
    }
    out.append(text.substr(ch.size));
    return out;
}

std::string usage_bar(double percent)
{
    double k = std::round(percent / 100.0 * 8.0);
    long filled = k < 0 ? 0 : static_cast<long>(k);
    std::string out;
    for (long i = 0; i < 8; ++i)
        out += i < filled ? "\xE2\x96\xA0" : "\xE2\xAC\x9D";
    return out;
}

std::string duration_text(uint64_t elapsed_ms)
{
    double s = static_cast<double>(elapsed_ms) / 1000.0;
    if (s < 60)
        return fmt::format("{:.1f}s", s);
    auto whole = static_cast<uint64_t>(s);
    return fmt::format("{}m {}s", whole / 60, whole % 60);
}

}  // namespace pelunox::cli::app
