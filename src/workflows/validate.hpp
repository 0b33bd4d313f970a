#pragma once
// The check a workflow must pass before it is published: every problem in
// the document, one message each, in a fixed order.

#include <string>
#include <vector>

#include "models/workflow.hpp"

namespace pelunox::workflows {

// Empty when the workflow is valid. `staff_ids` and `channel_ids` are the
// staff members and channels that nodes may name.
std::vector<std::string> validate(const models::Workflow& wf, const std::vector<std::string>& staff_ids,
                                  const std::vector<std::string>& channel_ids);

}  // namespace pelunox::workflows
