#include "groups/run/compaction.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "chat/compact.hpp"
#include "core/async.hpp"
#include "core/log.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "groups/run/post.hpp"
#include "groups/system_note.hpp"
#include "models/model_info.hpp"
#include "staff/handle.hpp"
#include "staff/run/member_model.hpp"
#include "staff/staff_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::groups::run {

namespace {

constexpr std::uint64_t kBudgetCap = 160'000;

struct DeskSize {
    std::string session_id;
    std::uint64_t chars = 0;
    bool working = false;
};

std::optional<DeskSize> measure_desk(const GroupHandle& app, const std::string& key)
{
    auto sid = desk_session_id(app, key);
    if (!sid)
        return std::nullopt;
    auto sessions = app.sessions().lock();
    auto session = sessions->get_session(*sid);
    if (!session)
        return std::nullopt;
    return DeskSize{*sid, session_transcript_chars(sessions->get_messages(*sid)),
                    session->state == models::SessionState::Working};
}

std::string error_body(const Error& e)
{
    Json body = Json::object();
    body["error"] = e.to_string();
    return to_compact_json(body);
}

// Runs the compaction; on success the note and group.compacted follow.
asio::awaitable<void> compact_desk(chat::ChatRuntime api, std::string group_id, std::string member, std::string sid,
                                   std::string key, std::string_view failed_words)
{
    std::shared_ptr<const GroupHandle> app = api.group_handle;
    auto done = co_await chat::compact_session_core(std::nullopt, std::nullopt, api.app, std::move(sid), true);
    if (!done) {
        log::linef("groups", "{}{}: {}", failed_words, key, error_body(done.error()));
        co_return;
    }
    std::uint64_t summary = 0;
    if (auto it = done->find("summary_chars"); it != done->end() && it->is_number_unsigned())
        summary = it->get<std::uint64_t>();
    Json meta = Json::object();
    meta["compaction"] = true;
    meta["staff"] = member;
    (void)run::post_system_note(
        *app, group_id, fmt::format("\U0001F5DC\uFE0F Context compacted for {} ({} chars summarized)", member, summary),
        std::move(meta));  // the event follows all the same
    Json payload = Json::object();
    payload["group_id"] = group_id;
    payload["staff"] = member;
    payload["auto"] = true;
    events::emit(app->events, group_stream(group_id), "group.compacted", payload);
    events::emit_global(app->events, "group.compacted", std::move(payload));
}

asio::awaitable<void> compaction_pass(chat::ChatRuntime api, std::string group_id, std::vector<std::string> members)
{
    const GroupHandle& app = *api.group_handle;
    for (const std::string& member : members) {
        std::string key = "group:" + group_id + ":" + member;
        std::optional<DeskSize> size = measure_desk(app, key);
        if (!size)
            continue;
        std::string model;
        if (auto record = api.staff_handle->staff().lock()->get(member))
            model = staff::run::resolve_model(*api.staff_handle, *record).model_id;
        if (size->chars < member_compact_budget_chars(model))
            continue;
        std::shared_ptr<AsyncMutex> lock = app.groups().lock()->turn_lock(group_id, api.runs->executor());
        AsyncMutex::Guard held = co_await lock->lock();
        chat::ChatRuntime desk_api = api;
        std::string desk_group = group_id;
        std::string desk_member = member;
        std::string desk_sid = size->session_id;
        co_await compact_desk(std::move(desk_api), std::move(desk_group), std::move(desk_member), std::move(desk_sid),
                              std::move(key), "compaction failed for ");
    }
}

}  // namespace

std::uint64_t session_transcript_chars(const std::vector<models::Message>& messages)
{
    // What the model reads: after a compaction, the messages from its tail
    // on (the summary is counted with the part that holds it). Counting the
    // summarised messages too would compact the session again at every turn.
    size_t first = 0;
    if (const Json* latest = models::latest_compaction(messages))
        if (auto tail = latest->find("tail_start_id"); tail != latest->end() && tail->is_string())
            for (size_t i = 0; i < messages.size(); ++i)
                if (messages[i].id == tail->get<std::string>()) {
                    first = i;
                    break;
                }
    std::uint64_t total = 0;
    for (size_t i = first; i < messages.size(); ++i) {
        const models::Message& m = messages[i];
        total += utf8_char_count(m.content);
        for (const auto& part : m.parts)
            total += utf8_char_count(to_compact_json(part));
    }
    return total;
}

std::uint64_t member_compact_budget_chars(std::string_view model_id)
{
    return compact_budget_for_window(models::lookup_model_info(model_id).context_window);
}

std::uint64_t compact_budget_for_window(std::uint64_t window)
{
    if (window == 0)
        return kBudgetCap;
    const double chars = static_cast<double>(window) * 0.7 * 4.0;
    if (chars >= static_cast<double>(kBudgetCap))
        return kBudgetCap;
    return std::min(kBudgetCap, static_cast<std::uint64_t>(chars));
}

std::optional<std::string> desk_session_id(const GroupHandle& app, const std::string& key)
{
    auto sessions = app.sessions().lock();
    for (const auto& s : sessions->list_sessions(""))
        if (sessions->key_of(s.id) == key)
            return s.id;
    return std::nullopt;
}

asio::awaitable<void> compact_member_if_full(chat::ChatRuntime api, std::string group_id, std::string member,
                                             staff::Staff staff)
{
    std::string key = "group:" + group_id + ":" + member;
    std::optional<DeskSize> size = measure_desk(*api.group_handle, key);
    if (!size || size->working)
        co_return;
    const std::string model = staff::run::resolve_model(*api.staff_handle, staff).model_id;
    if (size->chars < member_compact_budget_chars(model))
        co_return;
    std::string sid = size->session_id;
    co_await compact_desk(std::move(api), std::move(group_id), std::move(member), std::move(sid), std::move(key),
                          "auto-compact skipped for ");
}

void maybe_compact_member_sessions(const chat::ChatRuntime& api, std::string group_id, std::vector<std::string> members)
{
    asio::co_spawn(api.runs->executor(), compaction_pass(api, std::move(group_id), std::move(members)), asio::detached);
}

}  // namespace pelunox::groups::run
