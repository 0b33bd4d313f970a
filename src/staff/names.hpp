#pragma once
// Member names and the texts a new member starts with: the name rules, the
// normalisation of a wished name, and the default persona and brief.

#include <string>
#include <string_view>

#include "staff/staff.hpp"

namespace pelunox::staff {

// Drops U+200B, U+200C, U+200D and U+FEFF, trims Unicode white space and
// joins the runs of non-space text with "-". Case and every other character
// stay: "  Ana  Maria " gives "Ana-Maria".
std::string staff_slug_normalize(std::string_view text);

// A name of 1 to 64 characters, not "build", "plan", "debug" or "main"
// (exact case), made of letters and digits of any script, "-" and "_", with
// at least one letter or digit.
bool valid_name(std::string_view text);

// The front-matter persona of a new member.
std::string default_persona(const Staff& staff);
// The standing orders of a new member.
std::string default_brief_text(const Staff& staff);

}  // namespace pelunox::staff
