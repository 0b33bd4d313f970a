#pragma once
// Installing a staged pack: the answers are resolved again, then, in order,
// the company is picked or created, the workspaces are created and filled
// with the pack's files, the staff members created, the rooms saved, the
// workflows saved and published, the Secretary's assignments refreshed, the
// setting answers written to "index.md" of the first workspace, and the
// install recorded in the installed-packs registry.
//
// After the resolution, only a workspace folder that cannot be created stops
// the install (what was made stays); a member, room or workflow that cannot
// be made becomes a warning. Ids from the pack that are not single names
// never reach a store. Copies take regular files and folders only, never a
// link.
//
// Blocking (store locks, file work): call it on the blocking pool.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "pack_flows/answer.hpp"
#include "pack_flows/bodies.hpp"
#include "pack_flows/handle.hpp"
#include "packs/records.hpp"

namespace pelunox::pack_flows {

namespace fs = std::filesystem;

using WorkspaceIds = std::map<std::string, std::string>;  // workspace key -> new workspace id

// Conflict with the conflicts the resolution found ("; " between them),
// Invalid when the company cannot be created, Failed when a workspace
// cannot.
Result<packs::PackInstallResult> install_from_staging(const PackHandle& app, const fs::path& staging,
                                                      const packs::PackManifest& manifest,
                                                      const packs::PackInstallAnswers& answers);

// Creates the member of the staff folder `folder` in the company; its
// assignments to workspaces the map lacks are dropped with a warning.
Result<void> install_staff(const PackHandle& app, const fs::path& folder, const std::string& company_id,
                           const WorkspaceIds& workspaces, std::vector<std::string>& warnings);

// Copies the folders and regular files below `source` into `target`
// (replacing files of the same name), best effort; links of any kind are
// passed over.
void copy_tree(const fs::path& source, const fs::path& target);

// The install endpoint's use case: the staged archive is unpacked into a
// private folder and installed; the folder is removed whatever the outcome,
// the archive once the install has run. 200 with the install result; 400
// when the archive is not staged or cannot be read, unpacked or opened; the
// install's own failures (409 conflicts, 400, 500).
PackAnswer pack_install(const PackHandle& app, const PackInstallBody& body);

}  // namespace pelunox::pack_flows
