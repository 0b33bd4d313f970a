#pragma once
// The shell tool's helpers.

#include <string>
#include <string_view>

namespace pelunox::tools::exec {

// The text as one shell word: unchanged when made only of ASCII letters,
// digits and "+-./:@_", else single-quoted by core's shell_quoted ('\'' for
// a quote inside). A text holding a NUL byte, which no command line can
// carry, becomes '' (the git tools refuse such a value before).
std::string shell_escape(std::string_view text);

}  // namespace pelunox::tools::exec
