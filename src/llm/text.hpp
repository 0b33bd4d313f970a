#pragma once
// Small text helpers of the provider client. Characters are Unicode scalar
// values of UTF-8 text; cuts never split a character.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/ascii.hpp"

namespace pelunox::llm::text {

// ASCII letters lower-cased; other bytes unchanged.
using ::pelunox::ascii_lower;

bool contains(std::string_view haystack, std::string_view needle);

}  // namespace pelunox::llm::text
