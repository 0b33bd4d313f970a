/*
 * Cuts a one-line excerpt out of a chunk around the first query token that occurs in it. The match
 * is found in the lower-cased text, its byte offset is turned back into a character position of
 * the original, and the window is cut there in whole characters. Pure ASCII text skips these
 * conversions, because bytes and characters then coincide.
 */
#include "workspace_index/snippet.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::workspace_index {

namespace {

constexpr size_t kBefore = 100;
constexpr size_t kAfter = 200;
constexpr size_t kMaxChars = 240;
constexpr std::string_view kEllipsis = "\u2026";

bool all_ascii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// The character position at which the lower-cased text reaches byte `m`:
// each character counts with the length of its own lower-case form.
size_t char_at_lower_byte(std::string_view text, size_t m)
{
    size_t total = 0, chars = 0;
    for (size_t at = 0; at < text.size() && total < m;) {
        Utf8Char c = utf8_decode(text, at);
        // Lower-casing can change a character's byte length: the Kelvin sign takes three bytes,
        // its lower-case k one, so a match at lowered byte 1 after it is character 1.
        total += unicode::lower_case(text.substr(at, c.size)).size();
        at += c.size;
        ++chars;
    }
    return chars;
}

}  // namespace

std::string make_snippet(std::string_view chunk_text, const std::vector<std::string>& query_tokens)
{
    const bool ascii = all_ascii(chunk_text);
    std::string lowered = unicode::lower_case(chunk_text);
    size_t m = std::string_view::npos;
    // Query order decides, not position in the text; with no tokens, m stays npos and the result
    // is empty.
    for (const auto& token : query_tokens) {
        m = lowered.find(token);
        if (m != std::string::npos)
            break;
    }
    if (m == std::string::npos)
        return {};
    const size_t i = ascii ? m : char_at_lower_byte(chunk_text, m);
    const size_t n = ascii ? chunk_text.size() : utf8_char_count(chunk_text);
    // For i = 150 and n = 1000 the window is characters 50 to 350.
    const size_t a = std::min(i < kBefore ? 0 : i - kBefore, n);
    const size_t b = std::min(i + kAfter, n);

    size_t from = ascii ? a : utf8_prefix_bytes(chunk_text, a);
    size_t to = ascii ? b : utf8_prefix_bytes(chunk_text, b);
    std::string out;
    if (a > 0)
        out += kEllipsis;
    for (char c : chunk_text.substr(from, to - from))
        out += c == '\n' ? ' ' : c;
    if (i + kAfter < n)
        out += kEllipsis;
    return utf8_first_chars(unicode_trim(out), kMaxChars);
}

}  // namespace pelunox::workspace_index
