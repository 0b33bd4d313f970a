/*
 * Answers the requests that list, store and delete file-system input entries and edit their ignore
 * patterns. A change goes through the locked store first, is then announced as "fs.inputs.updated"
 * on the event bus, and is answered in JSON last. The lock is a temporary that ends with the
 * statement taking it, so no event is sent and no answer built while it is held. A store error
 * ends the request before any event goes out.
 */
#include <fmt/format.h>

#include "api/core_routes.hpp"
#include "api/extract.hpp"
#include "app/app_state.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "events/bus.hpp"
#include "fs_inputs/fs_input_store.hpp"

namespace pelunox::api {

namespace {

// The request body of PUT /api/fs-inputs, read by the request-record rules
// (only "id" required).
struct IgnoredFileBody {
    // Required in each item of an "ignore" list, although the list itself may be left out.
    std::string pattern;
    std::string at;
    static const RecordDesc<IgnoredFileBody>& record()
    {
        // Built on the first call and kept until the process ends, so the returned reference stays
        // valid.
        static const auto d = describe<IgnoredFileBody>("IgnoredFile", required("pattern", &IgnoredFileBody::pattern),
                                                        defaulted("at", &IgnoredFileBody::at));
        return d;
    }
};

// The defaults stand both here and in record(), and the two must agree: a body with only an id
// gives interval 30, new and modified tracked, deleted not. The record lets "path" be absent, but
// upsert_fs_input refuses a blank one.
struct FsInputEntryBody {
    std::string id, kind, title, workspace, path;
    std::uint64_t interval_secs = 30;
    bool track_new = true, track_modified = true, track_deleted = false;
    std::vector<IgnoredFileBody> ignore;
    bool enabled = true;
    std::string last_event_at, last_event_kind, last_event_path, created_at, updated_at;

    static const RecordDesc<FsInputEntryBody>& record()
    {
        using S = FsInputEntryBody;
        static const auto d = describe<S>(
            "FsInputEntry", required("id", &S::id), defaulted("kind", &S::kind), defaulted("title", &S::title),
            defaulted("workspace", &S::workspace), defaulted("path", &S::path),
            defaulted("interval_secs", &S::interval_secs, 30), defaulted("track_new", &S::track_new, true),
            defaulted("track_modified", &S::track_modified, true), defaulted("track_deleted", &S::track_deleted),
            defaulted("ignore", &S::ignore), defaulted("enabled", &S::enabled, true),
            defaulted("last_event_at", &S::last_event_at), defaulted("last_event_kind", &S::last_event_kind),
            defaulted("last_event_path", &S::last_event_path), defaulted("created_at", &S::created_at),
            defaulted("updated_at", &S::updated_at));
        return d;
    }

    // Copies field by field, so a field added to the body but not here would be parsed and then
    // lost without an error.
    fs_inputs::FsInputEntry to_entry() const
    {
        fs_inputs::FsInputEntry e;
        e.id = id;
        e.kind = kind;
        e.title = title;
        e.workspace = workspace;
        e.path = path;
        e.interval_secs = interval_secs;
        e.track_new = track_new;
        e.track_modified = track_modified;
        e.track_deleted = track_deleted;
        for (const auto& i : ignore)
            e.ignore.push_back({i.pattern, i.at});
        e.enabled = enabled;
        e.last_event_at = last_event_at;
        e.last_event_kind = last_event_kind;
        e.last_event_path = last_event_path;
        e.created_at = created_at;
        e.updated_at = updated_at;
        return e;
    }
};

Response store_failed(const Error& e)
{
    log::linef("fs-inputs", "{}", e.to_string());
    return json_response(500, Json{{"ok", false}, {"error", e.to_string()}});
}

// The elements of an initializer_list are const, so each value is copied here even when the caller
// moved it in.
Json object(std::initializer_list<std::pair<const char*, Json>> members)
{
    Json o = Json::object();
    for (const auto& [k, v] : members)
        o[k] = v;
    return o;
}

}  // namespace

Response list_fs_inputs(const ApiState& state, Request&)
{
    auto entries = state.app->fs_inputs().lock()->list();
    Json list = Json::array();
    for (const auto& e : entries)
        list.push_back(e.to_json());
    return json_response(200, object({{"inputs", std::move(list)}}));
}

Response upsert_fs_input(const ApiState& state, Request& req)
{
    auto body = json_body<FsInputEntryBody>(req);
    if (!body)
        return std::move(body.error());
    auto entry = body->to_entry();
    // A blank id or path is answered with status 200 and "ok" false, so clients must look at "ok"
    // and not at the status alone.
    if (ascii_blank(entry.id))
        return json_response(200, object({{"ok", false}, {"error", "input entry needs an id"}}));
    if (ascii_blank(entry.path))
        return json_response(200, object({{"ok", false}, {"error", "input entry needs a path"}}));
    if (auto put = state.app->fs_inputs().lock()->put(entry); !put)
        return store_failed(put.error());
    events::emit_global(state.app->events, "fs.inputs.updated", object({{"id", entry.id}}));
    // The lock is taken anew, so another request may have changed or removed the entry since the
    // put; if it is gone, the entry as sent is answered.
    auto stored = state.app->fs_inputs().lock()->get(entry.id);
    return json_response(200, object({{"ok", true}, {"input", (stored ? *stored : entry).to_json()}}));
}

Response delete_fs_input(const ApiState& state, Request& req)
{
    const auto& id = req.param("id");
    auto removed = state.app->fs_inputs().lock()->remove(id);
    if (!removed)
        return store_failed(removed.error());
    // Deleting an id that is not there is no error: it answers "removed" false and sends no event.
    if (*removed)
        events::emit_global(state.app->events, "fs.inputs.updated", object({{"id", id}, {"deleted", true}}));
    return json_response(200, object({{"ok", true}, {"removed", *removed}}));
}

Response add_fs_input_ignore(const ApiState& state, Request& req)
{
    const auto& id = req.param("id");
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    std::string pattern;
    // Anything but an object with a string "pattern" leaves the pattern empty, as do blanks alone,
    // and ends in the 400 below; " *.tmp " is passed on as "*.tmp".
    if (body->is_object())
        if (auto it = body->find("pattern"); it != body->end() && it->is_string())
            pattern = std::string(ascii_trim(it->get_ref<const std::string&>()));
    if (pattern.empty())
        return json_response(400, object({{"ok", false}, {"error", "pattern is required"}}));
    auto outcome = state.app->fs_inputs().lock()->ignore_file(id, pattern);
    if (!outcome)
        return store_failed(outcome.error());
    if (*outcome == fs_inputs::IgnoreOutcome::NoEntry)
        return json_response(404, object({{"ok", false}, {"error", fmt::format("unknown input entry '{}'", id)}}));
    // Sent for every outcome but NoEntry, so also when "added" is false.
    events::emit_global(state.app->events, "fs.inputs.updated", object({{"id", id}, {"ignore", pattern}}));
    return json_response(200, object({{"ok", true}, {"added", *outcome == fs_inputs::IgnoreOutcome::Added}}));
}

Response clear_fs_input_ignore(const ApiState& state, Request& req)
{
    const auto& id = req.param("id");
    auto cleared = state.app->fs_inputs().lock()->clear_ignores(id);
    if (!cleared)
        return store_failed(cleared.error());
    // The result has two layers: an error was dealt with above, and the value within may be
    // absent. Absent answers null and 0 answers 0, both without an event; 3 sends the event and
    // answers 3.
    if (*cleared && **cleared > 0)
        events::emit_global(state.app->events, "fs.inputs.updated", object({{"id", id}, {"cleared", **cleared}}));
    return json_response(200, object({{"ok", true}, {"cleared", *cleared ? Json(**cleared) : Json(nullptr)}}));
}

Response remove_fs_input_ignore(const ApiState& state, Request& req)
{
    const auto& id = req.param("id");
    const auto& pattern = req.param("pattern");
    auto removed = state.app->fs_inputs().lock()->unignore_file(id, pattern);
    if (!removed)
        return store_failed(removed.error());
    if (*removed)
        events::emit_global(state.app->events, "fs.inputs.updated", object({{"id", id}, {"unignore", pattern}}));
    return json_response(200, object({{"ok", true}, {"removed", *removed}}));
}

}  // namespace pelunox::api
