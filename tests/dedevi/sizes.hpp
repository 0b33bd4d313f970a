#pragma once
// The unit the converter's tests give their sizes in.

#include <cstddef>

namespace pelunox::dedevi {

inline constexpr std::size_t kMiB = std::size_t(1) << 20;

}  // namespace pelunox::dedevi
