#pragma once
// Format detection by content: PDF and RTF by signature, legacy Office by
// the streams of the compound file, ZIP packages by what they contain.
// Never fails; every problem only leaves a test undecided.

#include <optional>
#include <string_view>

#include "dedevi/format.hpp"

namespace pelunox::dedevi::detect {

std::optional<Format> from_bytes(std::string_view bytes);
std::optional<Format> mimetype_format(std::string_view text);
// The namespace of an OOXML main part's root element (null: none).
std::optional<Format> root_element_format(const std::string* ns);

}  // namespace pelunox::dedevi::detect
