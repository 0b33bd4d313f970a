#include "dedevi/shared/text.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::dedevi::text {

namespace {

// The end of the run of bytes from `i` on that `keep` passes: such a run is
// copied at once instead of a character at a time.
template <typename Keep>
size_t run_end(std::string_view text, size_t i, Keep keep)
{
    while (i < text.size() && keep(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

}  // namespace

std::string clean_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Printable ASCII stays as it is.
        if (const size_t end = run_end(text, i, [](unsigned char b) { return b >= 0x20 && b < 0x7F; }); end > i) {
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        Utf8Char c = utf8_decode(text, i);
        if (!c.valid) {
            out += "\xEF\xBF\xBD";
            i += c.size;
            continue;
        }
        char32_t cp = c.code;
        if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            i += 2;
            continue;
        }
        i += c.size;
        if (cp == 0xA0 || cp == '\r' || cp == '\n')
            out += ' ';
        else if (cp == '\t')
            out += '\t';
        else if (cp == 0xAD || cp == 0x200B || cp == 0xFEFF || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            continue;
        else
            utf8_append(out, cp);
    }
    return out;
}

std::string collapse_ws(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool in_space = false;
    for (size_t i = 0; i < text.size();) {
        // ASCII other than its blanks (tab to carriage return, space) stays
        // as it is.
        auto kept = [](unsigned char b) { return b < 0x80 && b != ' ' && (b < '\t' || b > '\r'); };
        if (const size_t end = run_end(text, i, kept); end > i) {
            out.append(text, i, end - i);
            in_space = false;
            i = end;
            continue;
        }
        Utf8Char c = utf8_decode(text, i);
        if (c.valid && is_unicode_space(c.code)) {
            if (!in_space)
                out += ' ';
            in_space = true;
        } else {
            out.append(text.substr(i, c.size));
            in_space = false;
        }
        i += c.size;
    }
    return out;
}


bool is_valid_utf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        Utf8Char c = utf8_decode(bytes, i);
        if (!c.valid)
            return false;
        i += c.size;
    }
    return true;
}

std::u32string to_u32(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        Utf8Char c = utf8_decode(text, i);
        out.push_back(c.code);
        i += c.size;
    }
    return out;
}

std::string from_u32(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        utf8_append(out, c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace pelunox::dedevi::text
