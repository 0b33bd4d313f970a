/*
 * Collects channel ids by appending source after source, without sorting or removing duplicates; a
 * missing connector manager merely skips the stored channels.
 */
#include "workflow_engine/channel_ids.hpp"

#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "fs_inputs/files_channel.hpp"
#include "stores/workspace_store.hpp"
#include "workspace_caps/manifest.hpp"

namespace pelunox::workflow_engine {

std::vector<std::string> known_channel_ids(const ChannelSources& app)
{
    std::vector<std::string> ids;
    if (app.connectors)
        for (auto& channel : app.connectors->channels().lock()->list())
            ids.push_back(std::move(channel.id));
    // Added unconditionally, so the list is never empty, even without a manager or workspaces.
    ids.emplace_back(fs_inputs::kFilesChannelId);
    for (const auto& workspace : app.workspaces().lock()->list_workspaces())
        ids.push_back(workspace_caps::workspace_channel_id(workspace.id));
    return ids;
}

}  // namespace pelunox::workflow_engine
