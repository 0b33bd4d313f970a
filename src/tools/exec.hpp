#pragma once
// The shell tool's helpers.

#include <string>
#include <string_view>

namespace pelunox::tools::exec {

// The text as one shell word: unchanged when made only of ASCII letters,
// digits and "+-./:@_", else single-quoted ('\'' for a quote inside).
std::string shell_escape(std::string_view text);

}  // namespace pelunox::tools::exec
