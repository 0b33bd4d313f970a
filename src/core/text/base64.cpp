#include "core/text/base64.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace pelunox {

Result<std::string> base64_decode_checked(std::string_view in)
{
    size_t pad_at = in.find('=');
    size_t data = pad_at == std::string_view::npos ? in.size() : pad_at;
    for (size_t i = 0; i < data; ++i)
        if (base64_digit(in[i]) < 0)
            return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(in[i]), i));
    size_t pads = in.size() - data;
    for (size_t i = data; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c != '=') {
            if (base64_digit(static_cast<char>(c)) < 0)
                return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
            // Data after padding: the padding stands where it cannot.
            return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), data));
        }
    }
    size_t rem = data % 4;
    if (rem == 1)
        return fail(fmt::format("Invalid input length: {}", data));
    size_t want = rem == 0 ? 0 : 4 - rem;
    if (rem == 0 && pads > 0)
        return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), data));
    if (pads != want)
        return fail("Invalid padding");
    std::string out;
    out.reserve(data / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data; ++i) {
        acc = (acc << 6) | static_cast<uint32_t>(base64_digit(in[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    if (rem != 0) {
        uint32_t mask = rem == 2 ? 0x0F : 0x03;
        unsigned char last = static_cast<unsigned char>(in[data - 1]);
        uint32_t v = static_cast<uint32_t>(base64_digit(static_cast<char>(last)));
        if (v & mask)
            return fail(fmt::format("Invalid last symbol 0x{:02x} ('{}') at offset {}, decoded as 0b{:08b}.", last,
                                    static_cast<char>(last), data - 1, v));
    }
    return out;
}

}  // namespace pelunox
