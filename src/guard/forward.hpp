#pragma once
// Forward declarations of the guard module.

namespace pelunox::guard {

class Guard;

}  // namespace pelunox::guard
