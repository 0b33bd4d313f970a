#pragma once
// What the RTF reader takes from the document's tables before its main
// pass: the document code page, the character set of each font, the
// paragraph styles with their bases resolved, and the list definitions as
// the list override table hands them to paragraphs.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/shared/list_build.hpp"

namespace pelunox::dedevi::formats::rtf::tables {

struct StyleDef {
    std::optional<uint8_t> outline;  // heading level 1-9
    std::optional<bool> bold, italic, strike, code;
};

struct ListLevelDef {
    std::vector<numbering::NumberText> pattern;
    bool legal = false;
    uint64_t start = 1;
    std::optional<MarkerKind> kind = MarkerKind::Bullet;  // none: not a list level
};

struct ListDef {
    std::array<ListLevelDef, 9> levels;
};

struct Prelude {
    std::string encoding = "windows-1252";
    std::map<int32_t, std::string> font_encodings;
    std::map<int32_t, StyleDef> styles;
    std::map<int32_t, ListDef> overrides;
};

// Fails only with the conversion's time or cancel error.
Expected<Prelude> read_prelude(std::string_view input);

// The number pattern of a \leveltext (a counted string) and \levelnumbers.
std::vector<numbering::NumberText> build_pattern(std::string_view level_text, std::string_view level_numbers,
                                                 std::string_view encoding);

// The WHATWG encoding of an \ansicpg value and of an \fcharset value (none:
// the document's).
std::string_view codepage_encoding(int64_t codepage);
std::optional<std::string_view> charset_encoding(int32_t charset);

// Bytes decoded with a leading UTF-8 or UTF-16 byte-order mark taking
// precedence over the given encoding.
std::string decode_with_bom(std::string_view bytes, std::string_view encoding);

}  // namespace pelunox::dedevi::formats::rtf::tables
