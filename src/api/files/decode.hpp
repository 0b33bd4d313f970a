#pragma once
// Turning a file's bytes into text: a byte-order mark picks UTF-8, UTF-16 or
// UTF-32; without one, valid UTF-8 stays UTF-8 and text with many zero bytes
// on one side of its two-byte units is read as UTF-16; the rest is binary.

#include <string>
#include <string_view>

namespace pelunox::api::files {

struct DecodedText {
    std::string text;
    // "utf-8", "utf-8-bom", "utf-16le", "utf-16be", "utf-32le", "utf-32be"
    // or "binary".
    std::string encoding;
    bool binary = false;
};

DecodedText fs_decode_text(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Units of two bytes (a final odd byte dropped) as UTF-16, each unpaired
// surrogate becoming U+FFFD.
std::string fs_utf16_lossy(std::string_view bytes, bool little_endian);
// Units of four bytes (a final incomplete unit dropped), each unit that is
// not a scalar value becoming U+FFFD.
std::string fs_utf32_lossy(std::string_view bytes, bool little_endian);

}  // namespace pelunox::api::files
