// Target sessions, the tab list and the event listener of a BrowserSession.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "browser-automation/src/browser/session.hpp"
#include "core/async.hpp"

namespace pelunox::browser_automation::browser {

using cdp::CdpClient;
using cdp::TargetInfo;

asio::awaitable<void> enable_monitoring_on(const std::shared_ptr<CdpClient>& client, const std::string& session_id)
{
    auto page = co_await page_command(client, "Page.enable", Json::object(), session_id);
    Json lifecycle = Json::object();
    lifecycle["enabled"] = true;
    auto events = co_await page_command(client, "Page.setLifecycleEventsEnabled", std::move(lifecycle), session_id);
    auto network = co_await page_command(client, "Network.enable", Json::object(), session_id);
    (void)page, (void)events, (void)network;  // a page that refuses is simply not monitored
}

asio::awaitable<void> BrowserSession::enable_page_monitoring(std::string session_id)
{
    auto client = co_await client_.copy();
    if (!client)
        co_return;
    co_await enable_monitoring_on(client, session_id);
}

asio::awaitable<SessionResult<std::pair<std::string, std::string>>> BrowserSession::get_or_create_cdp_session(
    std::optional<std::string> target_id)
{
    using Out = SessionResult<std::pair<std::string, std::string>>;
    auto client = co_await client_.copy();
    if (!client)
        co_return Out(tl::unexpected(BrowserError::no_client()));
    if (!target_id) {
        target_id = co_await active_.copy();
        if (!target_id)
            co_return Out(tl::unexpected(BrowserError::no_active_page()));
    }
    const std::string target = *target_id;
    auto known = co_await session_ids_.with([&](auto& map) -> std::optional<std::string> {
        auto it = map.find(target);
        if (it == map.end())
            return std::nullopt;
        return it->second;
    });
    if (known)
        co_return Out(std::pair{target, *known});
    Json params = Json::object();
    params["targetId"] = target;
    params["flatten"] = true;
    auto reply = co_await browser_command(client, "Target.attachToTarget", std::move(params));
    if (!reply)
        co_return Out(tl::unexpected(BrowserError::from(reply.error())));
    std::optional<std::string> sid;
    if (reply->result && reply->result->is_object()) {
        auto it = reply->result->find("sessionId");
        if (it != reply->result->end() && it->is_string())
            sid = it->get<std::string>();
    }
    if (!sid)
        co_return Out(tl::unexpected(BrowserError::message("no sessionId")));
    co_await session_ids_.with([&](auto& map) { map.insert_or_assign(target, *sid); });
    co_return Out(std::pair{target, *sid});
}

asio::awaitable<SessionResult<std::pair<std::shared_ptr<CdpClient>, std::string>>> BrowserSession::page_connection(
    std::optional<std::string> target_id)
{
    using Out = SessionResult<std::pair<std::shared_ptr<CdpClient>, std::string>>;
    auto client = co_await client_.copy();
    if (!client)
        co_return Out(tl::unexpected(BrowserError::no_client()));
    auto session = co_await get_or_create_cdp_session(std::move(target_id));
    if (!session)
        co_return Out(tl::unexpected(session.error()));
    co_return Out(std::pair{client, session->second});
}

asio::awaitable<std::optional<std::string>> BrowserSession::active_target()
{
    co_return co_await active_.copy();
}

asio::awaitable<std::vector<TabInfo>> BrowserSession::list_tabs()
{
    // The recorded titles may be what chromium showed before the page had
    // loaded (its address): each page target's own info carries the title
    // the page reports now. A target that does not answer keeps its record.
    if (auto client = co_await client_.copy()) {
        auto ids = co_await targets_.with([](auto& map) {
            std::vector<std::string> out;
            for (const auto& [id, target] : map)
                if (is_page_target(target))
                    out.push_back(id);
            return out;
        });
        for (const auto& id : ids) {
            Json params = Json::object();
            params["targetId"] = id;
            auto reply = co_await browser_command(client, "Target.getTargetInfo", std::move(params), 5.0);
            if (!reply || !reply->result || !reply->result->contains("targetInfo"))
                continue;
            auto info = cdp::TargetInfo::from_json((*reply->result)["targetInfo"]);
            if (!info)
                continue;
            co_await targets_.with([&](auto& map) {
                if (auto it = map.find(id); it != map.end()) {
                    it->second.title = info->title;
                    it->second.url = info->url;
                }
            });
        }
    }
    auto tabs = co_await targets_.with([](auto& map) {
        std::vector<TabInfo> out;
        for (const auto& [id, target] : map) {
            if (!is_page_target(target))
                continue;
            out.push_back(TabInfo{target.url, post_process_title(target.title, target.url), id, std::nullopt});
        }
        return out;
    });
    std::sort(tabs.begin(), tabs.end(), [](const TabInfo& a, const TabInfo& b) { return a.target_id < b.target_id; });
    co_return tabs;
}

asio::awaitable<SessionResult<PageInfo>> BrowserSession::get_page_info()
{
    auto page = co_await page_connection();
    if (!page)
        co_return tl::unexpected(page.error());
    auto& [client, sid] = *page;
    auto metrics = co_await page_command(client, "Page.getLayoutMetrics", Json::object(), sid, 10.0);
    if (!metrics)
        co_return tl::unexpected(BrowserError::from(metrics.error()));
    co_return PageInfo::from_layout_metrics(metrics->result.value_or(Json::object()));
}

asio::awaitable<SessionResult<std::string>> BrowserSession::create_tab(std::string url)
{
    auto client = co_await client_.copy();
    if (!client)
        co_return tl::unexpected(BrowserError::no_client());
    Json params = Json::object();
    params["url"] = url;
    auto created = co_await browser_command(client, "Target.createTarget", std::move(params));
    if (!created)
        co_return tl::unexpected(BrowserError::from(created.error()));
    if (!created->result || !created->result->contains("targetId") || !(*created->result)["targetId"].is_string())
        co_return tl::unexpected(BrowserError::message("no targetId"));
    const std::string target = (*created->result)["targetId"].get<std::string>();
    std::optional<std::string> wanted = target;
    auto session = co_await get_or_create_cdp_session(std::move(wanted));
    if (!session)
        co_return tl::unexpected(session.error());
    co_await enable_page_monitoring(session->second);
    TargetInfo info;
    info.target_id = target;
    info.type = "page";
    info.url = url;
    // The listener may have recorded the tab already, with a fresher title.
    co_await targets_.with([&](auto& map) { map.try_emplace(target, info); });
    co_await active_.with([&](auto& active) { active = target; });
    co_await invalidate_dom_cache();
    co_return target;
}

asio::awaitable<SessionResult<void>> BrowserSession::close_tab(std::string target_id)
{
    auto client = co_await client_.copy();
    if (!client)
        co_return tl::unexpected(BrowserError::no_client());
    Json params = Json::object();
    params["targetId"] = target_id;
    auto closed = co_await browser_command(client, "Target.closeTarget", std::move(params));
    if (!closed)
        co_return tl::unexpected(BrowserError::from(closed.error()));
    co_await forget_target(target_id);
    co_await invalidate_dom_cache();
    co_return SessionResult<void>{};
}

asio::awaitable<SessionResult<void>> BrowserSession::switch_tab(std::string target_id)
{
    bool known = co_await targets_.with([&](auto& map) { return map.contains(target_id); });
    if (!known)
        co_return tl::unexpected(BrowserError::message("no such tab: " + target_id));
    co_await active_.with([&](auto& active) { active = target_id; });
    co_await invalidate_dom_cache();
    co_return SessionResult<void>{};
}

asio::awaitable<std::unordered_map<std::string, TargetInfo>> BrowserSession::targets()
{
    co_return co_await targets_.copy();
}

asio::awaitable<std::unordered_map<std::string, std::string>> BrowserSession::session_ids()
{
    co_return co_await session_ids_.copy();
}

asio::awaitable<std::optional<LifecycleMark>> BrowserSession::lifecycle(std::string frame_id)
{
    co_return co_await lifecycle_.with([&](auto& map) -> std::optional<LifecycleMark> {
        auto it = map.find(frame_id);
        if (it == map.end())
            return std::nullopt;
        return it->second;
    });
}

asio::awaitable<std::optional<int64_t>> BrowserSession::marks_context(std::string target_id)
{
    co_return co_await marks_.with([&](auto& map) -> std::optional<int64_t> {
        auto it = map.find(target_id);
        if (it == map.end())
            return std::nullopt;
        return it->second;
    });
}

asio::awaitable<void> BrowserSession::set_marks_context(std::string target_id, std::optional<int64_t> context_id)
{
    co_await marks_.with([&](auto& map) {
        if (context_id)
            map.insert_or_assign(target_id, *context_id);
        else
            map.erase(target_id);
    });
}

// --- The event listener ---

void BrowserSession::spawn_event_listener(std::shared_ptr<CdpClient> client, asio::any_io_executor ex)
{
    auto events = client->on_event();
    client.reset();
    spawn_listener(std::move(events), std::move(ex));
}

void BrowserSession::spawn_listener(std::shared_ptr<cdp::CdpEvents::Receiver> events, asio::any_io_executor ex)
{
    asio::co_spawn(ex, listen(std::move(events)), asio::detached);
}

asio::awaitable<void> BrowserSession::listen(std::shared_ptr<cdp::CdpEvents::Receiver> events)
{
    // The task holds the session only while it takes in an event: the
    // session holds the connection whose events wake this task, so a task
    // that held it throughout would keep both forever. A session its
    // holders let go closes its connection, and that ends the task.
    const std::weak_ptr<BrowserSession> weak = weak_from_this();
    for (;;) {
        auto item = co_await receive(*events);
        if (std::holds_alternative<MailboxClosed>(item))
            co_return;
        const auto self = weak.lock();
        if (!self)
            co_return;
        if (std::holds_alternative<MailboxLagged>(item)) {
            // Events were lost: what the browser has now is read afresh.
            auto client = co_await client_.copy();
            if (client)
                co_await resync_targets(client);
            continue;
        }
        const auto& event = std::get<cdp::CdpEventPtr>(item);
        if (event)
            co_await on_target_event(*event);
    }
}

asio::awaitable<void> BrowserSession::on_target_event(const cdp::CdpEvent& event)
{
    const Json& params = event.params;
    if (!params.is_object())
        co_return;
    if (event.method == "Target.attachedToTarget" || event.method == "Target.targetInfoChanged") {
        auto info_it = params.find("targetInfo");
        if (info_it == params.end())
            co_return;
        auto target = TargetInfo::from_json(*info_it);
        if (!target || !is_page_target(*target))
            co_return;
        if (co_await ended_.with([&](auto& ids) { return ids.contains(target->target_id); }))
            co_return;
        co_await targets_.with([&](auto& map) { map.insert_or_assign(target->target_id, *target); });
        auto sid = params.find("sessionId");
        if (event.method == "Target.attachedToTarget" && sid != params.end() && sid->is_string()) {
            const std::string session_id = sid->get<std::string>();
            co_await session_ids_.with([&](auto& map) { map.insert_or_assign(target->target_id, session_id); });
        }
    } else if (event.method == "Target.detachedFromTarget") {
        auto sid = params.find("sessionId");
        if (sid == params.end() || !sid->is_string())
            co_return;
        const std::string session_id = sid->get<std::string>();
        co_await session_ids_.with([&](auto& map) {
            std::erase_if(map, [&](const auto& entry) { return entry.second == session_id; });
        });
    } else if (event.method == "Target.targetDestroyed") {
        auto tid = params.find("targetId");
        if (tid == params.end() || !tid->is_string())
            co_return;
        const std::string target = tid->get<std::string>();
        co_await forget_target(target);
    } else if (event.method == "Page.lifecycleEvent") {
        LifecycleMark mark;
        auto text = [&](const char* key) {
            auto it = params.find(key);
            return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string frame = text("frameId");
        mark.name = text("name");
        mark.loader_id = text("loaderId");
        auto ts = params.find("timestamp");
        mark.timestamp = ts != params.end() && ts->is_number() ? ts->get<double>() : 0;
        co_await lifecycle_.with([&](auto& map) { map.insert_or_assign(frame, mark); });
    }
}

asio::awaitable<void> BrowserSession::forget_target(std::string target_id)
{
    co_await ended_.with([&](auto& ids) { ids.insert(target_id); });
    co_await session_ids_.with([&](auto& map) { map.erase(target_id); });
    {
        // The active target before the target map, as everywhere.
        auto active_guard = co_await active_.lock().write();
        auto map_guard = co_await targets_.lock().write();
        auto& map = targets_.unguarded();
        map.erase(target_id);
        auto& active = active_.unguarded();
        if (active == target_id)
            active = map.empty() ? std::nullopt : std::optional<std::string>(map.begin()->first);
    }
    co_await marks_.with([&](auto& map) { map.erase(target_id); });
}

asio::awaitable<void> BrowserSession::resync_targets(std::shared_ptr<CdpClient> client)
{
    auto listed = co_await browser_command(client, "Target.getTargets", Json::object());
    if (!listed || !listed->result)
        co_return;
    std::unordered_map<std::string, TargetInfo> fresh;
    auto infos = listed->result->find("targetInfos");
    if (infos == listed->result->end() || !infos->is_array())
        co_return;
    auto ended = co_await ended_.copy();
    for (const auto& element : *infos) {
        auto target = TargetInfo::from_json(element);
        if (target && is_page_target(*target) && !ended.contains(target->target_id))
            fresh.insert_or_assign(target->target_id, std::move(*target));
    }
    auto gone = co_await targets_.with([&](auto& map) {
        std::vector<std::string> missing;
        for (const auto& [id, _] : map)
            if (!fresh.contains(id))
                missing.push_back(id);
        for (auto& [id, target] : fresh)
            map.insert_or_assign(id, target);
        return missing;
    });
    for (const auto& id : gone)
        co_await forget_target(id);
}

}  // namespace pelunox::browser_automation::browser
