#include "core/text/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace pelunox {

namespace {

// Digit values of the standard alphabet; 0x80 marks every other byte, so
// one OR over a run of digits tells whether any of them was bad.
const std::array<uint8_t, 256> kDigitTable = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        int v = base64_digit(static_cast<char>(c));
        t[c] = v < 0 ? 0x80 : static_cast<uint8_t>(v);
    }
    return t;
}();

}  // namespace

Result<std::string> base64_decode_checked(std::string_view in)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    size_t pad_at = in.find('=');
    size_t data = pad_at == std::string_view::npos ? in.size() : pad_at;
    uint8_t seen = 0;
    for (size_t i = 0; i < data; ++i)
        seen |= kDigitTable[bytes[i]];
    if (seen & 0x80)
        for (size_t i = 0; i < data; ++i)
            if (kDigitTable[bytes[i]] & 0x80)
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
    // Every byte is a digit now: whole groups of four give three bytes, a
    // last group of two or three gives one or two.
    std::string out(data / 4 * 3 + (rem == 0 ? 0 : rem - 1), '\0');
    char* o = out.data();
    size_t i = 0;
    auto digit = [&](size_t at) { return static_cast<uint32_t>(kDigitTable[bytes[at]]); };
    for (; i + 4 <= data; i += 4, o += 3) {
        uint32_t n = digit(i) << 18 | digit(i + 1) << 12 | digit(i + 2) << 6 | digit(i + 3);
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>(n >> 8);
        o[2] = static_cast<char>(n);
    }
    if (rem >= 2) {
        uint32_t n = digit(i) << 18 | digit(i + 1) << 12 | (rem == 3 ? digit(i + 2) << 6 : 0);
        *o++ = static_cast<char>(n >> 16);
        if (rem == 3)
            *o = static_cast<char>(n >> 8);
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
