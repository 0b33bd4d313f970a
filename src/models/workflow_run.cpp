/*
 * Turns run records and their hops into JSON and back, with one table pairing each status with its
 * name for both directions. Reading goes member by member and gives up at the first failure, so a
 * caller gets a whole run or an error, never a half-filled one. Writing puts out all members, with
 * null for a finish time or error that is not set.
 */
#include "models/workflow_run.hpp"

#include <array>

namespace pelunox::models {

namespace {

// A new status needs its row here and a larger array size; without a row it is written as
// "running" and its own name is refused on reading.
constexpr std::array<std::pair<RunStatus, std::string_view>, 5> kRunStatusNames{{
    {RunStatus::Running, "running"},
    {RunStatus::Waiting, "waiting"},
    {RunStatus::Success, "success"},
    {RunStatus::Error, "error"},
    {RunStatus::Cancelled, "cancelled"},
}};

}  // namespace

std::string_view run_status_name(RunStatus s)
{
    for (const auto& [v, name] : kRunStatusNames)
        if (v == s)
            return name;
    return "running";
}

std::optional<RunStatus> parse_run_status(std::string_view text)
{
    for (const auto& [v, name] : kRunStatusNames)
        if (name == text)
            return v;
    // The match is exact, so "Running" with a capital is unknown.
    return std::nullopt;
}

Result<Hop> Hop::from_json(const Json& value)
{
    FieldReader r(value);
    Hop h;
    h.node = TRY(r.get<std::string>("node"));
    h.route = TRY(r.get<std::string>("route"));
    h.at = TRY(r.get<std::string>("at"));
    return h;
}

Json Hop::to_json() const { return Json{{"node", node}, {"route", route}, {"at", at}}; }

// One bad hop refuses the whole list; an empty array gives an empty list.
Result<std::vector<Hop>> read_hops(const Json& value)
{
    if (!value.is_array())
        return fail(std::string("hops: expected an array"));
    std::vector<Hop> out;
    for (const auto& h : value)
        out.push_back(TRY(Hop::from_json(h)));
    return out;
}

Json hops_json(const std::vector<Hop>& hops)
{
    Json out = Json::array();
    for (const auto& h : hops)
        out.push_back(h.to_json());
    return out;
}

Result<WorkflowRun> WorkflowRun::from_json(const Json& value)
{
    FieldReader r(value);
    WorkflowRun run;
    run.id = TRY(r.get<std::string>("id"));
    run.workflow_id = TRY(r.get<std::string>("workflow_id"));
    run.version = TRY(r.get<std::string>("version"));
    // Both are checked before value.at reads them below, since that call needs the key to exist.
    // When both are missing, the message names trigger.
    if (!r.has("trigger") || !r.has("context"))
        return fail(std::string(r.has("trigger") ? "missing member `context`" : "missing member `trigger`"));
    run.trigger = value.at("trigger");
    auto status = parse_run_status(TRY(r.get<std::string>("status")));
    if (!status)
        return fail(std::string("unknown run status"));
    run.status = *status;
    run.context = value.at("context");
    run.hops = TRY(read_hops(TRY(r.get<Json>("hops"))));
    run.cost = TRY(r.get<double>("cost"));
    run.started_at = TRY(r.get<std::string>("started_at"));
    run.finished_at = TRY(r.get_opt<std::string>("finished_at"));
    run.error = TRY(r.get_opt<std::string>("error"));
    // Transcripts may be left out, and the run then keeps its default empty object; a value of
    // another type is refused.
    if (r.has("transcripts")) {
        const Json& t = value.at("transcripts");
        if (!t.is_object())
            return fail(std::string("transcripts: expected an object"));
        run.transcripts = t;
    }
    return run;
}

Json WorkflowRun::to_json() const
{
    Json o = Json::object();
    o["id"] = id;
    o["workflow_id"] = workflow_id;
    o["version"] = version;
    o["trigger"] = trigger;
    o["status"] = run_status_name(status);
    o["context"] = context;
    o["hops"] = hops_json(hops);
    o["cost"] = cost;
    o["started_at"] = started_at;
    o["finished_at"] = finished_at ? Json(*finished_at) : Json();
    o["error"] = error ? Json(*error) : Json();
    o["transcripts"] = transcripts;
    return o;
}

}  // namespace pelunox::models
