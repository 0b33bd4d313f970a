#include "browser-automation/src/browser/session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "browser-automation/src/cdp/discovery.hpp"
#include "core/async.hpp"
#include "core/blocking.hpp"

namespace pelunox::browser_automation::browser {

using cdp::CdpClient;
using cdp::TargetInfo;

namespace {

std::string random_session_id()
{
    std::array<unsigned char, 16> bytes{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = ::read(fd, bytes.data(), bytes.size());
        (void)got;  // a short read only makes the id less random
        ::close(fd);
    }
    std::string out;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// The "sessionId" of an attach reply, when it is a string.
std::optional<std::string> attached_session_id(const cdp::CdpResponse& reply)
{
    if (!reply.result || !reply.result->is_object())
        return std::nullopt;
    auto it = reply.result->find("sessionId");
    if (it == reply.result->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Json attach_params(const std::string& target_id)
{
    Json params = Json::object();
    params["targetId"] = target_id;
    params["flatten"] = true;
    return params;
}

// The page targets of a "Target.getTargets" reply. An element that does
// not decode is skipped, so one odd target cannot hide the real pages.
std::vector<TargetInfo> page_targets_of(const cdp::CdpResponse& reply)
{
    std::vector<TargetInfo> out;
    if (!reply.result || !reply.result->is_object())
        return out;
    auto infos = reply.result->find("targetInfos");
    if (infos == reply.result->end() || !infos->is_array())
        return out;
    for (const auto& element : *infos) {
        auto target = TargetInfo::from_json(element);
        if (target && is_page_target(*target))
            out.push_back(std::move(*target));
    }
    return out;
}

std::vector<std::string> ids_of(const std::unordered_map<std::string, TargetInfo>& map)
{
    std::vector<std::string> ids;
    for (const auto& [id, _] : map)
        ids.push_back(id);
    return ids;
}

}  // namespace

bool is_page_target(const TargetInfo& target)
{
    return target.type == "page" || target.type == "tab";
}

asio::awaitable<tl::expected<cdp::CdpResponse, cdp::CdpError>> browser_command(const std::shared_ptr<CdpClient>& client,
                                                                              const char* method, Json params,
                                                                              std::optional<double> timeout_secs)
{
    return client->send_session(method, std::move(params), std::nullopt, timeout_secs);
}

asio::awaitable<tl::expected<cdp::CdpResponse, cdp::CdpError>> page_command(const std::shared_ptr<CdpClient>& client,
                                                                           const char* method, Json params,
                                                                           const std::string& session_id,
                                                                           std::optional<double> timeout_secs)
{
    return client->send_session(method, std::move(params), session_id, timeout_secs);
}

BrowserSession::BrowserSession(BrowserProfileConfig config) : id_(random_session_id())
{
    profile_.unguarded() = std::move(config);
}

std::shared_ptr<BrowserSession> BrowserSession::create(BrowserProfileConfig config)
{
    return std::shared_ptr<BrowserSession>(new BrowserSession(std::move(config)));
}

std::shared_ptr<CdpClient> BrowserSession::cdp()
{
    auto guard = client_.lock().try_read();
    if (!guard)
        return nullptr;
    return client_.unguarded();
}

asio::awaitable<bool> BrowserSession::connected()
{
    auto client = co_await client_.copy();
    co_return client != nullptr;
}

asio::awaitable<SessionResult<void>> BrowserSession::start()
{
    if (co_await connected())
        co_return SessionResult<void>{};
    auto profile = co_await profile_.copy();
    auto config = launch_config_for(profile);
    auto launched = co_await cdp::launch_chrome(std::move(config));
    if (!launched)
        co_return tl::unexpected(BrowserError::message(launched.error().text()));
    std::string ws_url = launched->ws_url;
    // A handle replaced here ends its own browser when it goes (an adopted
    // one has nothing to end).
    co_await launched_.with([&](std::optional<cdp::LaunchedChrome>& slot) { slot = std::move(*launched); });
    auto joined = co_await connect(std::move(ws_url));
    if (!joined) {
        // A browser we started and could not use is not left running.
        auto dropped = co_await launched_.with([](std::optional<cdp::LaunchedChrome>& slot) {
            return std::exchange(slot, std::nullopt);
        });
        if (dropped) {
            auto end = [handle = std::move(*dropped)]() mutable { handle.kill_tree(); return 0; };
            co_await run_blocking(std::move(end));
        }
    }
    co_return joined;
}

asio::awaitable<SessionResult<void>> BrowserSession::connect(std::string endpoint)
{
    if (co_await connected())
        co_return SessionResult<void>{};
    std::string ws_url = endpoint;
    if (!endpoint.starts_with("ws://") && !endpoint.starts_with("wss://")) {
        auto resolved = co_await cdp::resolve_debugger_url(std::move(endpoint));
        if (!resolved)
            co_return tl::unexpected(BrowserError::from(resolved.error()));
        ws_url = std::move(*resolved);
    }
    std::optional<double> limit = 30.0;
    auto client = co_await CdpClient::connect(std::move(ws_url), limit);
    if (!client)
        co_return tl::unexpected(BrowserError::from(client.error()));
    co_return co_await initialize(std::move(*client));
}

asio::awaitable<SessionResult<void>> BrowserSession::attach_running(cdp::LaunchedChrome handle)
{
    if (co_await connected())
        co_return SessionResult<void>{};  // the handle is dropped; an adopted browser keeps running
    std::string ws_url = handle.ws_url;
    co_await launched_.with([&](std::optional<cdp::LaunchedChrome>& slot) { slot = std::move(handle); });
    co_return co_await connect(std::move(ws_url));
}

asio::awaitable<void> BrowserSession::stop(std::chrono::milliseconds exit_wait)
{
    {
        auto guard = co_await launched_.lock().write();
        auto handle = std::exchange(launched_.unguarded(), std::nullopt);
        if (handle) {
            auto end = [h = std::move(*handle), exit_wait]() mutable {
                h.end(exit_wait);
                return 0;
            };
            co_await run_blocking(std::move(end));
        }
    }
    auto client = co_await client_.with([](std::shared_ptr<CdpClient>& slot) { return std::exchange(slot, nullptr); });
    // Closing the socket ends its reader and this session's listener, so
    // nothing of the old connection writes into the maps any more.
    if (client)
        client->close();
    co_await forget_targets();
}

asio::awaitable<void> BrowserSession::forget_targets()
{
    co_await targets_.with([](auto& map) { map.clear(); });
    co_await session_ids_.with([](auto& map) { map.clear(); });
    co_await active_.with([](auto& active) { active.reset(); });
    co_await marks_.with([](auto& map) { map.clear(); });
    co_await ended_.with([](auto& ids) { ids.clear(); });
    co_await last_summary_.with([](auto& summary) { summary.reset(); });
}

asio::awaitable<SessionResult<void>> BrowserSession::initialize(std::shared_ptr<CdpClient> client)
{
    // Subscribed before the first command, so the listener misses nothing
    // the browser announces while the session sets itself up.
    auto events = client->on_event();
    // Targets and session ids of an earlier connection mean nothing here.
    co_await forget_targets();
    auto fail = [&](const cdp::CdpError& error) -> SessionResult<void> {
        client->close();
        return tl::unexpected(BrowserError::from(error));
    };

    Json filter = Json::array();
    filter.push_back(Json{{"type", "page"}});
    filter.push_back(Json{{"type", "iframe"}});
    Json discover = Json::object();
    discover["discover"] = true;
    discover["filter"] = std::move(filter);
    auto discovered = co_await browser_command(client, "Target.setDiscoverTargets", std::move(discover));
    if (!discovered)
        co_return fail(discovered.error());
    auto listed = co_await browser_command(client, "Target.getTargets", Json::object());
    if (!listed)
        co_return fail(listed.error());
    for (auto& target : page_targets_of(*listed))
        co_await targets_.with([&](auto& map) { map.insert_or_assign(target.target_id, target); });

    auto pages = co_await targets_.with([](auto& map) { return ids_of(map); });
    std::vector<std::string> attached;
    for (const auto& page : pages) {
        auto reply = co_await browser_command(client, "Target.attachToTarget", attach_params(page));
        if (!reply)
            continue;  // a page that refuses stays listed without a session
        auto sid = attached_session_id(*reply);
        if (!sid)
            continue;
        co_await session_ids_.with([&](auto& map) { map.insert_or_assign(page, *sid); });
        co_await enable_monitoring_on(client, *sid);
        attached.push_back(page);
    }

    if (pages.empty()) {
        Json create = Json::object();
        create["url"] = "about:blank";
        auto created = co_await browser_command(client, "Target.createTarget", std::move(create));
        if (!created)
            co_return fail(created.error());
        std::optional<std::string> new_id;
        if (created->result && created->result->is_object()) {
            auto it = created->result->find("targetId");
            if (it != created->result->end() && it->is_string())
                new_id = it->get<std::string>();
        }
        if (new_id) {
            auto reply = co_await browser_command(client, "Target.attachToTarget", attach_params(*new_id));
            if (!reply)
                co_return fail(reply.error());
            if (auto sid = attached_session_id(*reply)) {
                co_await session_ids_.with([&](auto& map) { map.insert_or_assign(*new_id, *sid); });
                co_await enable_monitoring_on(client, *sid);
                TargetInfo blank;
                blank.target_id = *new_id;
                blank.type = "page";
                blank.url = "about:blank";
                co_await targets_.with([&](auto& map) { map.insert_or_assign(*new_id, blank); });
                attached.push_back(*new_id);
            }
        }
    }

    // The active page: the last one attached (its commands can go out at
    // once), else the last one listed.
    auto listed_now = co_await targets_.with([](auto& map) { return ids_of(map); });
    std::optional<std::string> chosen;
    if (!attached.empty())
        chosen = attached.back();
    else if (!listed_now.empty())
        chosen = listed_now.back();
    if (chosen)
        co_await active_.with([&](auto& active) { active = chosen; });

    // Only a session that came up whole counts as connected.
    co_await client_.with([&](std::shared_ptr<CdpClient>& slot) { slot = client; });
    auto ex = co_await asio::this_coro::executor;
    spawn_listener(std::move(events), ex);
    co_return SessionResult<void>{};
}

}  // namespace pelunox::browser_automation::browser
