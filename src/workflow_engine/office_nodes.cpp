/*
 * Turns a node's settings, or an interaction's configuration object, into room posts, archive
 * filings and board entries. Each operation reads its settings through the small helpers at the
 * top, checks the ones it needs, then calls the room store, the post delegate or the archive and
 * wraps the outcome in a result object. The run's context supplies the values for templated
 * settings, and `finish_node` puts the result of the two posting nodes back into it. The room
 * store is the shared state: its lock is taken where the store is read or written and released
 * before a post goes out. The board operations resolve their room first, so a configuration with a
 * bad room saves nothing.
 */
#include "workflow_engine/office_nodes.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_id.hpp"
#include "groups/group_store.hpp"
#include "groups/office/archive.hpp"
#include "groups/office/digest.hpp"
#include "stores/ids.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine {

namespace {

namespace fs = std::filesystem;

// The pointer refers into `config`, so it is good only while that object lives unchanged. Null
// means that `config` is no object or lacks the key; a member that is present with the wrong type
// still comes back, and callers test its type themselves.
const Json* of_config_member(const Json& config, const char* key)
{
    if (!config.is_object())
        return nullptr;
    auto it = config.find(key);
    return it == config.end() ? nullptr : &*it;
}

// The member's text, else the empty text.
std::string of_config_text(const Json& config, const char* key)
{
    // Numbers and booleans are not converted: {"mode": 1} reads the same as a missing "mode".
    const Json* value = of_config_member(config, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The member's text templated, else the empty text.
std::string of_config_templated(const Json& config, const char* key, const ContextBag& context)
{
    // The type is tested before substitution, so placeholders are filled only in settings that are
    // JSON strings. Settings read with `of_config_text` instead keep their placeholders literally.
    const Json* value = of_config_member(config, key);
    return value && value->is_string() ? context.substitute(value->get<std::string>()) : std::string();
}

// Text made of whitespace alone counts as blank. This is only a test: callers go on using the
// untrimmed text.
bool of_blank(std::string_view text) { return unicode_trim(text).empty(); }

// `id_key` differs by board kind ("note_id", "task_id", "event_id"), while the other three keys
// are the same for all of them. Later nodes can read the new entry's id from this object.
Json of_board_saved(const char* kind, const char* id_key, const std::string& id, const std::string& group_id)
{
    Json out = Json::object();
    out["ok"] = true;
    out["kind"] = kind;
    out[id_key] = id;
    out["group"] = group_id;
    return out;
}

// The templated room of a board configuration when it names a room; else
// the failure object.
tl::expected<std::string, Json> of_board_group(const EngineServices& services, const models::Node& node,
                                               const Json& config, const ContextBag& context, const char* kind)
{
    // Substitution comes before the blank test, so a template that resolves to nothing is refused
    // like a missing group.
    std::string group_id = of_config_templated(config, "group", context);
    if (of_blank(group_id))
        return tl::unexpected(failed_result(kind, fmt::format("node '{}' needs a group for the {}", node.id, kind)));
    // The lock is a temporary that ends with this condition. The board operations take it again
    // for their own save, so it must not be held when this function returns.
    if (!services.app->groups().lock()->get(group_id))
        return tl::unexpected(failed_result(kind, fmt::format("group '{}' not found", group_id)));
    return group_id;
}

// Posts through the room delegate the manager installed.
Result<void> of_post(const EngineServices& services, const std::string& group_id, const std::string& role,
                     const std::string& author, const std::string& text, Json meta)
{
    // Both the delegate set and its post function may be unset in a process without rooms. The
    // error returned here becomes a recorded failure object in the posting nodes and does not end
    // the run.
    if (!services.delegates || !services.delegates->post_message)
        return fail(std::string("team rooms are not available in this process"));
    return services.delegates->post_message(group_id, role, author, text, std::move(meta));
}

}  // namespace

// Gives failures the same "ok" and "kind" keys as the success objects, so a later step can test
// "ok" first and then read "error".
Json failed_result(const std::string& kind, std::string error)
{
    Json out = Json::object();
    out["ok"] = false;
    out["kind"] = kind;
    out["error"] = std::move(error);
    return out;
}

Result<bool> ensure_group(const EngineServices& services, const std::string& workspace, const models::Node& node,
                          const std::string& group_id)
{
    // One hold from the look-up to the save: two runs provisioning the same
    // room at once make it once.
    auto store = services.app->groups().lock();
    // False is a success here: the room was already there, and the node's title, members and
    // workspace are not applied to it.
    if (store->get(group_id))
        return false;
    // The path is asked for only when the id has the form of a group id. Other ids go on to the
    // save, whose error is passed back.
    if (groups::is_group_id(group_id)) {
        std::error_code ec;
        const fs::path file = store->group_path(group_id);
        // `symlink_status` looks at the entry itself, so a link whose target is gone still counts
        // as existing and is not replaced. The error code overload keeps a failed look-up from
        // throwing.
        if (fs::exists(fs::symlink_status(file, ec)))
            return fail(fmt::format("team room file {} exists but cannot be read \u2014 refusing to replace it",
                                    file.string()));
    }
    groups::Group group;
    group.id = group_id;
    // The room's settings come straight from the node without templating. A blank title falls back
    // to the id, so a room "ops" without a title is called "ops".
    std::string title = node_text(node, "title");
    group.title = of_blank(title) ? group_id : title;
    // Entries that are not text are skipped without an error: ["ana", 3, "bo"] gives the two
    // members "ana" and "bo".
    if (const Json* members = node_setting(node, "members"); members && members->is_array())
        for (const auto& m : *members)
            if (m.is_string())
                group.members.push_back(m.get<std::string>());
    // The node's own workspace wins; the run's workspace fills in when that setting is blank.
    std::string ws = node_text(node, "workspace");
    group.workspace = of_blank(ws) ? workspace : ws;
    group.proposition = node_text(node, "proposition");
    group.created_at = stores::now_iso();
    group.updated_at = stores::now_iso();
    TRY(store->save(group));
    return true;
}

// Two kinds of failure leave here differently. A missing group id or a room that cannot be
// provisioned is returned as an error and ends the run; a refused post is stored as the node's
// result and the node still answers "done".
asio::awaitable<Result<std::string>> act_group(const EngineServices& services, const std::string& workspace,
                                               const models::Workflow& workflow, const models::Node& node,
                                               ContextBag& context)
{
    const std::string group_id = node_text(node, "group");
    if (group_id.empty())
        co_return fail(fmt::format("act.group node '{}' needs a group", node.id));
    // The room has to exist before the post. `ensure_group` has dropped the store lock by the time
    // it returns, so the delegate is called without it.
    if (auto made = ensure_group(services, workspace, node, group_id); !made)
        co_return fail(made.error());
    // The first usable source wins: a template that is not blank, then the context's "text" if it
    // is a string, then a fixed line with the workflow id. With a template of spaces and "text"
    // set to "hello", "hello" is posted. An empty "text" string is still taken as it is.
    std::string text;
    if (std::string tmpl = node_text(node, "template"); !of_blank(tmpl))
        text = context.substitute(tmpl);
    else if (auto given = context.get("text"); given && given->is_string())
        text = given->get<std::string>();
    else
        text = fmt::format("\u26a1 Workflow {} fired", workflow.id);
    Json meta = Json::object();
    meta["workflow"] = workflow.id;
    meta["node"] = node.id;
    auto posted = of_post(services, group_id, "trigger", "workflow", text, std::move(meta));
    if (!posted)
        co_return finish_node(context, node, failed_result("group", posted.error().message()));
    Json ok = Json::object();
    ok["ok"] = true;
    ok["kind"] = "group";
    ok["group"] = group_id;
    co_return finish_node(context, node, std::move(ok));
}

// Unlike `act_group`, this node does not provision the room; it hands the id to the delegate and
// records a refusal. The "role" setting picks one of two message forms, which differ in text,
// author and metadata.
asio::awaitable<Result<std::string>> act_group_post(const EngineServices& services, const models::Node& node,
                                                    ContextBag& context)
{
    const std::string group_id = node_text(node, "group");
    if (group_id.empty())
        co_return fail(fmt::format("act.group.post node '{}' needs a group", node.id));
    // A missing or non-text role means "channel". Only the exact text "trigger" selects the first
    // branch, so another role is relayed as a channel message too.
    const Json* role_value = node_setting(node, "role");
    const std::string role = role_value && role_value->is_string() ? role_value->get<std::string>() : "channel";
    const std::string tmpl = node_text(node, "template");
    std::string posted_role, author, text;
    Json meta = Json::object();
    if (role == "trigger") {
        // `vars` is a copy of the context, so the added "group" and "time" can be used in the
        // template and are kept in the metadata without changing the run's own variables. They
        // replace context values of the same names.
        Json vars = context.to_json();
        vars["group"] = group_id;
        vars["time"] = stores::now_iso();
        // The template is filled from a bag seeded with `vars`. This has to happen before `vars`
        // is moved into the metadata below.
        text = of_blank(tmpl) ? fmt::format("\u26a1 Trigger {} fired", node.label) : ContextBag::seed(vars).substitute(tmpl);
        posted_role = author = "trigger";
        meta["trigger_id"] = node.id;
        meta["trigger_kind"] = "workflow";
        meta["vars"] = std::move(vars);
    } else {
        const std::string channel = context.text("channel");
        // A boolean setting decides by itself, even when it is false. Without one, the channel
        // name decides: "secretary_" and "secretary_x" are filtered, "secretary" is not.
        const Json* filtered_value = node_setting(node, "filtered");
        const bool filtered = filtered_value && filtered_value->is_boolean()
                                  ? filtered_value->get<bool>()
                                  : channel.size() >= 10 && channel.starts_with("secretary_");
        text = of_blank(tmpl) ? context.text("text") : context.substitute(tmpl);
        // Takes the first sender name that is not empty, from the display label down to the peer.
        // With "sender_label" empty and "sender_uid" set to "u7", the author is "u7". If all three
        // are empty, the author stays empty.
        for (const char* who : {"sender_label", "sender_uid", "peer"})
            if (author = context.text(who); !author.empty())
                break;
        posted_role = "channel";
        for (const char* key : {"peer", "peer_title", "sender_uid", "sender_title", "sender_label"})
            meta[key] = context.text(key);
        // Only a real JSON true counts; a missing value or the string "true" gives false.
        auto mentioned = context.get("mentioned");
        meta["mentioned"] = mentioned && mentioned->is_boolean() && mentioned->get<bool>();
        for (const char* key : {"reply_to", "reply_to_date", "random_id", "date_ms"})
            meta[key] = context.text(key);
        // The context and the metadata use different names for this value, so it cannot join the
        // loop above.
        meta["message_id"] = context.text("platform_msg_id");
        meta["channel"] = channel;
        meta["filtered"] = filtered;
    }
    auto posted = of_post(services, group_id, posted_role, author, text, std::move(meta));
    if (!posted)
        co_return finish_node(context, node, failed_result("group", posted.error().message()));
    Json ok = Json::object();
    ok["ok"] = true;
    ok["kind"] = "group";
    ok["group"] = group_id;
    // Reports the role that was posted, which is "channel" for any setting other than "trigger".
    ok["role"] = posted_role;
    co_return finish_node(context, node, std::move(ok));
}

// The title is chosen first because the digest is composed with it. One hold of the store covers
// both the title look-up and the digest, and it ends before the context is written.
void start_briefing(const EngineServices& services, const models::Node& node, ContextBag& context)
{
    const std::string group = node_text(node, "group");
    std::string title, digest;
    {
        auto store = services.app->groups().lock();
        if (group.empty())
            title = "office";
        else if (auto found = store->get(group))
            title = found->title;
        else
            title = group;
        digest = groups::office::compose_digest(*store, title);
    }
    context.set("digest", digest);
    context.set("group_title", title);
}

// Runs on the calling thread and may take as long as the file move does; coroutines should go
// through `archive_blocking`. The store is handed on unlocked, as this function takes no hold
// itself.
Json archive_config(const EngineServices& services, const std::string& workspace, const Json& config,
                    const ContextBag& context, const std::string& by)
{
    groups::office::ArchiveRequest request;
    // "path" is read only when "source" is absent; a source that is no text
    // files nothing.
    const Json* source = of_config_member(config, "source");
    if (!source)
        source = of_config_member(config, "path");
    request.source = source && source->is_string() ? context.substitute(source->get<std::string>()) : std::string();
    // "misc" stands in for a category that is missing or not text. A category that is an empty
    // string, or becomes one by substitution, is passed on empty.
    const Json* category = of_config_member(config, "category");
    request.category = category && category->is_string() ? context.substitute(category->get<std::string>()) : "misc";
    // The request's group is left at its default unless the templated id has visible text. The
    // room is not looked up here.
    if (std::string group_id = of_config_templated(config, "group", context); !of_blank(group_id))
        request.group_id = group_id;
    // The workspace is read without templating, unlike source, category and group.
    std::string ws = of_config_text(config, "workspace");
    request.workspace_id = of_blank(ws) ? workspace : ws;
    request.by = by;
    auto filed = groups::office::archive_file(services.app->groups(), services.app->workspaces(), request);
    if (!filed)
        return failed_result("archive", filed.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["kind"] = "archive";
    out["summary"] = *filed;
    return out;
}

namespace {

// Named, not a lambda: the coroutine frame that awaits it holds one.
struct ArchiveJob {
    // The job owns its inputs by value, so the work on the pool does not depend on references into
    // the caller's frame.
    EngineServices services;
    std::string workspace;
    Json config;
    ContextBag context;
    std::string by;
    Json operator()() const { return archive_config(services, workspace, config, context, by); }
};

}  // namespace

asio::awaitable<Json> archive_blocking(EngineServices services, std::string workspace, Json config,
                                       ContextBag context, std::string by)
{
    // The order must follow the fields of `ArchiveJob`. `workspace` and `by` are both strings, so
    // swapping them would still compile and file under the wrong workspace and author.
    ArchiveJob job{std::move(services), std::move(workspace), std::move(config), std::move(context), std::move(by)};
    co_return co_await run_blocking(std::move(job));
}

Json exec_note_config(const EngineServices& services, const models::Node& node, const Json& config,
                      const ContextBag& context, const std::string& by)
{
    auto group_id = of_board_group(services, node, config, context, "note");
    if (!group_id)
        return group_id.error();
    // "note_id" is read only when "note" is absent; a blank or non-text id
    // makes a new note.
    const Json* id_value = of_config_member(config, "note");
    if (!id_value)
        id_value = of_config_member(config, "note_id");
    std::string note_id = id_value && id_value->is_string() ? context.substitute(id_value->get<std::string>()) : "";
    // A fresh id matches no stored note, so the append path below finds nothing to extend and
    // saves the content alone.
    if (of_blank(note_id))
        note_id = stores::new_id();
    const std::string title = of_config_templated(config, "title", context);
    const std::string content = of_config_templated(config, "content", context);
    // Content is required, while a missing title goes to the store as empty text.
    if (of_blank(content))
        return failed_result("note", fmt::format("node '{}' needs note content", node.id));
    // The read and the save share one hold, so two appends never lose text.
    auto store = services.app->groups().lock();
    std::string next = content;
    // Appending is the default: only the exact text "write" replaces the note. An old text "a"
    // with content "b" becomes "a", a line break, then "b"; if the old text already ends in a line
    // break, no second one is added, and an empty old text gives just "b".
    if (of_config_text(config, "mode") != "write") {
        if (auto existing = store->get_note(*group_id, note_id)) {
            next = existing->content;
            if (!next.empty() && !next.ends_with('\n'))
                next += '\n';
            next += content;
        }
    }
    auto saved = store->save_note(*group_id, note_id, title, next, by, "updated");
    if (!saved)
        return failed_result("note", saved.error().message());
    return of_board_saved("note", "note_id", saved->id, *group_id);
}

Json exec_task_config(const EngineServices& services, const models::Node& node, const Json& config,
                      const ContextBag& context, const std::string& by)
{
    auto group_id = of_board_group(services, node, config, context, "task");
    if (!group_id)
        return group_id.error();
    groups::OfficeTask task;
    task.title = of_config_templated(config, "title", context);
    if (of_blank(task.title))
        return failed_result("task", fmt::format("node '{}' needs a task title", node.id));
    task.id = stores::new_id();
    task.group_id = *group_id;
    task.details = of_config_templated(config, "details", context);
    task.assignee = of_config_templated(config, "assignee", context);
    // The requester is built from the node id, whereas the author fields below take the caller's
    // `by`; the two can differ when an interaction calls this.
    task.requester = "workflow:" + node.id;
    task.status = "open";
    // An empty priority becomes "normal"; other text goes to the store as given, without
    // templating.
    std::string priority = of_config_text(config, "priority");
    task.priority = priority.empty() ? "normal" : priority;
    task.due = of_config_templated(config, "due", context);
    task.created_at = task.updated_at = stores::now_iso();
    task.created_by = task.updated_by = by;
    // The lock covers just this statement. The task is moved into the store, so the id in the
    // answer is read from the saved copy.
    auto saved = services.app->groups().lock()->save_task(std::move(task));
    if (!saved)
        return failed_result("task", saved.error().message());
    return of_board_saved("task", "task_id", saved->id, *group_id);
}

Json exec_event_config(const EngineServices& services, const models::Node& node, const Json& config,
                       const ContextBag& context, const std::string& by)
{
    auto group_id = of_board_group(services, node, config, context, "event");
    if (!group_id)
        return group_id.error();
    groups::OfficeEvent event;
    event.title = of_config_templated(config, "title", context);
    event.start = of_config_templated(config, "start", context);
    // Title and start are both required after substitution. The end, location, notes and
    // participants may stay empty.
    if (of_blank(event.title) || of_blank(event.start))
        return failed_result("event", fmt::format("node '{}' needs an event title + start", node.id));
    std::string participants = of_config_templated(config, "participants", context);
    // Splits the comma-separated names, trimming each and dropping empty ones. For "ana, , bo"
    // (length 9), `from` goes 0, 4, 6, 10 and yields "ana" and "bo". The `<=` lets a trailing
    // comma or an empty text give one last empty piece, which is dropped. A JSON array in this
    // setting reads as empty text and adds nobody.
    for (std::size_t from = 0; from <= participants.size();) {
        std::size_t comma = participants.find(',', from);
        if (comma == std::string::npos)
            comma = participants.size();
        std::string piece(unicode_trim(std::string_view(participants).substr(from, comma - from)));
        if (!piece.empty())
            event.participants.push_back(std::move(piece));
        from = comma + 1;
    }
    event.id = stores::new_id();
    event.group_id = *group_id;
    event.end = of_config_templated(config, "end", context);
    event.location = of_config_templated(config, "location", context);
    event.notes = of_config_templated(config, "notes", context);
    event.created_at = event.updated_at = stores::now_iso();
    event.created_by = by;
    auto saved = services.app->groups().lock()->save_event(std::move(event));
    if (!saved)
        return failed_result("event", saved.error().message());
    return of_board_saved("event", "event_id", saved->id, *group_id);
}

Json exec_group_note(const EngineServices& services, const models::Node& node, const ContextBag& context)
{
    // The author names just the node; archive filings started by `ops_execute` put the workflow id
    // in front of the node id.
    return exec_note_config(services, node, node.extra, context, "workflow:" + node.id);
}

Json exec_group_task(const EngineServices& services, const models::Node& node, const ContextBag& context)
{
    return exec_task_config(services, node, node.extra, context, "workflow:" + node.id);
}

// The context is read-only in the three node forms, so the caller has to record the returned
// object with `finish_node`.
Json exec_group_event(const EngineServices& services, const models::Node& node, const ContextBag& context)
{
    return exec_event_config(services, node, node.extra, context, "workflow:" + node.id);
}

}  // namespace pelunox::workflow_engine
