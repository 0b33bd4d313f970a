#pragma once
// The file-name patterns of a watcher's ignore list: "?" stands for one
// character, "*" for any run of characters (the empty run too), every other
// character for itself, capitals and small letters being different. A
// pattern is matched against the whole name, character by character (not
// byte by byte), with one-star backtracking.

#include <string_view>

namespace pelunox::fs_inputs {

// A "?" or a literal is tried before "*", so a "*" of the pattern also
// matches a "*" of the name as a literal.
bool name_matches(std::string_view pattern, std::string_view name);

}  // namespace pelunox::fs_inputs
