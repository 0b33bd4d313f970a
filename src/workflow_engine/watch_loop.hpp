#pragma once
// The manager's watch loop over the watched files and folders: every 2
// seconds one pass checks the watchers that are due, records what changed on
// them, announces each change as "fs.input" on the global channel and starts
// the published workflows that listen to its watcher (trigger "fs_input"),
// one event and one run after the other, before the next pass. The file
// system is read on the blocking pool, never on the asynchronous threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "fs_inputs/fs_event.hpp"
#include "fs_inputs/watch_state.hpp"
#include "workflow_engine/handle.hpp"

namespace pelunox::workflow_engine {
class WorkflowEngine;
}

namespace pelunox::workflow_engine::watch {

using fs_inputs::FsEvent;
using fs_inputs::FsWatchState;

// Seconds since 1970 (0 for a clock before 1970). Tests replace it.
using WatchClock = std::function<std::uint64_t()>;
std::uint64_t system_seconds();

inline constexpr std::chrono::seconds kPassInterval{2};

class WatchLoop {
public:
    WatchLoop(std::shared_ptr<const EngineHandle> app, std::shared_ptr<const workflow_engine::WorkflowEngine> engine,
              WatchClock clock = system_seconds);

    // One pass: copies the watchers, checks the due ones, records and fires
    // the events found; returns them. An empty store forgets every snapshot.
    Awaitable<std::vector<FsEvent>> run_pass();

    // Announces each event and starts its workflows, in order.
    Awaitable<void> fire_events(std::vector<FsEvent> events);
    // Starts the workflows that listen to the event's watcher, one after the
    // other, waiting for each run; results and errors are dropped.
    Awaitable<void> fire_entry_workflows(FsEvent event);

    FsWatchState& state() { return state_; }

private:
    std::shared_ptr<const EngineHandle> app_;
    std::shared_ptr<const workflow_engine::WorkflowEngine> engine_;
    WatchClock clock_;
    FsWatchState state_;
};

// The run variables of a triggered run for one event of a watcher titled
// `title`: {"path", "event", "input" (the title), "entry", "entry_title"}.
Json event_variables(const FsEvent& event, const std::string& title);

// Starts the loop on the executor; it runs until the process ends, its
// first pass 2 seconds from now.
void run_watch_loop(std::shared_ptr<const EngineHandle> app,
                    std::shared_ptr<const workflow_engine::WorkflowEngine> engine, Executor executor);

}  // namespace pelunox::workflow_engine::watch
