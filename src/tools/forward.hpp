#pragma once
// Forward declarations of the per-turn tool object.

namespace pelunox::tools {

class Tools;

}  // namespace pelunox::tools
