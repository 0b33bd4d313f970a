/*
 * Decodes, encodes, measures, classifies and case-maps UTF-8 text for the interpreter. Decoding
 * checks each byte and replaces bad sequences, whereas counting and offset lookup only look at
 * byte patterns and rely on valid input. Classification and case mapping answer ASCII directly and
 * turn to ICU for the rest. The one state kept between calls is a case map per thread, opened on
 * first use.
 */
#include "executor/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "core/text/utf8.hpp"

namespace pelunox::executor::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Decodes one character at `i`; returns the character and advances `i`.
// An invalid sequence yields U+FFFD and advances past its maximal subpart.
char32_t next_char(std::string_view s, size_t& i)
{
    // The caller must ensure i < s.size(), as the loop in decode does.
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t need = 0;
    // These bounds apply to the second byte only. E0 and F0 raise the lower one to refuse overlong
    // forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (in(b0, 0xC2, 0xDF)) {
        need = 1;
        c = b0 & 0x1F;
    } else if (in(b0, 0xE0, 0xEF)) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (in(b0, 0xF0, 0xF4)) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // 80 to C1 and F5 to FF cannot start a sequence; stepping over the byte keeps the caller's
        // loop moving.
        ++i;
        return kReplacement;
    }
    ++i;
    for (size_t k = 0; k < need; ++k) {
        if (i >= s.size())
            return kReplacement;
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The offending byte is not consumed, so it is read again as a possible lead: E2 82 41
        // gives U+FFFD, then 'A'.
        if (!in(b, lo, hi))
            return kReplacement;
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        c = (c << 6) | (b & 0x3F);
        ++i;
    }
    return c;
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

const UCaseMap* root_case_map()
{
    // A case map holds no state between calls; each thread opens its own.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
    }();
    return map.get();
}

bool is_ascii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn, bool upper)
{
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (upper && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (!upper && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const UCaseMap* map = root_case_map();
    // Mapping can lengthen a text, so there is some slack. Nine U+0390 take 18 bytes and get a
    // buffer of 34, but their capitals need 54, which takes the second attempt.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions return at once when handed a failure code, so the retry needs a fresh one.
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                       static_cast<int32_t>(text.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the full length needed, so the second attempt has room.
            out.assign(static_cast<size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(err))
            return std::string(text);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return std::string(text);
}

}  // namespace

std::u32string decode(std::string_view text)
{
    std::u32string out;
    // Each character consumes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
        out.push_back(next_char(text, i));
    return out;
}

void append(std::string& out, char32_t c)
{
    utf8_append(out, c);
}

std::string encode(std::u32string_view chars)
{
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars)
        append(out, c);
    return out;
}

size_t count_chars(std::string_view text)
{
    // Eight bytes at a time: a continuation byte has its top bit set and the
    // next one clear.
    const char* p = text.data();
    size_t size = text.size(), i = 0, continuations = 0;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // One bit per continuation byte, at the bottom of its byte; the
        // product adds the eight bytes up into the top one.
        uint64_t marks = (w & ~(w << 1) & kHigh) >> 7;
        // The sum is at most 8, so it fits the top byte, and byte order does not matter. Eight
        // bytes holding "café ab" contain one continuation byte, hence seven characters.
        continuations += static_cast<size_t>((marks * 0x0101010101010101ull) >> 56);
    }
    for (; i < size; ++i)
        continuations += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
    return size - continuations;
}

size_t byte_offset(std::string_view text, size_t index)
{
    size_t i = 0;
    while (index > 0 && i < text.size()) {
        i += sequence_length(static_cast<unsigned char>(text[i]));
        --index;
    }
    // An index past the end stops at the text's size, and the clamp also covers a last sequence
    // that is cut short. In "aéb", index 2 gives 1 + 2 = 3.
    return std::min(i, text.size());
}

bool is_alphabetic(char32_t c)
{
    if (c < 0x80)
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c)
{
    if (c < 0x80)
        return is_alphabetic(c) || is_digit(c);
    if (is_alphabetic(c))
        return true;
    // Catches numbers that are not alphabetic, such as U+00B2 (superscript two).
    int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The flag steers the ASCII path and the function the rest, so the two must name the same
// direction.
std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper, true); }
std::string to_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower, false); }

}  // namespace pelunox::executor::unicode
