#pragma once
// Writing a whole text to a file descriptor.

#include <string_view>

namespace pelunox {

// All of `text` to `fd`, however the writes split it and through signals
// that interrupt them; false on the first failure (errno says which) or a
// write that takes nothing.
bool write_all(int fd, std::string_view text);

}  // namespace pelunox
