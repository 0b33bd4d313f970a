#include "script_host/codec.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include <openssl/sha.h>

#include "core/text/base64.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::script_host {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view in)
{
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text)
{
    std::string_view s = unicode_trim(text);
    if (s.size() % 4 != 0)
        return std::nullopt;
    size_t pad = 0;
    if (!s.empty() && s.back() == '=')
        pad = (s.size() >= 2 && s[s.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(s.size() / 4 * 3);
    for (size_t i = 0; i < s.size(); i += 4) {
        bool last = i + 4 == s.size();
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = s[i + k];
            bool padding_slot = last && k >= 4 - pad;
            int d = padding_slot ? (c == '=' ? 0 : -1) : base64_digit(c);
            if (d < 0)
                return std::nullopt;
            v = (v << 6) | uint32_t(d);
        }
        size_t keep = last ? 3 - pad : 3;
        // The bits beyond the data in the last character must be zero.
        if (last && pad == 1 && (v & 0xFF) != 0)
            return std::nullopt;
        if (last && pad == 2 && (v & 0xFFFF) != 0)
            return std::nullopt;
        out += char((v >> 16) & 0xFF);
        if (keep > 1)
            out += char((v >> 8) & 0xFF);
        if (keep > 2)
            out += char(v & 0xFF);
    }
    return out;
}

std::string sha256(std::string_view bytes)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

bool valid_utf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        Utf8Char c = utf8_decode(bytes, i);
        if (!c.valid)
            return false;
        i += c.size;
    }
    return true;
}


std::string uuid_v4()
{
    std::string b = random_bytes(16);
    b[6] = char((uint8_t(b[6]) & 0x0F) | 0x40);
    b[8] = char((uint8_t(b[8]) & 0x3F) | 0x80);
    std::string hex = hex_lower(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20);
}

}  // namespace pelunox::script_host
