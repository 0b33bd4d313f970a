#pragma once
// Forward declarations of the watched-input module.

namespace pelunox::fs_inputs {

struct FsInputEntry;
class FsInputStore;

}  // namespace pelunox::fs_inputs
