#pragma once
// Character-level helpers of the code-action interpreter. Texts are UTF-8;
// "characters" are Unicode scalar values. Invalid UTF-8 decodes to U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelunox::executor::unicode {

// Decodes UTF-8 into scalar values; each maximal invalid subpart becomes U+FFFD.
std::u32string decode(std::string_view text);

// Appends the UTF-8 form of one scalar value (surrogates become U+FFFD).
void append(std::string& out, char32_t c);

std::string encode(std::u32string_view chars);

// Number of characters of a UTF-8 text that is known to be valid.
size_t count_chars(std::string_view text);

// Byte offset of the character at position `index` (index <= character count);
// the text must be valid UTF-8.
size_t byte_offset(std::string_view text, size_t index);

// What isdigit() answers: a text of one or more of 0 to 9 alone.
inline bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Length in bytes of the UTF-8 sequence that starts with this byte.
inline size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// A to Z, a to z, and above U+007F the Alphabetic property.
bool is_alphabetic(char32_t c);
// Alphabetic, 0 to 9, and above U+007F the numeric categories Nd, Nl, No.
bool is_alphanumeric(char32_t c);
inline bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_hex_digit(char32_t c)
{
    return is_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

// Full Unicode case mappings (a character may become several).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

}  // namespace pelunox::executor::unicode
