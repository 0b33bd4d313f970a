#include "dedevi/shared/text.hpp"

#include <type_traits>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::dedevi::text {

namespace {

// The end of the run of units (bytes, or code points) from `i` on that
// `keep` passes: such a run is copied at once instead of a character at a
// time.
template <typename Char, typename Keep>
size_t run_end(std::basic_string_view<Char> text, size_t i, Keep keep)
{
    using Unit = std::conditional_t<std::is_same_v<Char, char>, unsigned char, Char>;
    while (i < text.size() && keep(static_cast<Unit>(text[i])))
        ++i;
    return i;
}

// Printable ASCII, which cleaning copies as it is.
constexpr bool printable_ascii(char32_t c) { return c >= 0x20 && c < 0x7F; }

// What cleaning makes of one character that is not the start of a CR LF
// pair (the pair becomes one space).
void append_cleaned(std::string& out, char32_t cp)
{
    if (cp == 0xA0 || cp == '\r' || cp == '\n')
        out += ' ';
    else if (cp == '\t')
        out += '\t';
    else if (cp == 0xAD || cp == 0x200B || cp == 0xFEFF || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return;
    else
        utf8_append(out, cp);
}

}  // namespace

std::string clean_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Printable ASCII stays as it is.
        if (const size_t end = run_end(text, i, printable_ascii); end > i) {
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
        append_cleaned(out, cp);
    }
    return out;
}

std::string clean_text(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t end = run_end(text, i, printable_ascii); end > i) {
            // The new length is counted here: the size that libstdc++ 12's
            // resize_and_overwrite hands to the writer is the grown capacity.
            const size_t at = out.size();
            const size_t length = at + (end - i);
            out.resize_and_overwrite(length, [&](char* data, size_t) {
                for (char* p = data + at; i < end; ++i)
                    *p++ = static_cast<char>(text[i]);
                return length;
            });
            continue;
        }
        char32_t cp = text[i];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            i += 2;
            continue;
        }
        ++i;
        append_cleaned(out, cp);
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
        // An ASCII blank, the one character left below 0x80: between words,
        // the most common of all, decoded by none.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            if (!in_space)
                out += ' ';
            in_space = true;
            ++i;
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

std::string clean_collapsed(std::string_view text)
{
    bool plain = true;
    for (size_t i = 0; i < text.size() && plain; ++i) {
        const char c = text[i];
        plain = printable_ascii(static_cast<unsigned char>(c)) && (c != ' ' || i == 0 || text[i - 1] != ' ');
    }
    if (plain)
        return std::string(text);
    return collapse_ws(clean_text(text));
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
