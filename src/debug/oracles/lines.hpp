#pragma once
// Line and number reading shared by the oracles' output parsers.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pelunox::debug::oracles {

// Lines at "\n"; a "\r" before it goes with it; a last line without a line
// feed counts when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

// An unsigned decimal number of ASCII digits with an optional leading "+";
// nothing for an empty text, a sign alone, any other character or a value
// past 64 bits.
std::optional<uint64_t> parse_count(std::string_view text);

// The last white-space separated word before byte `at` of the line.
std::string_view last_word_before(std::string_view line, size_t at);

// The runs of non-white-space characters of a line.
std::vector<std::string_view> fields(std::string_view line);

}  // namespace pelunox::debug::oracles
