/*
 * Reads and writes workflow documents, and the published form that wraps one, as JSON. Text enters
 * through `parse_workflow_json`; `from_json` then works down the record, where each reader wraps
 * its value in `WfFields`, makes sure it is an object and takes members by name, and the first
 * failure travels up through `TRY`. A missing optional member takes a default, but a present null
 * counts as a wrong type, except for `config` and `extra`, which accept any value. Writing fills
 * in all defaults and uses the current name of members that have an alias.
 */
#include "models/workflow.hpp"

#include <fmt/format.h>

namespace pelunox::models {

namespace {

// Reads the members of one workflow record with the document's own messages.
class WfFields {
public:
    // Holds a reference to the value and a view of the name, so both must outlive this object.
    WfFields(const Json& v, std::string_view what) : v_(v), what_(what) {}

    // Must run before any lookup. On a value that is not an object each lookup finds nothing, so a
    // string given as the budget would otherwise read as a budget of defaults.
    Result<void> require_object() const
    {
        if (!v_.is_object())
            return fail(fmt::format("invalid type: {}, expected {}", json_type_name(v_), what_));
        return {};
    }

    const Json* find(std::string_view key) const
    {
        // The pointer leads into the wrapped document. A null pointer means the member is absent;
        // a member holding JSON null gives a real pointer.
        auto it = v_.find(key);
        return it == v_.end() ? nullptr : &*it;
    }

    // The member under `key`, else under `alias`; both present is a repeat.
    Result<const Json*> find_aliased(std::string_view key, std::string_view alias) const
    {
        const Json* a = find(key);
        const Json* b = find(alias);
        // Refused even when both hold equal values. The message uses the current name, not the
        // alias.
        if (a && b)
            return fail(fmt::format("duplicate field `{}`", key));
        // Null when neither is present, which leaves the caller to decide: `deliver_to` then stays
        // empty, while `routes` refuses the node.
        return a ? a : b;
    }

    // `j` must not be null; callers deal with an absent member first.
    static Result<std::string> as_string(const Json* j, std::string_view key)
    {
        if (!j->is_string())
            return fail(wrong(key, *j, "a string"));
        return j->get<std::string>();
    }

    static Result<std::vector<std::string>> as_strings(const Json* j, std::string_view key)
    {
        if (!j->is_array())
            return fail(wrong(key, *j, "a sequence"));
        std::vector<std::string> out;
        out.reserve(j->size());
        // An error inside the list names the field but not the position of the element.
        for (const auto& e : *j) {
            if (!e.is_string())
                return fail(wrong(key, e, "a string"));
            out.push_back(e.get<std::string>());
        }
        return out;
    }

    Result<std::string> str(std::string_view key) const
    {
        const Json* j = find(key);
        if (!j)
            return fail(fmt::format("missing field `{}`", key));
        return as_string(j, key);
    }

    Result<std::string> str_or(std::string_view key) const
    {
        const Json* j = find(key);
        // The default covers absence only; a present value of another type still refuses. Naming
        // the `Result` type gives both branches the same type.
        return j ? as_string(j, key) : Result<std::string>(std::string());
    }

    Result<bool> flag_or(std::string_view key, bool fallback) const
    {
        const Json* j = find(key);
        if (!j)
            return fallback;
        // No conversion takes place: 1 and "true" are both refused.
        if (!j->is_boolean())
            return fail(wrong(key, *j, "a boolean"));
        return j->get<bool>();
    }

    Result<std::vector<std::string>> strings_or(std::string_view key) const
    {
        const Json* j = find(key);
        return j ? as_strings(j, key) : Result<std::vector<std::string>>(std::vector<std::string>{});
    }

    Json value_or_null(std::string_view key) const
    {
        const Json* j = find(key);
        // Absent and null become the same value here, so an absent member is written back as null.
        return j ? *j : Json();
    }

    static std::string wrong(std::string_view key, const Json& v, std::string_view expected)
    {
        return fmt::format("invalid type for field `{}`: {}, expected {}", key, json_type_name(v), expected);
    }

private:
    const Json& v_;
    std::string_view what_;
};

// Calls `read_one` on the elements in document order and keeps that order. An absent list is
// empty, and one failing element refuses the whole list.
template <typename T, typename F>
Result<std::vector<T>> wf_read_list(const WfFields& f, std::string_view key, F&& read_one)
{
    std::vector<T> out;
    const Json* j = f.find(key);
    if (!j)
        return out;
    if (!j->is_array())
        return fail(WfFields::wrong(key, *j, "a sequence"));
    out.reserve(j->size());
    for (const auto& e : *j)
        out.push_back(TRY(read_one(e)));
    return out;
}

Result<Budget> wf_read_budget(const Json& v)
{
    WfFields f(v, "struct Budget");
    TRY(f.require_object());
    Budget b;
    // Applies when a budget is given without `max_steps`. When the workflow has no budget at all,
    // this function is not called and the initial value of `Workflow::budget` stands.
    b.max_steps = 100;
    if (const Json* j = f.find("max_cost")) {
        // Integers count as numbers too, so 5 is read as 5.0.
        if (!j->is_number())
            return fail(WfFields::wrong("max_cost", *j, "f64"));
        b.max_cost = j->get<double>();
    }
    if (const Json* j = f.find("max_steps")) {
        // A non-negative integer may be held as signed or unsigned, and both forms pass. The sign
        // is tested before the conversion, which would wrap -1 to a huge count. 100.0 is refused
        // because it is a floating-point value.
        if (!j->is_number_unsigned() && !(j->is_number_integer() && j->get<std::int64_t>() >= 0))
            return fail(WfFields::wrong("max_steps", *j, "u64"));
        b.max_steps = j->get<std::uint64_t>();
    }
    return b;
}

Result<WorkflowMeta> wf_read_meta(const Json& v)
{
    WfFields f(v, "struct Meta");
    TRY(f.require_object());
    WorkflowMeta m;
    m.data_path = TRY(f.str_or("data_path"));
    m.log_path = TRY(f.str_or("log_path"));
    // Older-style documents with "outputs" fill the same member, and `wf_meta_json` writes it as
    // "deliver_to".
    if (const Json* j = TRY(f.find_aliased("deliver_to", "outputs")))
        m.deliver_to = TRY(WfFields::as_strings(j, "deliver_to"));
    m.system = TRY(f.flag_or("system", false));
    m.group = TRY(f.str_or("group"));
    m.group_title = TRY(f.str_or("group_title"));
    m.trigger = TRY(f.str_or("trigger"));
    m.routine = TRY(f.str_or("routine"));
    m.routine_title = TRY(f.str_or("routine_title"));
    return m;
}

Result<NodeInteraction> wf_read_interaction(const Json& v)
{
    WfFields f(v, "struct NodeInteraction");
    TRY(f.require_object());
    NodeInteraction i;
    i.id = TRY(f.str_or("id"));
    i.kind = TRY(f.str_or("kind"));
    i.label = TRY(f.str_or("label"));
    i.config = f.value_or_null("config");
    // An interaction that does not mention `enabled` is on.
    i.enabled = TRY(f.flag_or("enabled", true));
    return i;
}

Result<Node> wf_read_node(const Json& v)
{
    WfFields f(v, "struct Node");
    TRY(f.require_object());
    Node n;
    n.id = TRY(f.str("id"));
    n.kind = TRY(f.str("kind"));
    n.label = TRY(f.str_or("label"));
    // Unlike `interactions`, this list is required: an empty array is accepted, an absent one is
    // not.
    const Json* routes = TRY(f.find_aliased("routes", "outputs"));
    if (!routes)
        return fail(std::string("missing field `routes`"));
    n.routes = TRY(WfFields::as_strings(routes, "routes"));
    n.extra = f.value_or_null("extra");
    n.interactions = TRY(wf_read_list<NodeInteraction>(f, "interactions", wf_read_interaction));
    return n;
}

Result<Edge> wf_read_edge(const Json& v)
{
    WfFields f(v, "struct Edge");
    TRY(f.require_object());
    Edge e;
    e.from = TRY(f.str("from"));
    e.to = TRY(f.str("to"));
    e.route = TRY(f.str("route"));
    return e;
}

Json wf_strings_json(const std::vector<std::string>& v)
{
    // Starting from an array makes an empty list come out as [] rather than null, which the
    // readers would refuse.
    Json out = Json::array();
    for (const auto& s : v)
        out.push_back(s);
    return out;
}

Json wf_meta_json(const WorkflowMeta& m)
{
    Json o = Json::object();
    o["data_path"] = m.data_path;
    o["log_path"] = m.log_path;
    o["deliver_to"] = wf_strings_json(m.deliver_to);
    o["system"] = m.system;
    o["group"] = m.group;
    o["group_title"] = m.group_title;
    o["trigger"] = m.trigger;
    o["routine"] = m.routine;
    o["routine_title"] = m.routine_title;
    return o;
}

Json wf_node_json(const Node& n)
{
    Json o = Json::object();
    o["id"] = n.id;
    o["kind"] = n.kind;
    o["label"] = n.label;
    o["routes"] = wf_strings_json(n.routes);
    o["extra"] = n.extra;
    Json list = Json::array();
    for (const auto& i : n.interactions) {
        Json io = Json::object();
        io["id"] = i.id;
        io["kind"] = i.kind;
        io["label"] = i.label;
        io["config"] = i.config;
        io["enabled"] = i.enabled;
        list.push_back(std::move(io));
    }
    o["interactions"] = std::move(list);
    return o;
}

}  // namespace

// The dot is part of the prefix: "start.x" matches, while "start" and "starter" do not.
bool is_start_kind(std::string_view kind) { return kind.starts_with("start."); }

Result<Json> parse_workflow_json(std::string_view text)
{
    auto doc = parse_json(text);
    if (!doc) {
        // The shared reader says "duplicate member `x`"; documents say field.
        std::string msg = doc.error().to_string();
        // Anything before the prefix is dropped: an error ending in "duplicate member `id`"
        // becomes "duplicate field `id`". Other errors pass through unchanged.
        constexpr std::string_view prefix = "duplicate member ";
        if (auto at = msg.find(prefix); at != std::string::npos)
            return fail("duplicate field " + msg.substr(at + prefix.size()));
        return fail(std::move(doc.error()));
    }
    return std::move(*doc);
}

Result<Workflow> Workflow::from_json(const Json& value)
{
    WfFields f(value, "struct Workflow");
    TRY(f.require_object());
    Workflow w;
    // The only member required at this level.
    w.id = TRY(f.str("id"));
    w.name = TRY(f.str_or("name"));
    w.description = TRY(f.str_or("description"));
    w.active = TRY(f.flag_or("active", false));
    w.disabled = TRY(f.flag_or("disabled", false));
    w.timezone = TRY(f.str_or("timezone"));
    if (const Json* b = f.find("budget"))
        w.budget = TRY(wf_read_budget(*b));
    w.guard_profile = TRY(f.str_or("guard_profile"));
    if (const Json* m = f.find("meta"))
        w.meta = TRY(wf_read_meta(*m));
    w.nodes = TRY(wf_read_list<Node>(f, "nodes", wf_read_node));
    // Edges are read on their own, without checking that `from` and `to` name nodes in the list
    // above.
    w.edges = TRY(wf_read_list<Edge>(f, "edges", wf_read_edge));
    // The trailing underscore is needed because `requires` is a C++ keyword; the JSON key goes
    // without it.
    w.requires_ = TRY(f.strings_or("requires"));
    return w;
}

Result<Workflow> Workflow::parse(std::string_view text)
{
    // Repeated members are caught in this step; `from_json` on a ready document cannot see them.
    Json doc = TRY(parse_workflow_json(text));
    return from_json(doc);
}

Json Workflow::to_json() const
{
    Json o = Json::object();
    o["id"] = id;
    o["name"] = name;
    o["description"] = description;
    o["active"] = active;
    o["disabled"] = disabled;
    o["timezone"] = timezone;
    Json b = Json::object();
    b["max_cost"] = budget.max_cost;
    b["max_steps"] = budget.max_steps;
    o["budget"] = std::move(b);
    o["guard_profile"] = guard_profile;
    o["meta"] = wf_meta_json(meta);
    Json ns = Json::array();
    for (const auto& n : nodes)
        ns.push_back(wf_node_json(n));
    o["nodes"] = std::move(ns);
    Json es = Json::array();
    // A braced list of pairs that each start with a string builds a JSON object, not an array.
    for (const auto& e : edges)
        es.push_back(Json{{"from", e.from}, {"to", e.to}, {"route", e.route}});
    o["edges"] = std::move(es);
    o["requires"] = wf_strings_json(requires_);
    return o;
}

std::string Workflow::to_pretty() const { return to_pretty_json(to_json()); }

Result<PublishedWorkflow> PublishedWorkflow::from_json(const Json& value)
{
    WfFields f(value, "struct Published");
    TRY(f.require_object());
    PublishedWorkflow p;
    p.version = TRY(f.str("version"));
    p.published_at = TRY(f.str("published_at"));
    // `doc` is fetched as a raw member so that its absence gets its own message; a null or other
    // non-object is refused by the workflow reader.
    const Json* doc = f.find("doc");
    if (!doc)
        return fail(std::string("missing field `doc`"));
    p.doc = TRY(Workflow::from_json(*doc));
    return p;
}

Result<PublishedWorkflow> PublishedWorkflow::parse(std::string_view text)
{
    Json doc = TRY(parse_workflow_json(text));
    return from_json(doc);
}

Json PublishedWorkflow::to_json() const
{
    Json o = Json::object();
    o["version"] = version;
    o["published_at"] = published_at;
    // The nested document is written in full by `Workflow::to_json`, defaults included, so it can
    // differ from the text that was read.
    o["doc"] = doc.to_json();
    return o;
}

std::string PublishedWorkflow::to_pretty() const { return to_pretty_json(to_json()); }

}  // namespace pelunox::models
