#pragma once
// The condenser uses the system's regular expressions.

#include "regex/regex.hpp"

namespace pelunox::condense {
using regex::Regex;
using regex::RegexMatch;
using regex::regex_escape;
}  // namespace pelunox::condense
