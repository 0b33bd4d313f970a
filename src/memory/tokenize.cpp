/*
 * Cuts UTF-8 text into normalised word tokens in a single pass. for_each_token_to finds where each
 * piece begins and ends and passes it to take_piece, which lower-cases it, drops stop words, stems
 * the rest and calls the sink; tokenize merely collects copies. The lower-casing and stemming
 * buffers belong to the thread, so a sink must be done with its view before it starts another scan
 * on the same thread.
 */
#include "memory/tokenize.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "unicode/case.hpp"

namespace pelunox::memory {

namespace {

// Digits aren't alphabetic in Unicode, so the number categories are tested separately; a
// superscript two counts as well.
bool is_alphanumeric(UChar32 c)
{
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    auto t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Byte classes of ASCII: 1 digit or lower-case letter, 2 upper-case letter,
// 0 anything else (bytes from 0x80 start a character decoded on its own).
constexpr std::array<uint8_t, 128> kAsciiClass = [] {
    std::array<uint8_t, 128> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = 1;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = 2;
    return t;
}();

// A word of up to 7 bytes as one number (its length in the top byte), so
// that the stop-word lookup compares integers.
constexpr uint64_t short_key(std::string_view s)
{
    // "is" becomes 0x0200000000007369: length 2 on top, 'i' in the lowest byte and 's' above it.
    // An eighth byte would run into the length.
    uint64_t k = static_cast<uint64_t>(s.size()) << 56;
    for (size_t i = 0; i < s.size(); ++i)
        k |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    return k;
}

constexpr std::string_view kStopWords[] = {
    "is",   "of",   "in",   "on",   "at",   "to",   "be",    "or",    "as",    "an",   "by",   "if",   "do",   "we",
    "no",   "so",   "up",   "it",   "us",   "the",  "and",   "for",   "are",   "was",  "you",  "has",  "had",  "not",
    "but",  "all",  "can",  "out",  "use",  "via",  "its",   "who",   "how",   "why",  "our",  "his",  "her",  "she",
    "him",  "may",  "any",  "get",  "got",  "let",  "one",   "two",   "per",   "etc",  "with", "your", "that", "this",
    "from", "have", "will", "into", "they", "them", "then",  "than",  "when",  "what", "which", "where", "their"};

// Sorted at compile time by key, the order that the binary search in is_stop_word relies on, so
// the words above may stand in any order.
constexpr auto kStopKeys = [] {
    std::array<uint64_t, std::size(kStopWords)> keys{};
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = short_key(kStopWords[i]);
    std::sort(keys.begin(), keys.end());
    return keys;
}();

// This thread's buffers for lower-cased pieces and stems that are not
// prefixes of them.
struct TokenBuffers {
    std::string lowered;
    std::string stemmed;
};

TokenBuffers& token_buffers()
{
    // Scratch reused by the calls on this thread.
    thread_local TokenBuffers buffers;
    return buffers;
}

// Hands on the token of text[begin, end): lower-cased (an ASCII piece
// without capitals is used as it stands), unless a stop word, stemmed.
void take_piece(std::string_view piece, bool ascii, bool upper, TokenBuffers& buf, TokenSink sink, void* context)
{
    // The length is in bytes: "a" is dropped, but a single two-byte letter passes.
    if (piece.size() < 2)
        return;
    std::string_view lowered = piece;
    if (!ascii) {
        buf.lowered = unicode::lower_case(piece);
        lowered = buf.lowered;
    } else if (upper) {
        buf.lowered.assign(piece);
        for (char& c : buf.lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        lowered = buf.lowered;
    }
    // The test comes before stemming, so "uses" isn't dropped although its stem "use" is a stop
    // word.
    if (is_stop_word(lowered))
        return;
    // The stem has its own buffer because the token being read may lie in buf.lowered.
    sink(context, stem_into(lowered, buf.stemmed));
}

}  // namespace

bool is_stop_word(std::string_view token)
{
    // The bounds match the shortest and longest listed words and keep the token within what
    // short_key can pack; a longer stop word needs the upper bound raised.
    if (token.size() < 2 || token.size() > 5)
        return false;
    return std::binary_search(kStopKeys.begin(), kStopKeys.end(), short_key(token));
}

std::string_view stem_into(std::string_view t, std::string& buffer)
{
    // The first rule that fits is the only one applied, so "meetings" gives "meeting" while
    // "meeting" gives "meet". Apart from the "ies" case the result is a view into t and lives only
    // as long as t's text.
    if (std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return t;
    // Must come before the plain "s" rule, which would turn "stories" into "storie" instead of
    // "story".
    if (t.size() >= 5 && t.ends_with("ies")) {
        buffer.assign(t.substr(0, t.size() - 3));
        buffer += 'y';
        return buffer;
    }
    // Takes the whole "es", so "boxes" gives "box" and "classes" gives "class".
    if (t.size() >= 5 && (t.ends_with("ches") || t.ends_with("shes") || t.ends_with("xes") || t.ends_with("ses")))
        return t.substr(0, t.size() - 2);
    if (t.size() <= 3)
        return t;
    if (t.ends_with("s") && !t.ends_with("ss") && !t.ends_with("us") && !t.ends_with("is"))
        return t.substr(0, t.size() - 1);
    if (t.size() >= 7 && t.ends_with("ing"))
        return t.substr(0, t.size() - 3);
    if (t.size() >= 6 && t.ends_with("ed"))
        return t.substr(0, t.size() - 2);
    return t;
}

std::string stem(std::string_view token)
{
    std::string buffer;
    return std::string(stem_into(token, buffer));
}

std::vector<std::string> tokenize(std::string_view text)
{
    std::vector<std::string> out;
    for_each_token(text, [&](std::string_view token) { out.emplace_back(token); });
    return out;
}

void for_each_token_to(std::string_view text, TokenSink sink, void* context)
{
    TokenBuffers& buf = token_buffers();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    int32_t start = 0;
    bool in_piece = false, ascii = true, upper = false;
    while (i < len) {
        const int32_t at = i;
        uint8_t cls;
        if (s[i] < 0x80) {
            cls = kAsciiClass[s[i]];
            ++i;
        } else {
            UChar32 c;
            // U8_NEXT moves i past the whole character and sets c negative for malformed bytes,
            // which then end a piece as punctuation does.
            U8_NEXT(s, i, len, c);
            cls = c >= 0 && is_alphanumeric(c) ? 4 : 0;
        }
        if (cls != 0) {
            if (!in_piece) {
                start = at;
                in_piece = true;
                ascii = true;
                upper = false;
            }
            upper |= cls == 2;
            // One non-ASCII letter sends the whole piece through Unicode lower-casing.
            ascii &= cls != 4;
        } else if (in_piece) {
            // at is where the separator begins, so the piece excludes it: in "Café, 2" the first
            // piece is bytes 0 to 4.
            take_piece(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)), ascii, upper, buf,
                       sink, context);
            in_piece = false;
        }
    }
    // A piece that reaches the end of the text has no separator to close it.
    if (in_piece)
        take_piece(text.substr(static_cast<size_t>(start)), ascii, upper, buf, sink, context);
}

}  // namespace pelunox::memory
