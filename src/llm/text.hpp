#pragma once
// Small text helpers of the provider client. Characters are Unicode scalar
// values of UTF-8 text; cuts never split a character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/ascii.hpp"

namespace pelunox::llm::text {

// ASCII letters lower-cased; other bytes unchanged.
using ::pelunox::ascii_lower;

bool contains(std::string_view haystack, std::string_view needle);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, uint32_t cp);

}  // namespace pelunox::llm::text
