#pragma once
// Bytes from the kernel's random source, for tokens, ids and temporary names.

#include <cstddef>
#include <string>

namespace pelunox {

// `n` random bytes; throws std::runtime_error when the source fails.
std::string random_bytes(std::size_t n);

}  // namespace pelunox
