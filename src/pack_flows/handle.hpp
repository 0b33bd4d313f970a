#pragma once
// PackHandle: what pack inspection, planning, installation and export reach
// of the application: the data directory, the company, staff, workspace and
// team-room stores, the skill catalogues, the slot of the running workflow
// engine and the workflow caches, the limits of unpacking an archive, and
// the two questions put to the Secretary (pack_flows/secretary_calls.hpp).
// Built from the composition root by the pack routes.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "companies/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "groups/forward.hpp"
#include "pack_flows/secretary_calls.hpp"
#include "packs/unpack.hpp"
#include "skills/catalogue_of.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::pack_flows {

struct PackHandle {
    template <OtherThan<PackHandle> Root>
    PackHandle(Root& root)
        : data_dir(root.data_dir),
          skills_for_company(skills::catalogue_of(root)),
          secretary_joins_groups(
              [&root](const std::string& company) { return pack_flows::secretary_joins_groups(root, company); }),
          refresh_secretary_assignments([&root] { pack_flows::refresh_secretary_assignments(root); }),
          engine(workflow_engine::started_engine(root.registered)),
          workflow_caches(root.workflow_caches),
          unpack_limits(root.unpack_limits),
          companies_(root.companies()),
          staff_(root.staff()),
          workspaces_(root.workspaces()),
          groups_(root.groups())
    {}

    Locked<companies::CompanyStore>& companies() const { return companies_; }
    Locked<staff::StaffStore>& staff() const { return staff_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    Locked<groups::GroupStore>& groups() const { return groups_; }

    std::filesystem::path data_dir;
    skills::CatalogueOf skills_for_company;
    // The company's Secretary joins new team rooms by itself.
    std::function<bool(const std::string& company_id)> secretary_joins_groups;
    // The Secretary's member and assignments of every company, refreshed.
    std::function<void()> refresh_secretary_assignments;
    // The root's slot for its running workflow engine.
    std::shared_ptr<workflow_engine::StartedEngine> engine;
    // The application's caches of its workflow folders.
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;
    // How far the application lets an archive unpack (the root's).
    const packs::UnpackLimits& unpack_limits;

private:
    Locked<companies::CompanyStore>& companies_;
    Locked<staff::StaffStore>& staff_;
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<groups::GroupStore>& groups_;
};

}  // namespace pelunox::pack_flows
