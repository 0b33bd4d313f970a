/*
 * Keeps a map of settings in memory that mirrors one JSON file. Reads are answered from memory
 * alone, while set and remove go through update_json_map, which is handed both the file and the
 * map.
 */
#include "stores/workspace_settings_store.hpp"

#include "core/log.hpp"
#include "stores/files.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::stores {

namespace fs = std::filesystem;

WorkspaceSettingsStore::WorkspaceSettingsStore(std::optional<fs::path> dir)
    : dir_(dir ? std::move(*dir) : workspaces::default_folder())
{
    // A folder that cannot be made is only logged; construction goes on to the load.
    if (auto r = create_private_dir(dir_); !r)
        log::linef("workspaces", "{}", r.error().to_string());
    settings_ = load_json_map<WorkspaceSettings>(file());
}

WorkspaceSettings WorkspaceSettingsStore::get(std::string_view workspace_id) const
{
    auto it = settings_.find(std::string(workspace_id));
    return it == settings_.end() ? WorkspaceSettings{} : it->second;
}

Result<WorkspaceSettings> WorkspaceSettingsStore::set(std::string_view workspace_id, WorkspaceSettings settings)
{
    // The change copies `settings` instead of moving it, because the same value is returned after
    // the write.
    TRY(update_json_map<WorkspaceSettings>(file(), settings_, [&](auto& map) {
        map.insert_or_assign(std::string(workspace_id), settings);
    }));
    return settings;
}

Result<void> WorkspaceSettingsStore::remove(std::string_view workspace_id)
{
    return update_json_map<WorkspaceSettings>(file(), settings_,
                                              [&](auto& map) { map.erase(std::string(workspace_id)); });
}

}  // namespace pelunox::stores
