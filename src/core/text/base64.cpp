/*
 * Turns bytes into base64 digits and back, three bytes to four digits through a 24-bit integer.
 * Encoding cannot fail. Decoding first settles that the input is well formed (digits, then
 * padding, then length) and only then sizes and fills the output, so the conversion loop needs no
 * checks. The unused bits of the last digit are tested at the end, and a fault there discards the
 * finished output.
 */
#include "core/text/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace pelunox {

namespace {

// Digit values of one alphabet; 0x80 marks every other byte, so one OR
// over a run of digits tells whether any of them was bad.
std::array<uint8_t, 256> digit_table(bool url_safe)
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        int v = base64_digit(static_cast<char>(c), url_safe);
        t[c] = v < 0 ? 0x80 : static_cast<uint8_t>(v);
    }
    return t;
}

// Filled once at static initialization and const afterwards, so concurrent decodes read them
// without a lock.
const std::array<uint8_t, 256> kStandardTable = digit_table(false);
const std::array<uint8_t, 256> kUrlSafeTable = digit_table(true);

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad)
{
    static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const char* digits = alphabet == Base64Alphabet::url_safe ? kUrlSafe : kStandard;
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters. Unpadded output may use fewer.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
    // inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += digits[(n >> 6) & 63];
        out += digits[n & 63];
    }
    // One or two bytes are left. They fill the high end of the 24 bits and the low bits stay zero:
    // "Ma" is 0x4D6100, giving digits 19, 22, 4 and "TWE=", while "M" gives "TQ==".
    if (size_t rest = bytes.size() - i) {
        auto n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        if (rest == 2)
            out += digits[(n >> 6) & 63];
        if (pad)
            out += rest == 2 ? "=" : "==";
    }
    return out;
}

Result<std::string> base64_decode(std::string_view in, Base64Alphabet alphabet, Base64Padding padding)
{
    const bool url_safe = alphabet == Base64Alphabet::url_safe;
    const auto& table = url_safe ? kUrlSafeTable : kStandardTable;
    // Unsigned, so that a byte of 0x80 or more indexes the table's upper half and not a negative
    // place.
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    // Everything before the first "=" has to be digits; what follows may only be more "=".
    size_t pad_at = in.find('=');
    size_t data = pad_at == std::string_view::npos ? in.size() : pad_at;
    uint8_t seen = 0;
    for (size_t i = 0; i < data; ++i)
        seen |= table[bytes[i]];
    // Digit values stay below 64, so bit 7 can come only from a bad byte. The second scan runs
    // just on failure, to find the first one's offset.
    if (seen & 0x80)
        for (size_t i = 0; i < data; ++i)
            if (table[bytes[i]] & 0x80)
                return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(in[i]), i));
    size_t pads = in.size() - data;
    for (size_t i = data; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // The first byte that is not "=" decides the message: one outside the alphabet is reported
        // itself, a digit puts the blame on the first "=".
        if (c != '=') {
            if (base64_digit(static_cast<char>(c), url_safe) < 0)
                return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
            // Data after padding: the padding stands where it cannot.
            return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), data));
        }
    }
    if (pads > 0 && padding == Base64Padding::none)
        return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), data));
    // A last group of one digit holds 6 bits, too few for a byte, so no padding can make it
    // complete.
    size_t rem = data % 4;
    if (rem == 1)
        return fail(fmt::format("Invalid input length: {}", data));
    // Two leftover digits want two "=", three want one. Whole groups want none, so "TWFu=" is
    // refused at offset 4.
    size_t want = rem == 0 ? 0 : 4 - rem;
    if (rem == 0 && pads > 0)
        return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), data));
    // Partial padding fails even when padding is optional: "TQ" may pass there, "TQ=" never does.
    bool pads_ok = pads == want || (pads == 0 && padding != Base64Padding::required);
    if (!pads_ok)
        return fail("Invalid padding");
    // Every byte is a digit now: whole groups of four give three bytes, a
    // last group of two or three gives one or two.
    std::string out(data / 4 * 3 + (rem == 0 ? 0 : rem - 1), '\0');
    char* o = out.data();
    size_t i = 0;
    auto digit = [&](size_t at) { return static_cast<uint32_t>(table[bytes[at]]); };
    for (; i + 4 <= data; i += 4, o += 3) {
        uint32_t n = digit(i) << 18 | digit(i + 1) << 12 | digit(i + 2) << 6 | digit(i + 3);
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>(n >> 8);
        o[2] = static_cast<char>(n);
    }
    // Two digits carry one byte and three carry two; the loop above has left i and o at this last
    // group.
    if (rem >= 2) {
        uint32_t n = digit(i) << 18 | digit(i + 1) << 12 | (rem == 3 ? digit(i + 2) << 6 : 0);
        *o++ = static_cast<char>(n >> 16);
        if (rem == 3)
            *o = static_cast<char>(n >> 8);
    }
    if (rem != 0) {
        // Two digits are 12 bits for 8 of data, leaving 4 spare; three are 18 for 16, leaving 2.
        // Spare bits must be zero so that each byte string has one spelling: "TWE=" ends in 4
        // (0b100) and passes, "TWF=" ends in 5 and fails.
        uint32_t mask = rem == 2 ? 0x0F : 0x03;
        unsigned char last = static_cast<unsigned char>(in[data - 1]);
        uint32_t v = static_cast<uint32_t>(base64_digit(static_cast<char>(last), url_safe));
        if (v & mask)
            return fail(fmt::format("Invalid last symbol 0x{:02x} ('{}') at offset {}, decoded as 0b{:08b}.", last,
                                    static_cast<char>(last), data - 1, v));
    }
    return out;
}

}  // namespace pelunox
