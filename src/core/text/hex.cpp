/*
 * Splits each byte into two digits, high half first; unsigned bytes keep the table index within 0
 * to 15.
 */
#include "core/text/hex.hpp"

namespace pelunox {

std::string hex_lower(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace pelunox
