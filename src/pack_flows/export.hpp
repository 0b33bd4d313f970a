#pragma once
// Exporting part of a company as a pack: the chosen staff members, team
// rooms, workflows and workspaces, with a manifest that names what the pack
// needs, as a ZIP archive built in memory. The archive layout, in order:
//
//   pack.json                      the manifest (pretty JSON)
//   staff/NAME/staff.json          per member: the member record,
//   staff/NAME/persona.md          its persona and brief when readable
//   staff/NAME/brief.md
//   groups/ROOM.json               per room: the room record
//   workflows/WS/WF.json           per workflow, grouped by workspace
//   files/WS/REL                   the packed files of each workspace
//
// Workspaces are referred to inside the pack as "pack:workspace:<id>". Ids
// from the request and a workflow's own id must be single names; others are
// skipped with a warning, as are files that hold credentials: by their name,
// or by content that looks like a key unless the request names the file in
// "include_files".
//
// Blocking (store locks, file reads, zipping): call it on the blocking pool.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "models/workflow.hpp"
#include "pack_flows/bodies.hpp"
#include "pack_flows/handle.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::pack_flows {

struct ExportedPack {
    std::string archive;
    std::string id;  // the manifest id; the file is "<id>.zip"
    std::vector<std::string> warnings;
    // The archive paths left out because their content looks like a key:
    // what the request may name in "include_files" to pack them after all.
    std::vector<std::string> withheld;
};

// The pack; NotFound "company '<id as sent>' not found", or Failed when the
// archive cannot be built.
Result<ExportedPack> export_pack(const PackHandle& app, const PackExportBody& body);

// The workflows of the workspace's published folder, in listing order
// (files that cannot be read as published versions are passed over).
std::vector<models::Workflow> published_workflows(const workflows::WorkflowStore& store,
                                                  const std::string& workspace);

}  // namespace pelunox::pack_flows
