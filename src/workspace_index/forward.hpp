#pragma once
// Forward declarations of the workspace index types.

namespace pelunox::workspace_index {

struct Chunk;
struct FileMeta;
struct IndexData;
class WorkspaceIndex;
class IndexManager;

}  // namespace pelunox::workspace_index
