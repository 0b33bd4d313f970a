#include "dedevi/render/markdown/escape.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/icu.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::markdown::escape {

namespace {

// ASCII's blanks (tab to carriage return, space) without a call.
bool is_ws(char32_t c) { return c < 0x80 ? c == ' ' || (c >= '\t' && c <= '\r') : is_unicode_space(c); }
bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool unicode_alnum(char32_t c)
{
    if (c < 0x80)
        return ascii_alnum(c);
    const icu_lib::Basic* icu = icu_lib::basic();
    return icu && icu->isalnum(static_cast<UChar32>(c));
}

// The text as UTF-8 bytes. Positions are byte offsets: every character the
// rules below look for is ASCII, and an ASCII byte is always a character of
// its own (no well-formed sequence holds one, and an ill-formed byte is read
// alone), so comparing a byte with one of them is comparing the character.
struct Utf8Text {
    std::string_view s;

    size_t size() const { return s.size(); }
    // The byte at `i`: ASCII or a part of a wider character.
    char32_t unit(size_t i) const { return static_cast<unsigned char>(s[i]); }
    // The character that starts at `i` (U+FFFD for an ill-formed byte).
    char32_t at(size_t i) const
    {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        return b < 0x80 ? b : utf8_decode(s, i).code;
    }
    // Appends the character at `i` and gives the position after it.
    size_t put(std::string& out, size_t i) const
    {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            return i + 1;
        }
        const Utf8Char c = utf8_decode(s, i);
        if (c.valid)
            out.append(s, i, c.size);
        else
            utf8_append(out, c.code);
        return i + c.size;
    }
    // The end of the run of ASCII from `i` that no rule changes away from a
    // line start: all but the characters of the switch below and the line
    // feed, which starts a line.
    size_t plain_end(size_t i) const
    {
        static constexpr std::string_view stops = "\\`*_~[]!<&|\n";
        static constexpr auto plain = [] {
            std::array<bool, 256> table{};
            for (int b = 0; b < 0x80; ++b)
                table[b] = true;
            for (unsigned char b : stops)
                table[b] = false;
            return table;
        }();
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
#if defined(__SSE2__)
        // 16 bytes at a time where the machine has the instructions: most
        // of a text is such runs.
        for (; i + 16 <= s.size(); i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i marks = _mm_setzero_si128();
            for (char c : stops)
                marks = _mm_or_si128(marks, _mm_cmpeq_epi8(x, _mm_set1_epi8(c)));
            // Bytes from 0x80 on have their top bit set.
            if (const int stop = _mm_movemask_epi8(_mm_or_si128(marks, x)); stop != 0)
                return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stop)));
        }
#endif
        while (i < s.size() && plain[p[i]])
            ++i;
        return i;
    }
    void copy(std::string& out, size_t from, size_t to) const { out.append(s, from, to - from); }
    // The first position of the ASCII character `c` from `from` on.
    size_t find(char c, size_t from) const
    {
        const size_t at = s.find(c, from);
        return at == std::string_view::npos ? SIZE_MAX : at;
    }
};

// Whether the rest of the line from `i` holds only `mark`, spaces and tabs.
bool rest_of_line_only(const Utf8Text& s, size_t i, char32_t mark)
{
    for (size_t j = i; j < s.size() && s.unit(j) != '\n'; ++j)
        if (s.unit(j) != mark && s.unit(j) != ' ' && s.unit(j) != '\t')
            return false;
    return true;
}

std::string escape_in(const Utf8Text& s, Mode mode, EscapeContext ctx)
{
    const size_t n = s.size();
    // Whether `c` comes again after `i`, for the characters whose rules look
    // ahead: each one's next position is searched for when asked past the
    // one found before, so a text is searched through once for each at most.
    struct Next {
        char c;
        size_t at = 0;  // SIZE_MAX: none after the last search
        bool searched = false;
    };
    Next next_star{'*'}, next_rbracket{']'}, next_under{'_'}, next_tick{'`'}, next_tilde{'~'};
    auto later = [&s](Next& next, size_t i) {
        if (!next.searched || (next.at != SIZE_MAX && next.at <= i)) {
            next.at = s.find(next.c, i + 1);
            next.searched = true;
        }
        return next.at != SIZE_MAX;
    };

    std::string out;
    out.reserve(n + 8);
    bool line_start = ctx.line_start && mode == Mode::Block;
    // Where the character before `i` starts, for the rule on "_".
    size_t prev = SIZE_MAX;
    for (size_t i = 0; i < n;) {
        if (!line_start) {
            if (const size_t end = s.plain_end(i); end > i) {
                s.copy(out, i, end);
                prev = end - 1;
                i = end;
                continue;
            }
        }
        const char32_t c = s.at(i);
        // Every character the rules ask this of is ASCII: the next one
        // starts at i + 1.
        auto followed_ws = [&] { return i + 1 < n ? is_ws(s.at(i + 1)) : !ctx.before_construct; };
        bool esc = false;
        bool handled = false;
        switch (c) {
        case '\\': esc = true; break;
        case '`': esc = ctx.in_emphasis || ctx.before_construct || later(next_tick, i); break;
        case '*':
            if (ctx.in_emphasis || line_start)
                esc = true;
            else if (!followed_ws())
                esc = ctx.before_construct || later(next_star, i);
            break;
        case '_':
            if (ctx.in_emphasis)
                esc = true;
            else if (prev != SIZE_MAX && i + 1 < n && unicode_alnum(s.at(prev)) && unicode_alnum(s.at(i + 1)))
                esc = false;
            else if (!followed_ws())
                esc = ctx.before_construct || later(next_under, i);
            break;
        case '~':
            if (ctx.in_emphasis)
                esc = true;
            else if (!followed_ws())
                esc = ctx.before_construct || later(next_tilde, i);
            break;
        case '[': esc = ctx.in_brackets || ctx.before_construct || later(next_rbracket, i); break;
        case ']': esc = ctx.in_brackets; break;
        case '!': esc = i + 1 == n && ctx.before_construct; break;
        case '<': {
            const char32_t next = i + 1 < n ? s.unit(i + 1) : 0;
            esc = i + 1 < n && (ascii_letter(next) || next == '!' || next == '/' || next == '?');
            break;
        }
        case '&': {
            if (i + 1 < n) {
                bool entity = s.unit(i + 1) == '#';
                if (!entity) {
                    size_t j = i + 1;
                    while (j < n && ascii_alnum(s.unit(j)))
                        ++j;
                    entity = j > i + 1 && j < n && s.unit(j) == ';';
                }
                if (entity) {
                    out += "&amp;";
                    handled = true;
                }
            }
            break;
        }
        case '|': esc = mode == Mode::TableCell; break;
        default:
            if (!line_start)
                break;
            if (c == '#') {
                size_t j = i;
                while (j < n && s.unit(j) == '#')
                    ++j;
                esc = j == n || is_ws(s.at(j));
            } else if (c == '>') {
                esc = true;
            } else if (c == '+') {
                esc = followed_ws();
            } else if (c == '-') {
                esc = followed_ws() || rest_of_line_only(s, i, '-');
            } else if (c == '=') {
                esc = rest_of_line_only(s, i, '=');
            } else if (c >= '0' && c <= '9') {
                size_t j = i;
                while (j < n && s.unit(j) >= '0' && s.unit(j) <= '9')
                    ++j;
                if (j < n && (s.unit(j) == '.' || s.unit(j) == ')') && (j + 1 == n || is_ws(s.at(j + 1)))) {
                    for (size_t k = i; k < j; ++k)
                        out += static_cast<char>(s.unit(k));
                    out += '\\';
                    out += static_cast<char>(s.unit(j));
                    prev = j;
                    i = j + 1;
                    line_start = false;
                    continue;
                }
            }
            break;
        }
        prev = i;
        if (handled) {
            ++i;
        } else {
            if (esc)
                out += '\\';
            i = s.put(out, i);
        }
        if (c == '\n')
            line_start = mode == Mode::Block;
        else if (!is_ws(c))
            line_start = false;
    }
    return out;
}

}  // namespace

std::string escape_text(std::string_view text, Mode mode, EscapeContext ctx)
{
    return escape_in(Utf8Text{text}, mode, ctx);
}

std::string format_url(std::string_view url)
{
    if (url.empty())
        return {};
    bool plain = true;
    for (size_t i = 0; i < url.size();) {
        // Most of a URL is ASCII, whose blanks are tab to carriage return
        // and space.
        if (const auto b = static_cast<unsigned char>(url[i]); b < 0x80) {
            if (b == ' ' || (b >= '\t' && b <= '\r') || b == '(' || b == ')' || b == '<' || b == '>') {
                plain = false;
                break;
            }
            ++i;
            continue;
        }
        Utf8Char c = utf8_decode(url, i);
        if ((c.valid && is_unicode_space(c.code)) || c.code == '(' || c.code == ')' || c.code == '<' || c.code == '>') {
            plain = false;
            break;
        }
        i += c.size;
    }
    if (plain)
        return std::string(url);
    std::string out = "<";
    for (char c : url) {
        if (c == '\n' || c == '\r')
            continue;
        if (c == '<')
            out += "%3C";
        else if (c == '>')
            out += "%3E";
        else
            out += c;
    }
    out += '>';
    return out;
}

std::string backtick_fence(std::string_view text, size_t minimum)
{
    size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max(minimum, longest + 1), '`');
}

std::string escape_url_as_text(std::string_view url)
{
    std::string out;
    for (char c : url) {
        if (c == '\\' || c == '[' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

bool is_safe_destination(std::string_view url)
{
    for (size_t i = 0; i < url.size();) {
        if (const auto b = static_cast<unsigned char>(url[i]); b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                return false;
            ++i;
            continue;
        }
        Utf8Char c = utf8_decode(url, i);
        if (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F))
            return false;
        i += c.size;
    }
    if (uri::is_absolute_uri(url)) {
        std::string scheme = ascii_lower(url.substr(0, url.find(':')));
        return scheme == "http" || scheme == "https" || scheme == "mailto";
    }
    // A colon before the first "/", "?" or "#" would make a scheme once
    // spaces or escapes are taken away.
    size_t colon = url.find(':');
    size_t stop = url.find_first_of("/?#");
    if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop))
        return false;
    // Character references ("&#58;", "&colon;") are decoded by Markdown readers.
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '&')
            continue;
        size_t j = i + 1;
        if (j < url.size() && url[j] == '#')
            ++j;
        size_t start = j;
        while (j < url.size() && ascii_alnum(static_cast<unsigned char>(url[j])))
            ++j;
        if (j > start && j < url.size() && url[j] == ';')
            return false;
    }
    return true;
}

}  // namespace pelunox::dedevi::markdown::escape
