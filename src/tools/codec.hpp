#pragma once
// Exact text transformations for the agent: hashing, Base64, hexadecimal and
// URL encoding, random identifiers. Decoded bytes that are not valid UTF-8
// come back with U+FFFD in their place.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/text/base64.hpp"

namespace pelunox::tools::codec {

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
using pelunox::base64_encode;
// Standard alphabet, canonical padding, zero trailing bits.
Result<std::string> base64_decode(std::string_view text);
std::string uuid_v4();

}  // namespace pelunox::tools::codec
