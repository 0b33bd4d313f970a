/*
 * Small text functions for the terminal screens, free of shared state. Positions are byte offsets
 * into UTF-8 text, and the functions step by whole decoded characters, so offsets that start on a
 * character boundary stay on one. The word functions build on prev_char, next_char and
 * is_word_char; the transcript and timeline functions format items whose text is borrowed from the
 * caller.
 */
#include "cli/screen/text_helpers.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "md/parse/block.hpp"
#include "md/render/render.hpp"
#include "core/text/utf8.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::screen {

// localtime_r fills a local value instead of the buffer that localtime shares, so threads can't
// overwrite each other's result.
Stamp now_stamp()
{
    std::time_t t = std::time(nullptr);
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

std::string hms(const Stamp& t) { return fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec); }

std::string clip_display(std::string_view text, size_t max)
{
    if (unicode::str_width(text) <= max)
        return std::string(text);
    // One column is kept for the "…". Cutting "abcdefgh" to 5 gives "abcd…". A wide character that
    // doesn't fit is dropped whole, so the result may be narrower than max: three characters of
    // width 2 cut to 4 give one character and "…".
    size_t budget = max > 0 ? max - 1 : 0;
    size_t used = 0, i = 0;
    while (i < text.size()) {
        Utf8Char ch = utf8_decode(text, i);
        unsigned w = unicode::char_width(ch.code);
        if (used + w > budget)
            break;
        used += w;
        i += ch.size;
    }
    return std::string(text.substr(0, i)) + "…";
}

// "_" is neither alphabetic nor numeric, so word moves stop at it: from the start of "foo_bar",
// word_end gives 3.
bool is_word_char(char32_t c)
{
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC))
        return true;
    int8_t cat = u_charType(u);
    return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

size_t prev_char(std::string_view text, size_t pos)
{
    if (pos == 0)
        return 0;
    size_t p = pos - 1;
    // UTF-8 continuation bytes have the form 10xxxxxx; stepping over them reaches the lead byte.
    // In "aé" position 3 goes to 1. pos must not exceed the text size.
    while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80)
        --p;
    return p;
}

size_t next_char(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return text.size();
    return pos + utf8_decode(text, pos).size;
}

// In "foo bar  " from position 9, the first loop skips the spaces back to 7 and the second walks
// over "bar" to 4.
size_t word_start(std::string_view text, size_t pos)
{
    size_t p = std::min(pos, text.size());
    while (p > 0) {
        size_t q = prev_char(text, p);
        if (is_word_char(utf8_decode(text, q).code))
            break;
        p = q;
    }
    while (p > 0) {
        size_t q = prev_char(text, p);
        if (!is_word_char(utf8_decode(text, q).code))
            break;
        p = q;
    }
    return p;
}

// In "foo bar" from position 3, the space is skipped first and the result is 7.
size_t word_end(std::string_view text, size_t pos)
{
    size_t p = std::min(pos, text.size());
    while (p < text.size() && !is_word_char(utf8_decode(text, p).code))
        p = next_char(text, p);
    while (p < text.size() && is_word_char(utf8_decode(text, p).code))
        p = next_char(text, p);
    return p;
}

std::string markdown_transcript(const std::vector<TranscriptItem>& items)
{
    std::string out;
    for (const auto& it : items) {
        if (it.kind == TranscriptKind::Other)
            continue;
        out += it.kind == TranscriptKind::User ? "\n## User\n\n" : "\n## Assistant\n\n";
        out += unicode_trim_end(it.text);
        out += '\n';
    }
    return out;
}

std::string timeline_line(size_t index, const TranscriptItem& item, size_t clip)
{
    // Without a line break find returns npos, which min turns into the text size. A "\r" left by a
    // CRLF ending is dropped next.
    std::string_view first = item.text.substr(0, std::min(item.text.find('\n'), item.text.size()));
    if (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    const char* label = item.kind == TranscriptKind::User ? "you" : item.kind == TranscriptKind::Assistant ? "ai " : "sys";
    return fmt::format("{:>3}  {}  {}  {}", index, item.at ? hms(*item.at) : std::string(), label,
                       clip_display(first, clip));
}

std::optional<uint64_t> parse_number(std::string_view line)
{
    if (!line.empty() && line[0] == '+')
        line.remove_prefix(1);
    if (line.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char c : line) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. For 1844674407370955161, a next digit 5 gives
        // exactly UINT64_MAX and passes, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string provider_name_from_url(std::string_view url)
{
    std::string_view u = unicode_trim(url);
    if (size_t at = u.find("://"); at != std::string_view::npos) {
        u = u.substr(at + 3);
        if (size_t next = u.find("://"); next != std::string_view::npos)
            u = u.substr(0, next);
    }
    if (size_t cut = u.find_first_of("#/?"); cut != std::string_view::npos)
        u = u.substr(0, cut);
    u = unicode_trim(u);
    return u.empty() ? "custom" : std::string(u);
}

std::vector<std::string> markdown_lines(std::string_view text, size_t width)
{
    md::render::Style plain;
    std::string rendered = md::render::render(md::parse::parse(text), plain, width);
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= rendered.size() && !rendered.empty()) {
        size_t end = rendered.find('\n', at);
        if (end == std::string::npos) {
            out.emplace_back(rendered.substr(at));
            break;
        }
        out.emplace_back(rendered.substr(at, end - at));
        at = end + 1;
        // A final line break adds no empty line: "a\nb\n" gives two lines. Empty lines in the
        // middle are kept.
        if (at == rendered.size())
            break;
    }
    if (out.empty())
        out.emplace_back();
    return out;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through unchanged.
std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Quotes have no special meaning: a quoted phrase with a space becomes two words. Blank text gives
// an empty list.
std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size()) {
            Utf8Char ch = utf8_decode(text, i);
            if (!is_unicode_space(ch.code))
                break;
            i += ch.size;
        }
        size_t start = i;
        while (i < text.size()) {
            Utf8Char ch = utf8_decode(text, i);
            if (is_unicode_space(ch.code))
                break;
            i += ch.size;
        }
        // False after trailing white space, where the first inner loop has already reached the
        // end; this keeps empty words out.
        if (i > start)
            out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace pelunox::cli::screen
