#pragma once
// Why a workflow action did not happen: the kind of refusal (which the
// HTTP layer turns into a status) and its message.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace pelunox::workflow_actions {

enum class RefusalKind {
    // The request or the store refused it (a bad name, a failed save).
    Invalid,
    // Nothing of that name exists.
    NotFound,
    // The workspace belongs to another company.
    OtherCompany,
    // The workflow engine is not running in this process.
    Unavailable,
};

struct Refusal {
    RefusalKind kind = RefusalKind::Invalid;
    std::string message;
};

template <typename T>
using Outcome = tl::expected<T, Refusal>;

tl::unexpected<Refusal> refuse(RefusalKind kind, std::string message);

// The refusal of an id that is not a single name ("invalid workflow id 'a/b'").
tl::unexpected<Refusal> refuse_name(std::string_view what, std::string_view id);

// True when both ids may become folder or file names (see
// workflows::is_single_name: not empty, ".", "..", and free of "/", "\",
// ":" and NUL).
bool single_names(std::string_view workspace, std::string_view workflow);

}  // namespace pelunox::workflow_actions
