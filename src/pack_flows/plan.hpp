#pragma once
// Planning a pack installation: the wizard's answers turned into a concrete
// install (`resolve_install`: which company, which workspaces in which
// folders, which staff members, rooms and workflows), with the conflicts
// that block it and the warnings about what will be skipped; and the plan
// endpoint's use case, which runs it over a private unpacked copy of the
// staged archive.
//
// Blocking (store locks, file work): call it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pack_flows/answer.hpp"
#include "pack_flows/bodies.hpp"
#include "pack_flows/handle.hpp"
#include "packs/records.hpp"

namespace pelunox::pack_flows {

namespace fs = std::filesystem;

struct ResolvedInstall {
    std::optional<std::string> company_id;  // none: the company is created
    std::string company_name;
    bool create_company = false;
    // The selected workspaces with their target folders, in manifest order.
    std::vector<std::pair<packs::PackWorkspace, fs::path>> workspaces;
    std::vector<std::string> staff;   // staff folder names, ascending
    std::vector<std::string> groups;  // room ids, ascending
    std::vector<packs::PackWorkflowPick> workflows;
};

struct InstallResolution {
    std::vector<std::string> conflicts;  // in the order found
    std::optional<ResolvedInstall> resolved;  // exactly when no conflict
    std::vector<std::string> warnings;
};

// Never fails: conflicts are found in the order company, pack folder,
// workspaces (a folder that is a workspace already, one that is not empty,
// two workspaces on one folder), staff, rooms. Staff folder names and room
// ids that are not single names are skipped with a warning. Reads stores,
// writes nothing.
InstallResolution resolve_install(const PackHandle& app, const fs::path& staging, const packs::PackManifest& manifest,
                                  const packs::PackInstallAnswers& answers);

// 200 {"ok", "conflicts", "warnings", "satisfied" (for "default"),
// "planned_workspaces": [{"key", "name", "path"}]}; 400 when the archive is
// not staged or cannot be read, unpacked or opened.
PackAnswer pack_plan(const PackHandle& app, const PackInstallBody& body);

// The refusal of an archive path that names no staged pack.
PackAnswer not_staged();

}  // namespace pelunox::pack_flows
