#pragma once
// Base64 digits and encoding: the value of one digit, in the standard
// alphabet ("+" and "/") or the URL-safe one ("-" and "_"), -1 for any
// other character; the encoders of both alphabets, with "=" padding or
// without; and the strict decoders with their fault descriptions.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox {

inline int base64_digit(char c, bool url_safe = false)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == (url_safe ? '-' : '+'))
        return 62;
    if (c == (url_safe ? '_' : '/'))
        return 63;
    return -1;
}

enum class Base64Alphabet { standard, url_safe };

// "Required": the canonical "=" padding must be there; "optional": it may be
// left out, and when present must be canonical; "none": no "=" at all.
enum class Base64Padding { required, optional, none };

// No line breaks; "=" padding unless `pad` is false.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad);

// Standard alphabet, "=" padding, no line breaks.
inline std::string base64_encode(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::standard, true); }

// URL-safe alphabet, no padding (the form of JWTs and PKCE challenges).
inline std::string base64url_encode(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::url_safe, false); }

// Digits of the alphabet only, zero bits past the data, no white space,
// padding as `padding` says; the failure describes the fault ("Invalid
// symbol 32, offset 3.", "Invalid padding", ...).
Result<std::string> base64_decode(std::string_view in, Base64Alphabet alphabet, Base64Padding padding);

// Standard alphabet, canonical "=" padding, zero bits past the data, no
// white space; the failure describes the fault ("Invalid symbol 32, offset
// 3.", "Invalid padding", ...).
inline Result<std::string> base64_decode_checked(std::string_view in)
{
    return base64_decode(in, Base64Alphabet::standard, Base64Padding::required);
}

}  // namespace pelunox
