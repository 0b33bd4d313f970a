#pragma once
// Forward declarations of the memory module's types.

namespace pelunox::memory {

struct MemoryEntry;
class MemoryService;

}  // namespace pelunox::memory
