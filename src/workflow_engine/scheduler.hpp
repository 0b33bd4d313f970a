#pragma once
// The scheduler: jobs made from the timed start nodes (start.schedule,
// start.briefing, start.interval) of published workflows, kept in
// "data/scheduler.json", and the loop that wakes at each due time (at the
// latest on the next minute boundary) and fires the due ones through
// the engine front, each fire in a task of its own with up to three retries
// (after 2, 4 and 6 s).
//
// Every load-change-save of the job file holds the lock of the root's job
// book, and the book remembers which jobs have a fire task alive, so a
// refresh never clears `running` under a live fire.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "workflow_engine/job_book.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::workflow_engine {
class WorkflowEngine;
using SysClock = std::chrono::system_clock;
}

namespace pelunox::workflow_engine::scheduler {

namespace fs = std::filesystem;

struct ScheduledJob {
    std::string key;  // "{workspace}:{workflow}:{node}"
    std::string workspace;
    std::string workflow;
    std::string node_id;
    std::string cron;
    std::string timezone;
    std::string next_run;
    std::optional<std::string> last_run;
    std::string overlap = "skip";
    bool catch_up = false;
    bool enabled = true;
    bool running = false;
    // How often the wall clock was seen stepping back under this job; part
    // of its fire keys, so that due times met again fire again.
    std::uint64_t rewinds = 0;

    Json to_json() const;
    // Nothing when a required member is missing.
    static std::optional<ScheduledJob> from_json(const Json& value);
};

using JobTable = std::map<std::string, ScheduledJob>;

fs::path job_file(const fs::path& root);
// Empty when the file is missing or does not read as a job table.
JobTable load(const fs::path& root);
void save(const fs::path& root, const JobTable& table);

// Rebuilds the jobs from the published, enabled workflows: a job exists
// exactly for each timed start node whose cron ever fires, in the data
// directory of the store.
void refresh(JobBook& book, const workflows::WorkflowStore& store, SysClock::time_point now);

// The fire key of a job due at `next_run`: job key (workspace included)
// and the due time.
std::string fire_key(const ScheduledJob& job, const std::string& next_run);
// "briefing", "interval" or "schedule".
std::string trigger_label(const workflows::WorkflowStore& store, const ScheduledJob& job);

struct Fire {
    ScheduledJob job;  // as it was due (next_run is the due time)
    std::string label;
};
// One tick: marks each due job running and advances it, and hands back the
// fires to start. A job whose fire key was seen before is only advanced.
std::vector<Fire> take_due(const WorkflowEngine& engine, SysClock::time_point now);
// Runs one fire with its retries, then clears `running`.
Awaitable<void> fire(std::shared_ptr<const WorkflowEngine> engine, Fire f);
// How long the loop sleeps from `now`: until the earliest due time of a job
// that can fire, at most until the next minute boundary (never zero).
SysClock::duration until_next_look(const fs::path& root, SysClock::time_point now);
// Wakes at each due time of the engine clock and fires what is due, for ever.
Awaitable<void> run_loop(std::shared_ptr<const WorkflowEngine> engine);

}  // namespace pelunox::workflow_engine::scheduler
