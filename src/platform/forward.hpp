#pragma once
// Forward declarations of the platform types that other modules hold by
// pointer.

namespace pelunox::platform {
class ChildTrees;
struct SpawnOptions;
}  // namespace pelunox::platform
