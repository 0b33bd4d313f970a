#pragma once
// Whether a number format shows its number as a date-time or a duration:
// the built-in format ids and the codes of custom formats.

#include <cstdint>
#include <string_view>

namespace pelunox::dedevi::sheet {

enum class DateKind : uint8_t { None, DateTime, Duration };

// A built-in format id (0-163), no code needed.
DateKind builtin_format_kind(uint32_t id);
// A format code such as "yyyy-mm-dd", "[h]:mm:ss" or "#,##0.00".
DateKind format_code_kind(std::string_view code);

}  // namespace pelunox::dedevi::sheet
