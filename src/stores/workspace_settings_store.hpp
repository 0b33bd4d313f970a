#pragma once
// Per-workspace settings (skills switched off, retrospective overrides) in
// "workspace-settings.json", a record map from workspace id to settings.
//
// Changes take the file's lock, re-read the file, apply themselves and write,
// so changes made by another process are kept; a write that fails is
// returned as an error and leaves the store as the file holds it. The store
// has no lock of its own: the application state keeps it behind one.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "stores/workspace_records.hpp"

namespace pelunox::stores {

class WorkspaceSettingsStore {
public:
    // Loads from `dir` (default: ~/.pelunox/data). Never fails.
    explicit WorkspaceSettingsStore(std::optional<std::filesystem::path> dir = std::nullopt);

    // The workspace's settings, or the defaults when it has none.
    WorkspaceSettings get(std::string_view workspace_id) const;
    // Replaces the workspace's settings whole and writes the file.
    Result<WorkspaceSettings> set(std::string_view workspace_id, WorkspaceSettings settings);
    // Removes the workspace's settings; the file is written in every case.
    Result<void> remove(std::string_view workspace_id);

    // Forgets every workspace's settings in memory; the file is not written.
    void clear_all() { settings_.clear(); }

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file() const { return dir_ / "workspace-settings.json"; }

private:
    std::filesystem::path dir_;
    std::map<std::string, WorkspaceSettings> settings_;
};

}  // namespace pelunox::stores
