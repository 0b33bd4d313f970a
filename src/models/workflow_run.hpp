#pragma once
// The record of one workflow run: its status, context, executed hops and
// transcripts, rewritten as the run progresses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::models {

enum class RunStatus { Running, Waiting, Success, Error, Cancelled };

std::string_view run_status_name(RunStatus s);
std::optional<RunStatus> parse_run_status(std::string_view text);

// One executed node: the route it took ("wait" when it paused the run).
struct Hop {
    std::string node;
    std::string route;
    std::string at;

    static Result<Hop> from_json(const Json& value);
    Json to_json() const;
};

Result<std::vector<Hop>> read_hops(const Json& value);
Json hops_json(const std::vector<Hop>& hops);

struct WorkflowRun {
    std::string id;
    std::string workflow_id;
    std::string version;
    Json trigger;  // {"kind": <trigger label>}
    RunStatus status = RunStatus::Running;
    Json context = Json::object();
    std::vector<Hop> hops;
    double cost = 0.0;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> error;
    Json transcripts = Json::object();  // node id -> list of messages

    static Result<WorkflowRun> from_json(const Json& value);
    Json to_json() const;
};

}  // namespace pelunox::models
