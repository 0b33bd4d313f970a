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

std::optional<std::string> base64_decode_strict(std::string_view text)
{
    auto decoded = base64_decode_checked(unicode_trim(text));
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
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
