#pragma once
// The value of one base64 digit, in the standard alphabet ("+" and "/") or
// the URL-safe one ("-" and "_"); -1 for any other character. The strict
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

// Standard alphabet, canonical "=" padding, zero bits past the data, no
// white space; the failure describes the fault ("Invalid symbol 32, offset
// 3.", "Invalid padding", ...).
Result<std::string> base64_decode_checked(std::string_view in);

}  // namespace pelunox
