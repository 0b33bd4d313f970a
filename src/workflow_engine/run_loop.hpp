#pragma once
// Running a published workflow: a fresh run from its start node
// (run_workflow), the continuation of a paused run (resume_waiting_run), and
// the start-up pass over continuations that a crash interrupted.
//
// A run is one coroutine; a nested run is awaited inside its parent's node.
// Limits: nesting depth 5, `max_steps` of the budget (100 when 0), 20 waits.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

inline constexpr unsigned kMaxDepth = 5;
inline constexpr std::uint64_t kDefaultMaxSteps = 100;
inline constexpr std::uint64_t kMaxWaits = 20;

// The beginning of the error of a run whose record could not be written (a
// full disk): nothing ran, and the caller's request failed.
inline constexpr std::string_view kRunNotStored = "the run could not be stored";

// Ok(run id) for every run that got past its start, whatever its status;
// an error for too deep a nesting, for a node missing from the graph and
// for a run whose record could not be written (kRunNotStored).
// `on_started`, when given, is told the run's id once its record is written.
Awaitable<Result<std::string>> run_workflow(const EngineServices& services, std::string workspace,
                                            models::Workflow workflow, std::string trigger, Json variables,
                                            unsigned depth,
                                            std::function<void(const std::string& run_id)> on_started = {});

enum class ResumeOutcome {
    NoRecord,  // nothing to continue (no record, or another path claimed it)
    Stale,     // the record is not the wait the caller saw; left waiting
    Walked,    // the run went on and paused again or ended
};

// Continues a paused run from its wait node on `route` ("reply", "timeout"
// or "done") with `variables` set over its saved context. The waiting record
// is claimed first (renamed to "<run id>.claim"), so only one caller
// continues it; the claim goes once the run has paused again or ended.
// `expected_deadline`, when given, is the deadline of the record the caller
// matched: a record with another deadline is a later wait and is left alone.
Awaitable<ResumeOutcome> resume_waiting_run(const EngineServices& services, std::string run_id, std::string route,
                                            std::map<std::string, Json> variables,
                                            std::optional<std::string> expected_deadline = std::nullopt);

// At start-up: a claim left by a process that stopped while continuing a
// run ends that run with status "error" (its nodes may have acted already,
// so they are not run again). A claim whose run has paused again since only
// loses its claim file. How many runs were ended.
Awaitable<std::size_t> recover_interrupted_runs(const EngineServices& services);

// At start-up, after recover_interrupted_runs: a run whose record still
// reads "running" was cut off by the process's end (a waiting run reads
// "waiting"); it ends with status "error", "interrupted by a restart".
// Runs this process has begun since are left alone. How many were ended.
std::size_t end_abandoned_runs(const EngineServices& services);

}  // namespace pelunox::workflow_engine
