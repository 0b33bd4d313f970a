#pragma once
// Forward declarations of the workflows module for the headers that hold
// the application's workflow caches by pointer.

namespace pelunox::workflows {

struct WorkflowCaches;

}  // namespace pelunox::workflows
