#include "browser/html_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include <unicode/uchar.h>

#include "core/text/truncate.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::browser {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kEntities{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&#x27;", "'"},
    {"&nbsp;", " "},
    {"&ndash;", "-"},
    {"&mdash;", "-"},
    {"&#47;", "/"},
}};

void replace_every(std::string& text, std::string_view from, std::string_view to)
{
    size_t at = text.find(from);
    if (at == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t last = 0;
    while (at != std::string::npos) {
        out.append(text, last, at - last);
        out.append(to);
        last = at + from.size();
        at = text.find(from, last);
    }
    out.append(text, last, std::string::npos);
    text = std::move(out);
}

// Appends `text` with every "(?s)<[^>]+>" replaced by one space.
void append_without_tags(std::string& out, std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos || lt + 1 >= text.size())
            break;
        if (text[lt + 1] == '>') {  // "<>" is no tag
            out.append(text.substr(pos, lt + 1 - pos));
            pos = lt + 1;
            continue;
        }
        size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos)
            break;  // no later "<" can close either
        out.append(text.substr(pos, lt - pos));
        out.push_back(' ');
        pos = gt + 1;
    }
    out.append(text.substr(pos));
}

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, size_t at, std::string_view lower_word)
{
    if (text.size() - at < lower_word.size())
        return false;
    for (size_t i = 0; i < lower_word.size(); ++i)
        if (ascii_lower_char(text[at + i]) != lower_word[i])
            return false;
    return true;
}

// The end of the nearest closing tag "</name>" of one of `names` at or after
// `from` (case ignored), or npos.
size_t closing_block_end(std::string_view html, size_t from, std::initializer_list<std::string_view> names)
{
    size_t at = html.find("</", from);
    while (at != std::string_view::npos) {
        for (auto name : names) {
            size_t after = at + 2 + name.size();
            if (starts_with_nocase(html, at + 2, name) && after < html.size() && html[after] == '>')
                return after + 1;
        }
        at = html.find("</", at + 2);
    }
    return std::string_view::npos;
}

bool opens_block(std::string_view html, size_t lt, std::initializer_list<std::string_view> names)
{
    for (auto name : names)
        if (starts_with_nocase(html, lt + 1, name))
            return true;
    return false;
}

void drop_comments(std::string& text)
{
    size_t at = text.find("<!--");
    if (at == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (at != std::string::npos) {
        size_t end = text.find("-->", at + 4);
        if (end == std::string::npos)
            break;
        out.append(text, pos, at - pos);
        out.push_back(' ');
        pos = end + 3;
        at = text.find("<!--", pos);
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

bool is_word_char(char32_t c)
{
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))
        return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string unescape(std::string_view text)
{
    std::string out(text);
    if (out.find('&') == std::string::npos)
        return out;
    for (auto [from, to] : kEntities)
        replace_every(out, from, to);
    return out;
}

std::string strip_tags(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_without_tags(out, text);
    return unescape(out);
}

namespace {

// Eight bytes that follow a visible ASCII byte and need no change: visible
// ASCII with single blanks, none of them last. (A blank followed by "!" is
// taken for two blanks, which only sends the block the slow way.)
bool already_collapsed(const char* at)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    if (v & kHigh)
        return false;
    const std::uint64_t below_visible = ~(v + 0x5F * kOnes) & kHigh;  // bytes up to 0x20
    const std::uint64_t x = v ^ (0x20 * kOnes);
    const std::uint64_t blanks = (x - kOnes) & ~x & kHigh;
    if (below_visible != blanks)
        return false;
    return (blanks & (blanks << 8)) == 0 && (blanks >> 63) == 0;
}

}  // namespace

void collapse_in_place(std::string& text)
{
    // The text never grows, so it is rewritten where it stands: the write
    // position never passes the read position. Stretches that are already
    // collapsed (visible ASCII with single blanks between words) move
    // whole; only other white space, blanks at the ends and non-ASCII
    // characters are looked at one by one.
    const size_t n = text.size();
    char* const data = text.data();
    size_t w = 0;
    bool pending_space = false;
    auto visible = [data](size_t i) {
        auto b = static_cast<unsigned char>(data[i]);
        return b > ' ' && b < 0x80;
    };
    auto put = [&](size_t from, size_t count) {
        if (pending_space)
            data[w++] = ' ';
        pending_space = false;
        if (w != from)
            std::memmove(data + w, data + from, count);
        w += count;
    };
    for (size_t at = 0; at < n;) {
        if (visible(at)) {
            size_t end = at + 1;
            while (end < n) {
                if (end + 8 <= n && already_collapsed(data + end)) {
                    end += 8;
                    continue;
                }
                if (!visible(end) && !(data[end] == ' ' && end + 1 < n && visible(end + 1)))
                    break;
                ++end;
            }
            put(at, end - at);
            at = end;
            continue;
        }
        auto b = static_cast<unsigned char>(data[at]);
        if (b < 0x80) {
            // White space; any other control byte is kept.
            if (b == ' ' || (b >= '\t' && b <= '\r'))
                pending_space = w != 0;
            else
                put(at, 1);
            ++at;
            continue;
        }
        Utf8Char c = utf8_decode(std::string_view(data, n), at);
        if (c.valid && is_unicode_space(c.code))
            pending_space = w != 0;
        else
            put(at, c.size);
        at += c.size;
    }
    text.resize(w);
}

std::string collapse(std::string_view text)
{
    std::string out(text);
    collapse_in_place(out);
    return out;
}

std::string truncate(std::string_view text, size_t max_chars) { return truncate_chars(text, max_chars); }

std::string truncate_text(std::string_view text, size_t max_chars) { return truncate(text, max_chars); }

std::string drop_blocks(std::string_view html, std::initializer_list<std::string_view> names)
{
    std::string out;
    out.reserve(html.size());
    size_t pos = 0;
    size_t scan = 0;
    while (scan < html.size()) {
        size_t lt = html.find('<', scan);
        if (lt == std::string_view::npos)
            break;
        if (!opens_block(html, lt, names)) {
            scan = lt + 1;
            continue;
        }
        size_t gt = html.find('>', lt + 1);
        if (gt == std::string_view::npos)
            break;
        size_t end = closing_block_end(html, gt + 1, names);
        if (end == std::string_view::npos)
            break;  // no closing tag after here: no later block can close either
        out.append(html.substr(pos, lt - pos));
        out.push_back(' ');
        pos = scan = end;
    }
    out.append(html.substr(pos));
    return out;
}

std::string html_to_text(std::string_view html)
{
    std::string text =
        drop_blocks(html, {"script", "style", "noscript", "iframe", "object", "embed", "head", "template", "svg"});
    drop_comments(text);
    std::string bare;
    bare.reserve(text.size());
    append_without_tags(bare, text);
    return collapse(unescape(bare));
}

std::set<std::string> significant_tokens(std::string_view text)
{
    std::string lower = unicode::lower_case(text);
    std::set<std::string> out;
    std::string word;
    auto flush = [&] {
        if (word.size() > 3)
            out.insert(word);
        word.clear();
    };
    for (size_t at = 0; at < lower.size();) {
        Utf8Char c = utf8_decode(lower, at);
        if (c.valid && is_word_char(c.code))
            word.append(lower, at, c.size);
        else
            flush();
        at += c.size;
    }
    flush();
    return out;
}

}  // namespace pelunox::browser
