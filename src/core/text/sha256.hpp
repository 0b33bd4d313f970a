#pragma once
// SHA-256 of a byte string, written as 64 lower-case hexadecimal digits.

#include <string>
#include <string_view>

namespace pelunox {

std::string sha256_hex(std::string_view bytes);

}  // namespace pelunox
