#pragma once
// Character sets by WHATWG Encoding label, decoded through ICU (opened
// with the first text that is not UTF-8). One decoder for every reader
// that meets legacy text (XML parts, CSV, Word, RTF).

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::dedevi::encoding {

// The encoding a WHATWG label names ("latin1" -> "windows-1252"), ASCII case
// ignored, surrounding ASCII white space ignored; none for unknown labels.
std::optional<std::string_view> lookup_label(std::string_view label);

// The bytes decoded from the named encoding (a name lookup_label gives) into
// UTF-8; malformed sequences become U+FFFD. "UTF-8" is decoded lossily.
std::string decode(std::string_view bytes, std::string_view encoding);

}  // namespace pelunox::dedevi::encoding
