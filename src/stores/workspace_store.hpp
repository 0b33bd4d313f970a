#pragma once
// Workspaces: named folders in which agents work, each owned by a company,
// kept in "workspaces.json" (a record map from id to workspace) in the
// store's folder. An older "projects.json" is taken over once when
// "workspaces.json" does not exist yet.
//
// Changes take the file's lock, re-read the file, apply themselves and write,
// so changes made by another process are kept; a write that fails is
// returned as an error and leaves the store as the file holds it. The store
// has no lock of its own: the application state keeps it behind one.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "stores/workspace_records.hpp"

namespace pelunox::stores {

class WorkspaceStore {
public:
    // Loads from `dir` (default: ~/.pelunox/data). Never fails.
    explicit WorkspaceStore(std::optional<std::filesystem::path> dir = std::nullopt);

    std::optional<Workspace> get_workspace(std::string_view id) const;
    // Workspaces that are not built in, of one company (exact id) or of all,
    // newest update first.
    std::vector<Workspace> list_workspaces() const;
    std::vector<Workspace> list_workspaces_for(std::optional<std::string_view> company_id) const;
    // Workspaces not built in whose company is `company_id` or empty.
    size_t count_for_company(std::string_view company_id) const;

    Result<Workspace> create_workspace(std::string_view name, std::string_view path);
    Result<Workspace> create_workspace_for(std::string_view name, std::string_view path,
                                           std::string_view company_id);
    // Nothing for an unknown id (and nothing is written).
    Result<std::optional<Workspace>> update_workspace(std::string_view id, std::optional<std::string_view> name,
                                                      std::optional<std::string_view> path);
    Result<std::optional<Workspace>> update_workspace_full(std::string_view id,
                                                           std::optional<std::string_view> name,
                                                           std::optional<std::string_view> path,
                                                           std::optional<std::string_view> company_id);
    // Writes the file also for an unknown id.
    Result<void> delete_workspace(std::string_view id);

    // The first workspace (not built in) whose folder is `path`, comparing
    // canonical paths when both resolve, else the texts.
    std::optional<Workspace> find_workspace_by_path(std::string_view path) const;

    // The built-in Secretary workspace of a company at `folder`, made or moved
    // there when needed (the folder is created).
    Result<Workspace> builtin_secretary_workspace(const std::filesystem::path& folder);
    Result<Workspace> builtin_secretary_workspace_for(const std::filesystem::path& folder,
                                                      std::string_view company_id);

    // Forgets every workspace in memory; the file is not written.
    void clear_all() { workspaces_.clear(); }

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file() const { return dir_ / "workspaces.json"; }

private:
    using Map = std::map<std::string, Workspace>;
    Result<void> update(const std::function<Result<bool>(Map&)>& change);

    std::filesystem::path dir_;
    Map workspaces_;
};

namespace workspaces {

// ~/.pelunox/data (./.pelunox/data when no home folder is known): the folder
// of the workspace, workspace-settings and provider stores when none is given.
std::filesystem::path default_folder();

}  // namespace workspaces

}  // namespace pelunox::stores
