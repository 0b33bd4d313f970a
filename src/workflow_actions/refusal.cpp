/*
 * Builds the Invalid error for a bad id and tests a pair of ids; refuse_name does not apply the
 * single-name rule itself, so its callers test first.
 */
#include "workflow_actions/refusal.hpp"

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_actions {

tl::unexpected<Error> refuse_name(std::string_view what, std::string_view id)
{
    // Length goes first, so an overlong id never reaches quoted_literal.
    if (id.size() > workflows::kMaxNameBytes)
        return fail(ErrorKind::Invalid, fmt::format("invalid {}: {}", what, workflows::too_long_text(id)));
    return fail(ErrorKind::Invalid, fmt::format("invalid {} {}: it must be one plain name", what, quoted_literal(id)));
}

bool single_names(std::string_view workspace, std::string_view workflow)
{
    return workflows::is_single_name(workspace) && workflows::is_single_name(workflow);
}

}  // namespace pelunox::workflow_actions
