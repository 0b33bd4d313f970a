#include "dedevi/shared/text.hpp"

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Whether cleaning and collapsing leave `text` as it is: printable ASCII
// with no two spaces in a row, as most text between a document's markup
// is. Looked at 16 bytes at a time where the machine has the instructions.
bool stays_as_is(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n == 0)
        return true;
    if (!printable_ascii(s[0]))
        return false;
    size_t i = 1;
#if defined(__SSE2__)
    // Moved by 0x60, printable ASCII is the signed bytes -128 to -34.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x60));
    const __m128i last_printable = _mm_set1_epi8(-34);
    const __m128i space = _mm_set1_epi8(' ');
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 1));
        const __m128i unprintable = _mm_cmpgt_epi8(_mm_add_epi8(x, shift), last_printable);
        const __m128i two_spaces = _mm_and_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(before, space));
        if (_mm_movemask_epi8(_mm_or_si128(unprintable, two_spaces)) != 0)
            return false;
    }
#endif
    for (; i < n; ++i)
        if (!printable_ascii(s[i]) || (s[i] == ' ' && s[i - 1] == ' '))
            return false;
    return true;
}

}  // namespace

std::string clean_collapsed(std::string_view text)
{
    if (stays_as_is(text))
        return std::string(text);
    return collapse_ws(clean_text(text));
}

std::string clean_collapsed(std::string&& text)
{
    if (stays_as_is(text))
        return std::move(text);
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
