#pragma once
// Why a workflow action did not happen is an Error whose kind the HTTP layer
// turns into a status: Invalid (the request or the store refused it: a bad
// name, a failed save), NotFound (nothing of that name exists), Conflict (the
// workspace belongs to another company) or Failed (the workflow engine is not
// running in this process, or the run could not be stored).

#include <string_view>

#include "core/error.hpp"

namespace pelunox::workflow_actions {

// The Invalid refusal of an id that is not a single name ("invalid workflow
// id 'a/b'").
tl::unexpected<Error> refuse_name(std::string_view what, std::string_view id);

// True when both ids may become folder or file names (see
// workflows::is_single_name: not empty, ".", "..", and free of "/", "\",
// ":" and NUL).
bool single_names(std::string_view workspace, std::string_view workflow);

}  // namespace pelunox::workflow_actions
