#pragma once
// Bytes as lower-case hexadecimal text, two digits per byte.

#include <string>
#include <string_view>

namespace pelunox {

std::string hex_lower(std::string_view bytes);

}  // namespace pelunox
