#include "md/render/visible.hpp"

#include <cstdint>
#include <cstring>

#include "core/text/utf8.hpp"

namespace pelunox::md::render {

size_t printable_ascii_prefix(std::string_view text)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // A byte below 0x20, or above 0x7E, sets its high bit in one of the
        // two (exact for these bounds: no borrow or carry crosses a byte).
        const std::uint64_t below = (w - kOnes * 0x20) & ~w & kHighs;
        const std::uint64_t above = ((w + kOnes * (127 - 0x7E)) | w) & kHighs;
        if (below | above)
            break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) < 0x7F)
        ++i;
    return i;
}

bool shows_as_is(std::string_view text, bool keep_line_feeds)
{
    size_t i = printable_ascii_prefix(text);
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && !(keep_line_feeds && b == '\n')) || b == 0x7F)
                return false;
            ++i;
            continue;
        }
        // A well-formed character outside the C1 controls is written back
        // as the same bytes.
        const Utf8Char ch = utf8_decode(text, i);
        if (!ch.valid || ch.code <= 0x9F)
            return false;
        i += ch.size;
    }
    return true;
}

std::string visible(std::string_view text, bool keep_line_feeds)
{
    if (shows_as_is(text, keep_line_feeds))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        // Printable ASCII is copied in runs.
        if (const size_t run = printable_ascii_prefix(text.substr(i)); run > 0) {
            out.append(text.substr(i, run));
            i += run;
            continue;
        }
        const Utf8Char ch = utf8_decode(text, i);
        const char32_t c = ch.code;
        // A well-formed character outside the C1 controls keeps its bytes.
        const size_t canonical = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (ch.valid && c > 0x9F && ch.size == canonical) {
            out.append(text.substr(i, ch.size));
            i += ch.size;
            continue;
        }
        i += ch.size;
        if (!ch.valid) {
            utf8_append(out, 0xFFFD);
        } else if (c == '\n' && keep_line_feeds) {
            out += '\n';
        } else if (c == '\t') {
            out.append(kTabColumns, ' ');
        } else if (c < 0x20) {
            utf8_append(out, 0x2400 + c);
        } else if (c == 0x7F) {
            utf8_append(out, 0x2421);
        } else if (c >= 0x80 && c <= 0x9F) {
            utf8_append(out, 0xFFFD);
        } else {
            utf8_append(out, c);
        }
    }
    return out;
}

}  // namespace pelunox::md::render
