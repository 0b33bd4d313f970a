#pragma once
// The system workflows: ordinary published workflows the system writes
// itself so that the scheduler carries out what other subsystems ask for.
// Every routine with a cron gets "sys-routine-<id>": a start.schedule node
// with the routine's cron and an act.routine node that starts the routine,
// switched off while the routine is disabled or panicked. While team rooms
// are switched on, every room trigger of kind "channel" (with a channel) or
// "fs_input" (with an input) gets "sys-<room>-<trigger>": the matching start
// node and an act.group.post node that posts into the room, switched off
// unless both the room and the trigger are enabled.
//
// sync_all regenerates all of them from the routine file, deletes the
// generated files ("sys-*.json") that no longer have a source, writes a
// workflow only when its draft or its published copy differs from what it
// should be, and refreshes the scheduler. Calls over one root run one at a
// time, so a call working from older routines never deletes what a newer
// call has just written.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/handle.hpp"
#include "core/locked.hpp"
#include "groups/forward.hpp"
#include "models/workflow.hpp"
#include "routines/routine.hpp"
#include "stores/forward.hpp"
#include "workflow_engine/engine.hpp"
#include "workflow_engine/job_book.hpp"

namespace pelunox::workflow_engine::system {

// A generated workflow and the workspace whose workflows it joins.
struct SystemWorkflow {
    std::string workspace;
    models::Workflow workflow;
};

// The meta flag is set or the id begins with "sys-".
bool is_system(const models::Workflow& workflow);

// The workflow of one routine (whatever its cron).
SystemWorkflow routine_workflow(const routines::Routine& routine);

// The workflows of a room's triggers, in trigger order (kinds other than
// "channel" and "fs_input", and triggers without their channel or input,
// give none).
std::vector<SystemWorkflow> group_workflows(const groups::Group& group);

// Every system workflow the given team rooms and the routines ask for: the
// rooms' in listing order first, then the routines'.
std::vector<SystemWorkflow> wanted_workflows(const std::vector<groups::Group>& groups,
                                             const std::vector<routines::Routine>& routines);

// The turn sync_all calls over one root take, one at a time (kept among the
// root's registered states).
struct SyncTurn {
    std::mutex mu;
};

// What sync_all reads: the data directory, the settings (whether team rooms
// are on) and the rooms; and what it holds: the root's sync turn and its
// scheduler job book (for a root without a running engine).
struct SyncSources {
    template <OtherThan<SyncSources> Root>
    SyncSources(Root& root)
        : data_dir(root.data_dir),
          engine(started_engine(root.registered)),
          turn(root.registered.template get_or_create<SyncTurn>()),
          jobs(scheduler::job_book(root.registered)),
          workflow_caches(root.workflow_caches),
          settings_(root.settings()),
          groups_(root.groups())
    {
    }

    Locked<stores::SettingsStore>& settings() const { return settings_; }
    Locked<groups::GroupStore>& groups() const { return groups_; }
    std::filesystem::path data_dir;
    // The root's slot for its running engine, whose scheduler is refreshed.
    std::shared_ptr<StartedEngine> engine;
    std::shared_ptr<SyncTurn> turn;
    std::shared_ptr<scheduler::JobBook> jobs;
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;

private:
    Locked<stores::SettingsStore>& settings_;
    Locked<groups::GroupStore>& groups_;
};

// See above; failures are logged, never reported.
void sync_all(const SyncSources& app);

}  // namespace pelunox::workflow_engine::system
