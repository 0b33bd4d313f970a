#pragma once
// Heading levels from the names of paragraph styles, for readers whose
// styles may carry no outline level: "heading 2" and the names word
// processors give that style in other languages ("Überschrift 2",
// "Titre 2", "Заголовок 2", "عنوان ۲", ...), compared without case.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::dedevi::headings {

// The level 1-9 a style's name gives, or none.
std::optional<uint8_t> level_of_style_name(std::string_view name);

}  // namespace pelunox::dedevi::headings
