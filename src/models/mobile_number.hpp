#pragma once
// Mobile numbers as the Secretary's login flows and the desk lookup compare
// them: only the digits count, and Iranian numbers take the "+98" form. The
// stored form of a peer's number, so it sits with the records.

#include <string>
#include <string_view>

namespace pelunox::models {

// The digits of the text in order: ASCII digits as they are, Arabic-Indic
// and Persian digits as the ASCII digit of the same value; every other
// character dropped.
std::string ascii_digits(std::string_view text);

// Keeps the digits of the text (ASCII, Arabic-Indic and Persian digits, the
// latter two turned into ASCII) and gives the international form:
//   ""                 when there is no digit,
//   "+98" + digits     for 10 digits beginning with 9,
//   "+98" + digits[1:] for 11 digits beginning with 0,
//   "+" + digits       otherwise.
std::string normalize_mobile(std::string_view text);

}  // namespace pelunox::models
