#pragma once
// The one reader of the unsigned counts the terminal's words and variables
// hold: an optional "+" and decimal digits only, within 64 bits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::cli {

std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace pelunox::cli
