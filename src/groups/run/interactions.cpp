#include "groups/run/interactions.hpp"

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_store.hpp"
#include "groups/office/archive.hpp"
#include "groups/run/post.hpp"
#include "stores/ids.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::groups::run {

namespace {

std::string meta_text(const Json& meta, const char* key)
{
    if (!meta.is_object())
        return "";
    auto it = meta.find(key);
    return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool blank(std::string_view s)
{
    return unicode_trim(s).empty();
}

// A config member used when it is a string, else the default.
std::string member_or(const Json& config, const char* key, std::string fallback)
{
    if (config.is_object())
        if (auto it = config.find(key); it != config.end() && it->is_string())
            return it->get<std::string>();
    return fallback;
}

Json outcome_of(std::string_view kind, bool ok)
{
    Json j = Json::object();
    j["ok"] = ok;
    j["kind"] = kind;
    return j;
}

Json failed(std::string_view kind, const std::string& error)
{
    Json j = outcome_of(kind, false);
    j["error"] = error;
    return j;
}

std::string outcome_text(const Json& o, const std::string& name)
{
    auto text = [&](const char* key) { return meta_text(o, key); };
    bool ok = false;
    if (o.is_object())
        if (auto it = o.find("ok"); it != o.end() && it->is_boolean())
            ok = it->get<bool>();
    const std::string kind = text("kind");
    if (!ok) {
        std::string error = text("error");
        return fmt::format("\u26A0\uFE0F {} failed: {}", name, error.empty() ? std::string("unknown error") : error);
    }
    if (kind == "task") {
        std::string who = text("assignee");
        return fmt::format("\U0001F4CB {} \u2014 task \"{}\" added for {}", name, text("title"),
                           who.empty() ? std::string("unassigned") : who);
    }
    if (kind == "event")
        return fmt::format("\U0001F4C5 {} \u2014 \"{}\" booked for {}", name, text("title"), text("start"));
    if (kind == "channel")
        return fmt::format("\U0001F4E4 {} \u2014 sent to {}", name, text("to"));
    if (kind == "archive")
        return text("summary");
    if (kind == "workflow")
        return fmt::format("\u2699\uFE0F {} \u2014 workflow started ({})", name, text("run_id"));
    return fmt::format("\U0001F4E4 {} \u2014 done", name);
}

std::vector<std::string> split_participants(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string piece(unicode_trim(std::string_view(text).substr(start, comma - start)));
        if (!piece.empty())
            out.push_back(std::move(piece));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

struct Action {
    std::string group_id;
    std::string group_workspace;
    std::string name;   // display name
    std::string actor;  // "interaction:" + name
    Json config;
    Json vars;
};

Result<Json> task_action(const GroupHandle& app, const Action& a)
{
    std::string title = run::render(member_or(a.config, "title", ""), a.vars);
    if (blank(title))
        return fail(std::string("task interaction needs a title"));
    OfficeTask t;
    t.id = stores::new_id();
    t.group_id = a.group_id;
    t.title = title;
    t.assignee = run::render(member_or(a.config, "assignee", ""), a.vars);
    t.due = run::render(member_or(a.config, "due", ""), a.vars);
    t.priority = member_or(a.config, "priority", "normal");
    t.details = run::render(member_or(a.config, "details", ""), a.vars);
    t.requester = a.name;
    t.status = "open";
    t.created_at = t.updated_at = stores::now_iso();
    t.created_by = t.updated_by = a.actor;
    auto saved = app.groups().lock()->save_task(std::move(t));
    if (!saved)
        return failed("task", saved.error().message());
    Json o = outcome_of("task", true);
    o["task_id"] = saved->id;
    o["title"] = saved->title;
    o["assignee"] = saved->assignee;
    return o;
}

Result<Json> event_action(const GroupHandle& app, const Action& a)
{
    std::string title = run::render(member_or(a.config, "title", ""), a.vars);
    std::string start = run::render(member_or(a.config, "start", ""), a.vars);
    if (blank(title) || blank(start))
        return fail(std::string("event interaction needs a title and a start"));
    OfficeEvent e;
    e.id = stores::new_id();
    e.group_id = a.group_id;
    e.title = title;
    e.start = start;
    e.end = run::render(member_or(a.config, "end", ""), a.vars);
    e.location = run::render(member_or(a.config, "location", ""), a.vars);
    e.participants = split_participants(run::render(member_or(a.config, "participants", ""), a.vars));
    e.created_at = e.updated_at = stores::now_iso();
    e.created_by = a.actor;
    auto saved = app.groups().lock()->save_event(std::move(e));
    if (!saved)
        return failed("event", saved.error().message());
    Json o = outcome_of("event", true);
    o["event_id"] = saved->id;
    o["title"] = saved->title;
    o["start"] = saved->start;
    return o;
}

asio::awaitable<Result<Json>> channel_action(std::shared_ptr<const GroupHandle> app, Action a)
{
    std::string channel = run::render(member_or(a.config, "channel", ""), a.vars);
    std::string target = run::render(member_or(a.config, "to", ""), a.vars);
    if (channel.empty() || target.empty())
        co_return fail(std::string("channel interaction needs a channel and a target \u2014 ${peer}/${from_channel} "
                                   "need an inbound message to answer"));
    std::string text = run::render(member_or(a.config, "template", ""), a.vars);
    if (blank(text) && a.vars.is_object())
        if (auto it = a.vars.find("answer"); it != a.vars.end() && it->is_string())
            text = it->get<std::string>();
    std::shared_ptr<connectors::ConnectorManager> connectors = app->connectors;
    if (!connectors)
        co_return failed("channel", std::string(kNoChannelDelivery));
    Result<std::string> sent = co_await connectors->send(channel, target, text);
    if (!sent)
        co_return failed("channel", sent.error().message());
    Json o = outcome_of("channel", true);
    o["channel"] = channel;
    o["to"] = target;
    o["text"] = text;
    co_return o;
}

Result<Json> archive_action(const GroupHandle& app, const Action& a)
{
    office::ArchiveRequest r;
    r.workspace_id = member_or(a.config, "workspace", "");
    if (r.workspace_id.empty())
        r.workspace_id = a.group_workspace;
    r.category = run::render(member_or(a.config, "category", "misc"), a.vars);
    r.source = run::render(member_or(a.config, "source", "${path}"), a.vars);
    r.group_id = a.group_id;
    r.by = a.actor;
    auto filed = office::archive_file(app.groups(), app.workspaces(), r);
    if (!filed)
        return failed("archive", filed.error().message());
    Json o = outcome_of("archive", true);
    o["summary"] = *filed;
    return o;
}

asio::awaitable<Result<Json>> workflow_action(std::shared_ptr<workflow_engine::StartedEngine> started, Action a)
{
    std::string workspace = member_or(a.config, "workspace", "");
    std::string workflow = member_or(a.config, "workflow_id", "");
    if (workflow.empty())
        co_return fail(std::string("workflow interaction needs a workflow_id"));
    std::shared_ptr<workflow_engine::WorkflowEngine> engine = started->get();
    if (!engine)
        co_return failed("workflow", "workflows are not available in this process");
    std::string trigger = "on_demand";
    std::string run_workflow = workflow;
    Json vars = a.vars;
    Result<std::string> run =
        co_await engine->run_triggered(std::move(workspace), std::move(run_workflow), std::move(trigger),
                                       std::move(vars));
    if (!run)
        co_return failed("workflow", run.error().message());
    Json o = outcome_of("workflow", true);
    o["run_id"] = *run;
    o["workflow"] = workflow;
    co_return o;
}

Json build_vars(const GroupHandle& app, const Group& group, const GroupInteraction& hook, const Json& extra)
{
    if (!hook.config.is_object())
        return hook.config;
    Json vars = hook.config;
    if (auto inbound = latest_inbound_context(app, group.id))
        for (auto it = inbound->begin(); it != inbound->end(); ++it)
            vars[it.key()] = it.value();
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
            vars[it.key()] = it.value();
    vars["group"] = group.title;
    vars["time"] = stores::now_iso();
    return vars;
}

}  // namespace

std::optional<Json> inbound_context_of(const GroupMessage& m)
{
    std::string peer = meta_text(m.meta, "peer");
    if (peer.empty())
        peer = m.author;
    std::string channel = meta_text(m.meta, "channel");
    if (peer.empty() && channel.empty())
        return std::nullopt;
    if (channel.starts_with("secretary_"))
        channel = "secretary-" + channel.substr(10);
    Json ctx = Json::object();
    ctx["peer"] = peer;
    ctx["peer_title"] = meta_text(m.meta, "peer_title");
    ctx["from_channel"] = channel;
    for (const char* key : {"message_id", "random_id", "date_ms", "reply_to", "reply_to_date", "sender_uid", "sender_label"})
        ctx[key] = meta_text(m.meta, key);
    bool mentioned = false;
    if (m.meta.is_object())
        if (auto it = m.meta.find("mentioned"); it != m.meta.end() && it->is_boolean())
            mentioned = it->get<bool>();
    ctx["mentioned"] = mentioned;
    return ctx;
}

std::optional<Json> latest_inbound_context(const GroupHandle& app, const std::string& group_id)
{
    std::vector<GroupMessage> log = app.groups().lock()->list_messages(group_id);
    for (auto m = log.rbegin(); m != log.rend(); ++m)
        if (m->role == "channel")
            if (auto ctx = inbound_context_of(*m))
                return ctx;
    return std::nullopt;
}

asio::awaitable<Result<Json>> run_interaction(chat::ChatRuntime api, std::string group_id,
                                              std::string interaction_id, Json extra, bool after_turn)
{
    const GroupHandle& app = *api.group_handle;
    std::optional<Group> group = app.groups().lock()->get(group_id);
    if (!group)
        co_return fail(fmt::format("group '{}' not found", group_id));
    const GroupInteraction* found = group->find_interaction(interaction_id);
    if (!found)
        co_return fail(fmt::format("interaction '{}' not found", interaction_id));
    const GroupInteraction hook = *found;
    if (!hook.enabled)
        co_return fail(std::string("interaction is disabled"));

    Action a;
    a.group_id = group_id;
    a.group_workspace = group->workspace;
    a.name = hook.label.empty() ? hook.kind : hook.label;
    a.actor = "interaction:" + a.name;
    a.config = hook.config;
    a.vars = build_vars(app, *group, hook, extra);

    Result<Json> outcome = fail(std::string());
    if (hook.kind == "task")
        outcome = task_action(app, a);
    else if (hook.kind == "event")
        outcome = event_action(app, a);
    else if (hook.kind == "channel")
        outcome = co_await channel_action(api.group_handle, std::move(a));
    else if (hook.kind == "archive")
        outcome = archive_action(app, a);
    else if (hook.kind == "workflow")
        outcome = co_await workflow_action(api.workflow_engine, std::move(a));
    else
        co_return fail(fmt::format("unknown interaction kind '{}'", hook.kind));
    if (!outcome)
        co_return outcome;

    const std::string kind = meta_text(*outcome, "kind");
    Json meta = Json::object();
    meta["interaction_id"] = hook.id;
    meta["interaction_kind"] = hook.kind;
    meta["result"] = *outcome;
    const std::string name = hook.label.empty() ? hook.kind : hook.label;
    const std::string note = outcome_text(*outcome, name);
    if (after_turn || kind == "task" || kind == "event" || kind == "archive")
        (void)run::post_system_note(app, group_id, note, std::move(meta));  // the outcome stands
    else
        (void)run::post_message(api, group_id, "system", "system", note, std::move(meta));
    co_return outcome;
}

}  // namespace pelunox::groups::run
