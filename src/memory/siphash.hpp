#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with a
// 128-bit key: the stable 64-bit hash that names workspace memory folders.

#include <cstdint>
#include <string_view>

namespace pelunox::memory {

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace pelunox::memory
