/*
 * Saves a paused workflow run as one JSON object and restores it. `parse` turns text into a
 * document and hands it to `from_json`, which gives no member of the record a default and stops at
 * the first failure. The embedded workflow and the hops have their own readers and writers. A
 * member added to the record must go into both `from_json` and `to_json`, or saved records will
 * not load again.
 */
#include "models/waiting_record.hpp"

namespace pelunox::models {

namespace {

// Keeps order and repeats as they stand; an empty array gives an empty list.
Result<std::vector<std::string>> wr_strings(const Json& v, std::string_view key)
{
    if (!v.is_array())
        return fail(std::string(key) + ": expected an array");
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string())
            return fail(std::string(key) + ": expected strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<Json> wr_object(const FieldReader& r, std::string_view key)
{
    // Only the outer type is checked. Null is refused, and what the object holds is left to the
    // caller.
    Json v = TRY(r.get<Json>(key));
    if (!v.is_object())
        return fail(std::string(key) + ": expected an object");
    return v;
}

}  // namespace

Result<WaitingRecord> WaitingRecord::from_json(const Json& value)
{
    FieldReader r(value);
    WaitingRecord w;
    w.run_id = TRY(r.get<std::string>("run_id"));
    w.workspace = TRY(r.get<std::string>("workspace"));
    // The inner call makes sure of an object and names the key if it is not one; the outer call
    // reads it by the workflow's own, looser rules, so a workflow without a `name` still loads.
    w.workflow = TRY(Workflow::from_json(TRY(wr_object(r, "workflow"))));
    w.trigger = TRY(r.get<std::string>("trigger"));
    w.wait_node = TRY(r.get<std::string>("wait_node"));
    w.wait_kind = TRY(r.get<std::string>("wait_kind"));
    w.channel = TRY(r.get<std::string>("channel"));
    w.peer = TRY(r.get<std::string>("peer"));
    w.pattern = TRY(r.get<std::string>("pattern"));
    w.deadline_iso = TRY(r.get<std::string>("deadline_iso"));
    w.context = TRY(wr_object(r, "context"));
    w.visited = TRY(wr_strings(TRY(r.get<Json>("visited")), "visited"));
    w.stack = TRY(wr_strings(TRY(r.get<Json>("stack")), "stack"));
    // `read_hops` must accept the form that `hops_json` writes in `to_json`.
    w.hops = TRY(read_hops(TRY(r.get<Json>("hops"))));
    w.transcripts = TRY(wr_object(r, "transcripts"));
    w.cost = TRY(r.get<double>("cost"));
    w.started_at = TRY(r.get<std::string>("started_at"));
    w.waits_taken = TRY(r.get<std::uint64_t>("waits_taken"));
    return w;
}

Result<WaitingRecord> WaitingRecord::parse(std::string_view text)
{
    // Repeated members can be detected only while the text is read; a finished `Json` object no
    // longer shows them.
    Json doc = TRY(parse_workflow_json(text));
    return from_json(doc);
}

Json WaitingRecord::to_json() const
{
    Json o = Json::object();
    o["run_id"] = run_id;
    o["workspace"] = workspace;
    // Written with its defaults filled in, so it can hold more members than the text it was read
    // from.
    o["workflow"] = workflow.to_json();
    o["trigger"] = trigger;
    o["wait_node"] = wait_node;
    o["wait_kind"] = wait_kind;
    o["channel"] = channel;
    o["peer"] = peer;
    o["pattern"] = pattern;
    o["deadline_iso"] = deadline_iso;
    o["context"] = context;
    o["visited"] = visited;
    o["stack"] = stack;
    o["hops"] = hops_json(hops);
    o["transcripts"] = transcripts;
    o["cost"] = cost;
    o["started_at"] = started_at;
    o["waits_taken"] = waits_taken;
    return o;
}

}  // namespace pelunox::models
