#pragma once
// The glob matcher shared by the fs tool and the workspace index search.

#include <string_view>

namespace pelunox {

// Byte-wise, case-sensitive; "**" (with a "/" right after it) matches any
// run of bytes, "*" any run without "/", "?" one byte that is not "/".
// Runs in time proportional to pattern length times text length.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace pelunox
