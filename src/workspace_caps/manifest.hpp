#pragma once
// Every workspace is also a channel, "workspace:<id>", never stored in the
// channel store: its manifest names the workspace, three inputs (the trigger
// kinds of workflows) and six file interfaces on the workspace folder.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "stores/forward.hpp"

namespace pelunox::workspace_caps {

inline constexpr std::string_view kChannelPrefix = "workspace:";

// "workspace:" followed by the id.
std::string workspace_channel_id(std::string_view workspace_id);
// The workspace id of a channel id whose first ten characters are exactly
// "workspace:" (possibly empty); none for any other channel.
std::optional<std::string_view> workspace_id_of_channel(std::string_view channel_id);

// The manifest {id, title, workspace, path, kind, capabilities}. The store's
// lock is held only for the lookup. Never fails: an unknown id gives the id
// as title and an empty path.
Json capabilities(Locked<stores::WorkspaceStore>& workspaces, std::string_view workspace_id);

}  // namespace pelunox::workspace_caps
