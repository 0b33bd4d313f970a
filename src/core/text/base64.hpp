#pragma once
// The value of one base64 digit, in the standard alphabet ("+" and "/") or
// the URL-safe one ("-" and "_"); -1 for any other character.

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

}  // namespace pelunox
