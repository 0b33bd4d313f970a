#pragma once
// Text crossing between the host and the script engine. The engine holds
// strings as UTF-16 code units; the host holds UTF-8 text, or raw bytes
// carried as byte-per-character strings (each character U+0000..U+00FF
// stands for one byte).

#include <string>
#include <string_view>

namespace pelunox::jsengine {

// UTF-8 text to UTF-16; every byte that starts no well-formed sequence
// becomes U+FFFD.
std::u16string utf8_to_units(std::string_view utf8);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string units_to_utf8(std::u16string_view units);

// Bytes to a byte-per-character string: byte b becomes U+00bb.
std::u16string bytes_to_units(std::string_view bytes);

// A string to bytes, one per character: the low 8 bits of its code point
// (a surrogate pair is one character, so one byte).
std::string units_to_bytes(std::u16string_view units);

}  // namespace pelunox::jsengine
