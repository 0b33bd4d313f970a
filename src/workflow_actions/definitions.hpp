#pragma once
// The workflow definitions of a company's workspaces: the list of published
// workflows, reading one, saving and deleting drafts, publishing a draft and
// switching a workflow off or on.
//
// Workspace and workflow ids become folder and file names: one that is not a
// single name never reaches the store. Writing actions check the company
// (company_guard) after the names and before they touch the store; every
// `company` argument is the request's company.

#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "workflow_actions/handle.hpp"
#include "workflow_actions/refusal.hpp"

namespace pelunox::workflow_actions {

// Every published workflow of the company's workspaces (built-in ones
// left out), one entry per workflow id (the first met wins), sorted by id
// byte by byte: {"workflow", "published_version", "disabled",
// "draft_changed", "workspace"}.
Json list_published(const ActionHandle& app, const std::string& company);
// A page of the same list: up to `limit` entries after the workflow id
// `after` (from the first without one), the number of entries in the whole
// list, and the id of the page's last entry when more follow. Only the
// page's entries are read beside their published versions.
struct PublishedPage {
    Json entries = Json::array();
    size_t total = 0;
    std::optional<std::string> next;
};
PublishedPage list_published_page(const ActionHandle& app, const std::string& company, size_t limit,
                                  const std::optional<std::string>& after);

// The draft of the workspace with its published version ({"workflow",
// "published"}), else the first published version of that id in any
// workspace ({"workflow", "published", "workspace"}); none when neither
// exists or an id is not a single name.
std::optional<Json> read_workflow(const ActionHandle& app, const std::string& workspace, const std::string& id);

// Saves the workflow as the workspace's draft under its own id. An id that
// begins with "sys-" is refused: those belong to the system workflows, which
// are regenerated and pruned by their sync.
Result<models::Workflow> save_workflow(const ActionHandle& app, const std::string& workspace,
                                       const std::string& company, models::Workflow workflow);

// Deletes draft and published version; when the workspace has neither, the
// workspace that holds the workflow is tried.
Result<void> delete_workflow(const ActionHandle& app, const std::string& workspace, const std::string& company,
                             const std::string& id);

// Publishes the workspace's draft and announces "workflow.published" on the
// global channel; the new version id.
Result<std::string> publish_workflow(const ActionHandle& app, const std::string& workspace, const std::string& company,
                                     const std::string& id);

// Sets the disabled flag on the draft and on the published version.
Result<bool> set_workflow_disabled(const ActionHandle& app, const std::string& workspace, const std::string& company,
                                   const std::string& id, bool disabled);

}  // namespace pelunox::workflow_actions
