#pragma once
// The byte codecs of the script host object: standard base64 (the decoder is
// strict), lower-case hex, SHA-256, random bytes and version 4 UUIDs.

#include <optional>
#include <string>
#include <string_view>

#include "core/random.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"

namespace pelunox::script_host {

// Standard base64 (A-Z a-z 0-9 + /) padded with "=".
using pelunox::base64_encode;

// Strict standard base64 after trimming Unicode white space at both ends:
// length a multiple of 4, the canonical padding, no character outside the
// alphabet (inner white space included) and zero bits past the data in the
// last character. Nothing for any other text.
std::optional<std::string> base64_decode_strict(std::string_view text);

// The SHA-256 digest (32 bytes) of `bytes`.
std::string sha256(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool valid_utf8(std::string_view bytes);


// A random version 4 UUID, lower case, hyphenated (36 characters).
std::string uuid_v4();

}  // namespace pelunox::script_host
