#pragma once
// Trying and running workflows, and reading their runs: the dry run of a
// draft, a triggered run of the published version, and the run records and
// reports the engine keeps per workflow id.
//
// A triggered run is started on a task of its own: a caller that stops
// waiting (a client that disconnects, an interrupted agent turn) leaves the
// run going to its end, so its record never stays "running".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "workflow_actions/handle.hpp"
#include "workflow_actions/refusal.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::workflow_actions {

// What a dry run or a trigger asks for.
struct RunRequest {
    // "on_demand" unless the body's "trigger" is a string (empty included).
    std::string trigger = "on_demand";
    // The body's "input" when present (null included), else {}.
    Json input = Json::object();
};

RunRequest run_request(const Json& body);

using RunDone = OneShot<Result<std::string>>;

// Starts run_triggered of the root's running engine on a task of its own;
// the run id or the engine's error arrives through the returned one-shot.
// The ids must already be single names.
// `on_started`, when given, is told the run's id as soon as it has one.
Result<std::shared_ptr<RunDone>> start_run(const workflow_engine::StartedEngine& started, std::string workspace,
                                           std::string workflow, std::string trigger, Json input,
                                           std::function<void(const std::string& run_id)> on_started = {});

// The simulated trace of the workspace's draft. A name that is not single,
// like a missing draft, is "draft not found".
Awaitable<Result<std::vector<std::string>>> dry_run_workflow(ActionHandle app, std::string workspace,
                                                             std::string company, std::string id, RunRequest request);

// What a trigger answers: the run's id, and when the run waits for the
// user to answer a question of one of its agents' turns, that question
// (its "session_id", "request_id" and "question").
struct TriggeredRun {
    std::string run_id;
    std::optional<Json> question;
};

// Runs the published version and waits for its end or first wait, or
// until one of its agents' turns waits for the user's answer (the run then
// goes on by itself once it is answered).
Awaitable<Result<TriggeredRun>> trigger_workflow(ActionHandle app, std::string workspace, std::string company,
                                                 std::string id, RunRequest request);

// The run listing's reply body {"runs": [...]} in compact JSON: the runs of
// one workflow as the store lists them; with no id (or an empty one) the
// runs of every published workflow, each run object given "workspace" and
// "workflow_name". Written straight from the store's compact texts.
std::string list_runs_body(const ActionHandle& app, const std::optional<std::string>& workflow_id);

// The run record in its written form; none when missing, unreadable or a
// name is not single.
std::optional<Json> read_run(const ActionHandle& app, const std::string& workflow_id, const std::string& run_id);

// The run's report text; empty when there is none.
std::string read_run_report(const ActionHandle& app, const std::string& workflow_id, const std::string& run_id);

}  // namespace pelunox::workflow_actions
