#pragma once
// Base64 digits and encoding: the value of one digit, in the standard
// alphabet ("+" and "/") or the URL-safe one ("-" and "_"), -1 for any
// other character; the standard encoding with "=" padding; and the strict
// decoder of the standard alphabet with its fault descriptions.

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

// Standard alphabet, "=" padding, no line breaks.
inline std::string base64_encode(std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += kDigits[(n >> 6) & 63];
        out += kDigits[n & 63];
    }
    if (size_t rest = bytes.size() - i) {
        auto n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Standard alphabet, canonical "=" padding, zero bits past the data, no
// white space; the failure describes the fault ("Invalid symbol 32, offset
// 3.", "Invalid padding", ...).
Result<std::string> base64_decode_checked(std::string_view in);

}  // namespace pelunox
