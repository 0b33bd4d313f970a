// The workspace index tools: workspace_search ranks the passages of the
// turn's working folder, workspace_index_status reports that folder's index.
// Both block on file access; the dispatcher runs them on a blocking worker
// thread and code actions call them on the interpreter's thread.

#include <algorithm>

#include "core/text/unicode.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"
#include "workspace_index/index_manager.hpp"

namespace pelunox::tools {

namespace {

constexpr uint64_t kMaxWorkspaceHits = 20;

}  // namespace

std::string Tools::workspace_search(const std::string& query, uint64_t limit,
                                    const std::optional<std::string>& glob) const
{
    if (!ctx.working_dir)
        return "workspace_search: no working directory for this session";
    if (unicode_blank(query))
        return "workspace_search: needs a query";
    if (!state || !state->workspace_indexes)
        return "workspace_search: the workspace index is not available in this process";
    uint64_t k = std::clamp<uint64_t>(limit, 1, kMaxWorkspaceHits);
    return state->workspace_indexes->search(*ctx.working_dir, query, static_cast<size_t>(k), glob);
}

std::string Tools::workspace_index_status() const
{
    if (!ctx.working_dir)
        return "workspace_index_status: no working directory for this session";
    if (!state || !state->workspace_indexes)
        return "workspace_index_status: the workspace index is not available in this process";
    return state->workspace_indexes->status(*ctx.working_dir);
}

}  // namespace pelunox::tools
