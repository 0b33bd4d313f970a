#pragma once
// Writing the compact JSON text of request bodies piece by piece, the same
// bytes to_compact_json gives for the same values: no ASCII escaping of
// characters outside ASCII, the short escapes for \b \t \n \f \r " and \,
// \u00xx for the other control characters, and a byte sequence that is not
// UTF-8 replaced by U+FFFD as the JSON library replaces it.

#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::json_text {

// Appends the compact text of `value`.
void append_compact(std::string& out, const Json& value);

// Appends `text` as a JSON string.
void append_string(std::string& out, std::string_view text);

// Whether the text is UTF-8 as the JSON library's decoder accepts it: no
// overlong forms, no surrogates, nothing past U+10FFFF, no sequence cut
// short.
bool strict_utf8(std::string_view text);

}  // namespace pelunox::json_text
