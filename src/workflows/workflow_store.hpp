#pragma once
// The workflow documents of every workspace on disk: drafts, the published
// version that triggers run, the disabled flag; and, per workflow, the run
// records, the run index and the reports. Every call reads the folders
// afresh; run files and published workflows that have not changed since the
// last listing are taken from the application's caches (workflows/caches.hpp)
// instead of being parsed again.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "models/workflow_run.hpp"
#include "workflows/caches.hpp"

namespace pelunox::workflows {

namespace fs = std::filesystem;

class WorkflowStore {
public:
    // `root` is the data directory; `caches` are the application's.
    WorkflowStore(fs::path root, std::shared_ptr<WorkflowCaches> caches)
        : root_(std::move(root)),
          caches_(caches ? std::move(caches) : std::make_shared<WorkflowCaches>())
    {}
    // For a caller with no application at hand: the store and its copies
    // share caches of their own, which start empty.
    explicit WorkflowStore(fs::path root) : WorkflowStore(std::move(root), nullptr) {}

    const fs::path& root() const { return root_; }
    const std::shared_ptr<WorkflowCaches>& caches() const { return caches_; }

    // Called after a change that affects scheduled jobs (set_disabled,
    // delete_draft); the scheduler connects it.
    void set_schedule_changed_hook(std::function<void()> hook) { schedule_changed_ = std::move(hook); }

    // ---- drafts and published versions ----
    fs::path drafts_dir(const std::string& workspace) const;
    fs::path published_dir(const std::string& workspace) const;

    std::vector<models::Workflow> list_drafts(const std::string& workspace) const;
    std::optional<models::Workflow> get_draft(const std::string& workspace, const std::string& id) const;
    Result<void> save_draft(const std::string& workspace, const models::Workflow& wf) const;
    // Removes the draft, the published version and this workspace's waiting
    // runs of the workflow. Run records stay; those of the waiting runs end
    // "cancelled".
    Result<void> delete_draft(const std::string& workspace, const std::string& id) const;

    std::optional<models::PublishedWorkflow> get_published(const std::string& workspace,
                                                           const std::string& id) const;
    // (workspace id, published version) over all workspaces, in no set order.
    std::vector<std::pair<std::string, models::PublishedWorkflow>> all_published() const;
    // The same list with each version shared, as kept by the cache.
    std::vector<std::pair<std::string, PublishedPtr>> all_published_shared() const;
    // Validates, then writes a new published version; returns its version id.
    // `not_stored`, when given, is set when the workflow was valid but its
    // file could not be written (a full disk), as opposed to refused.
    Result<std::string> publish(const std::string& workspace, const models::Workflow& wf,
                                const std::vector<std::string>& staff_ids,
                                const std::vector<std::string>& channel_ids, bool* not_stored = nullptr) const;

    std::optional<bool> is_disabled(const std::string& workspace, const std::string& id) const;
    Result<void> set_disabled(const std::string& workspace, const std::string& id, bool disabled) const;
    // The workspace holding the workflow: a published copy wins over a draft.
    std::optional<std::string> find_owner_workspace(const std::string& id) const;

    // ---- run records, index and reports ----
    fs::path runs_dir(const std::string& workflow_id) const;
    // Appends the index line and writes the initial record of a run.
    Result<void> begin_run(const models::Workflow& wf, const std::string& run_id, const std::string& started_at,
                           const std::string& trigger) const;
    Result<void> finish_run(const models::WorkflowRun& run) const;
    std::optional<models::WorkflowRun> get_run(const std::string& workflow_id, const std::string& run_id) const;
    // Record files (latest file name first) after the index lines of runs
    // that have no readable record, oldest start first.
    std::vector<Json> list_runs(const std::string& workflow_id) const;
    // The same list with each run in compact JSON, as kept by the cache.
    std::vector<ListedRunPtr> list_run_texts(const std::string& workflow_id) const;
    Result<void> write_report(const std::string& workflow_id, const std::string& run_id,
                              const std::string& text) const;
    std::string get_report(const std::string& workflow_id, const std::string& run_id) const;

private:
    fs::path workflows_root() const { return root_ / "config" / "ai" / "workflows"; }
    Result<void> write_published(const std::string& workspace, const std::string& id,
                                 const models::PublishedWorkflow& p) const;
    void schedule_changed() const;

    fs::path root_;
    std::shared_ptr<WorkflowCaches> caches_;
    std::function<void()> schedule_changed_;
};

}  // namespace pelunox::workflows
