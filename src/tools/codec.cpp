/*
 * Makes UUIDs and SHA-256 digests and converts text to and from hex, percent and base64 form. The
 * Tools methods are thin wrappers that answer with text, so a failed hex or base64 decode comes
 * back as a line starting with "Error:". Decoded bytes can be anything, which is why the three
 * decoders pass them through lossy_utf8 before answering. No state is kept between calls.
 */
#include "tools/codec.hpp"

#include <array>
#include <random>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"
#include "core/text/percent.hpp"
#include "core/text/sha256.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace codec {

std::string lossy_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        unsigned char c = p[i];
        size_t len = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // C0, C1 and F5 to FF never start a valid sequence; like a stray continuation byte they
        // leave len at 0.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            min = 0x10000;
        }
        bool good = len > 0 && i + len <= s.size();
        uint32_t cp = 0;
        if (good) {
            // The mask keeps the lead byte's payload bits: five, four or three for lengths 2, 3
            // and 4. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            cp = c & (0xFF >> (len + 1));
            for (size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    good = false;
                    break;
                }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates
            // such as ED A0 80 (0xD800) are rejected too.
            good = good && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (good) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\uFFFD";
            // Skip the maximal valid prefix of the broken sequence.
            size_t k = 1;
            // E2 82 41 gives one replacement mark and then "A", because 41 is no continuation byte
            // and is read afresh.
            while (len > 0 && k < len && i + k < s.size() && (p[i + k] & 0xC0) == 0x80)
                ++k;
            i += k;
        }
    }
    return out;
}

Result<std::string> base64_decode(std::string_view in)
{
    return base64_decode_checked(in);
}

std::string uuid_v4()
{
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::random_device rd;
        for (auto& x : b)
            x = static_cast<unsigned char>(rd());
    }
    // Sets the version digit to 4 and the variant bits to 10, so the fourth group starts with 8,
    // 9, a or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string hex = hex_lower(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace codec

std::string Tools::codec_uuid() const { return codec::uuid_v4(); }
std::string Tools::codec_sha256(const std::string& text) const { return pelunox::sha256_hex(text); }
std::string Tools::codec_hex_encode(const std::string& text) const { return hex_lower(text); }

std::string Tools::codec_hex_decode(const std::string& text) const
{
    std::string_view t = ascii_trim(text);
    // Both conditions must hold before the loop below, which reads t[i + 1] and uses the digit
    // values unchecked. Empty text passes and decodes to "".
    bool valid = t.size() % 2 == 0;
    for (char c : t)
        valid = valid && hex_digit_value(c) >= 0;
    if (!valid)
        return fmt::format("Error: invalid hex '{}'", t);
    std::string out;
    for (size_t i = 0; i < t.size(); i += 2)
        out.push_back(static_cast<char>(hex_digit_value(t[i]) * 16 + hex_digit_value(t[i + 1])));
    return codec::lossy_utf8(out);
}

std::string Tools::codec_url_encode(const std::string& text) const { return percent_encode(text); }

std::string Tools::codec_url_decode(const std::string& text) const { return codec::lossy_utf8(form_decode(text)); }

std::string Tools::codec_base64_encode(const std::string& text) const { return codec::base64_encode(text); }

std::string Tools::codec_base64_decode(const std::string& text) const
{
    auto r = codec::base64_decode(ascii_trim(text));
    if (!r)
        return "Error: " + r.error().message();
    return codec::lossy_utf8(*r);
}

}  // namespace pelunox::tools
