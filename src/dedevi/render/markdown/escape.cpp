#include "dedevi/render/markdown/escape.hpp"

#include <array>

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
    const icu_lib::Functions* icu = icu_lib::functions();
    return icu && icu->isalnum(static_cast<UChar32>(c));
}

// Whether the rest of the line from `i` holds only `mark`, spaces and tabs.
bool rest_of_line_only(const std::u32string& s, size_t i, char32_t mark)
{
    for (size_t j = i; j < s.size() && s[j] != '\n'; ++j)
        if (s[j] != mark && s[j] != ' ' && s[j] != '\t')
            return false;
    return true;
}

}  // namespace

std::string escape_text(std::string_view text, Mode mode, EscapeContext ctx)
{
    const std::u32string s = text::to_u32(text);
    const size_t n = s.size();
    // Last positions of the characters whose rules look ahead.
    size_t last_star = SIZE_MAX, last_rbracket = SIZE_MAX, last_under = SIZE_MAX, last_tick = SIZE_MAX,
           last_tilde = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '*': last_star = i; break;
        case ']': last_rbracket = i; break;
        case '_': last_under = i; break;
        case '`': last_tick = i; break;
        case '~': last_tilde = i; break;
        default: break;
        }
    }
    auto later = [](size_t last, size_t i) { return last != SIZE_MAX && last > i; };

    std::string out;
    out.reserve(text.size() + 8);
    bool line_start = ctx.line_start && mode == Mode::Block;
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = s[i];
        const bool followed_ws = i + 1 < n ? is_ws(s[i + 1]) : !ctx.before_construct;
        bool esc = false;
        bool handled = false;
        switch (c) {
        case '\\': esc = true; break;
        case '`': esc = ctx.in_emphasis || ctx.before_construct || later(last_tick, i); break;
        case '*':
            if (ctx.in_emphasis || line_start)
                esc = true;
            else if (!followed_ws)
                esc = ctx.before_construct || later(last_star, i);
            break;
        case '_':
            if (ctx.in_emphasis)
                esc = true;
            else if (i > 0 && i + 1 < n && unicode_alnum(s[i - 1]) && unicode_alnum(s[i + 1]))
                esc = false;
            else if (!followed_ws)
                esc = ctx.before_construct || later(last_under, i);
            break;
        case '~':
            if (ctx.in_emphasis)
                esc = true;
            else if (!followed_ws)
                esc = ctx.before_construct || later(last_tilde, i);
            break;
        case '[': esc = ctx.in_brackets || ctx.before_construct || later(last_rbracket, i); break;
        case ']': esc = ctx.in_brackets; break;
        case '!': esc = i + 1 == n && ctx.before_construct; break;
        case '<':
            esc = i + 1 < n && (ascii_letter(s[i + 1]) || s[i + 1] == '!' || s[i + 1] == '/' || s[i + 1] == '?');
            break;
        case '&': {
            if (i + 1 < n) {
                bool entity = s[i + 1] == '#';
                if (!entity) {
                    size_t j = i + 1;
                    while (j < n && ascii_alnum(s[j]))
                        ++j;
                    entity = j > i + 1 && j < n && s[j] == ';';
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
                while (j < n && s[j] == '#')
                    ++j;
                esc = j == n || is_ws(s[j]);
            } else if (c == '>') {
                esc = true;
            } else if (c == '+') {
                esc = followed_ws;
            } else if (c == '-') {
                esc = followed_ws || rest_of_line_only(s, i, '-');
            } else if (c == '=') {
                esc = rest_of_line_only(s, i, '=');
            } else if (c >= '0' && c <= '9') {
                size_t j = i;
                while (j < n && s[j] >= '0' && s[j] <= '9')
                    ++j;
                if (j < n && (s[j] == '.' || s[j] == ')') && (j + 1 == n || is_ws(s[j + 1]))) {
                    for (size_t k = i; k < j; ++k)
                        out += static_cast<char>(s[k]);
                    out += '\\';
                    out += static_cast<char>(s[j]);
                    i = j;
                    line_start = false;
                    continue;
                }
            }
            break;
        }
        if (!handled) {
            if (esc)
                out += '\\';
            utf8_append(out, c);
        }
        if (c == '\n')
            line_start = mode == Mode::Block;
        else if (!is_ws(c))
            line_start = false;
    }
    return out;
}

std::string format_url(std::string_view url)
{
    if (url.empty())
        return {};
    bool plain = true;
    for (size_t i = 0; i < url.size();) {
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
