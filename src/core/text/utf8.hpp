#pragma once
// Reading and writing UTF-8 text: characters are counted by their lead
// bytes, so a cut never splits one; decoding walks one character at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelunox {

// One character read from UTF-8 text. A byte that does not start a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included) comes back as a one-byte invalid character, so callers can copy
// it through unchanged and never lose or reinterpret bytes.
struct Utf8Char {
    char32_t code = 0;  // the code point; U+FFFD for an invalid byte
    size_t size = 0;    // bytes taken from the text (1..4)
    bool valid = false;
};

// Decodes the character that starts at byte `at` (which must be < text.size()).
Utf8Char utf8_decode(std::string_view text, size_t at);

// Appends the UTF-8 form of a code point (values past U+10FFFF and surrogates
// are written as U+FFFD). Inline, so that a library loaded at run time can
// use it without the executable's symbols.
inline void utf8_append(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_encode(char32_t cp);

// Number of characters (lead bytes).
size_t utf8_char_count(std::string_view text);

// Byte length of the first `n` characters (the whole text when it has fewer).
size_t utf8_prefix_bytes(std::string_view text, size_t n);

// Every lead byte is followed by the continuation bytes it announces and no
// continuation byte stands alone. Overlong forms and surrogates are not
// looked for.
bool utf8_well_formed(std::string_view text);

// The end of the run of ASCII bytes that starts at `from`: the first byte at
// or after it of 0x80 or above, or the text's size. Sixty-four bytes at a
// time where the processor has SSE2, then eight.
size_t ascii_run_end(std::string_view text, size_t from);

// Every character decodes by utf8_decode's rule: the text is one that
// utf8_lossy gives back unchanged. Runs of ASCII are passed over as
// ascii_run_end passes them.
bool utf8_valid(std::string_view text);

// The first `n` characters (the whole text when it has fewer).
std::string utf8_first_chars(std::string_view text, size_t n);

// The last `n` characters (the whole text when it has fewer).
std::string utf8_last_chars(std::string_view text, size_t n);

// The bytes as UTF-8 text: every byte that starts no well-formed character
// (utf8_decode's rule) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace pelunox
