/*
 * OpenSSL's one-shot SHA256 fills a fixed array, which goes to the hex writer with its length, as
 * a digest may contain zero bytes.
 */
#include "core/text/sha256.hpp"

#include <array>

#include <openssl/sha.h>

#include "core/text/hex.hpp"

namespace pelunox {

std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace pelunox
