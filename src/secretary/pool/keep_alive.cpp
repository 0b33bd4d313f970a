#include "secretary/pool/keep_alive.hpp"

#include <string>
#include <utility>
#include <vector>

#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/client.hpp"
#include "core/json/json.hpp"
#include "secretary/core/manager.hpp"

namespace pelunox::secretary::pool {

const std::string_view kPresenceScript = R"JS((() => {
  if (!window.__pnPresence) {
    window.__pnPresence = true;
    try {
      Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'visible'});
      Object.defineProperty(document, 'hidden', {configurable: true, get: () => false});
      Object.defineProperty(document, 'hasFocus', {configurable: true, get: () => () => true});
    } catch (e) {}
  }
  try { window.dispatchEvent(new Event('focus')); } catch (e) {}
})())JS";

namespace {

// Each page-session command of the step waits at most this long.
constexpr double kPageCommandSecs = 5;

Json object_of(const char* key, Json value)
{
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

// The presence script's registration on each page session, kept by the
// manager of the browser's application. Registering it again in every cycle
// would pile up one copy per cycle (thousands a day), each run by every new
// document; the previous copy goes first.
boost::asio::awaitable<void> register_presence(SecretaryManager& manager, browser_automation::cdp::CdpClient& client,
                                               std::string session_id, Json params)
{
    auto previous = manager.presence_scripts().with([&](auto& map) -> std::optional<std::string> {
        auto found = map.find(session_id);
        if (found == map.end())
            return std::nullopt;
        return found->second;
    });
    if (previous)
        (void)co_await client.send_session("Page.removeScriptToEvaluateOnNewDocument",
                                           object_of("identifier", *previous), session_id, kPageCommandSecs);
    auto added = co_await client.send_session("Page.addScriptToEvaluateOnNewDocument", std::move(params), session_id,
                                              kPageCommandSecs);
    if (!added || !added->result)
        co_return;
    auto id = added->result->find("identifier");
    if (id == added->result->end() || !id->is_string())
        co_return;
    manager.presence_scripts().with([&](auto& map) { map[session_id] = id->get<std::string>(); });
}

// The page-session commands in their order; the presence script runs in
// the current document right after it is registered for new ones.
std::vector<std::pair<std::string, Json>> page_commands()
{
    Json mouse = object_of("type", "mouseMoved");
    mouse["x"] = 1.0;
    mouse["y"] = 1.0;
    return {
        {"Page.bringToFront", Json::object()},
        {"Emulation.setFocusEmulationEnabled", object_of("enabled", true)},
        {"Page.setWebLifecycleState", object_of("state", "active")},
        {"Page.addScriptToEvaluateOnNewDocument", object_of("source", std::string(kPresenceScript))},
        {"Input.dispatchMouseEvent", std::move(mouse)},
    };
}

}  // namespace

boost::asio::awaitable<void> keep_page_alive(SecretaryManager& manager, std::shared_ptr<CdpBackend> browser)
{
    (void)co_await browser->mask_headless_ua();
    auto client = browser->session()->cdp();
    if (!client)
        co_return;
    auto page = co_await browser->session()->get_or_create_cdp_session();
    if (!page)
        co_return;
    const std::string session_id = page->second;
    (void)co_await client->send("Target.activateTarget", object_of("targetId", page->first));
    for (auto& [method, params] : page_commands()) {
        if (method == "Page.addScriptToEvaluateOnNewDocument") {
            co_await register_presence(manager, *client, session_id, std::move(params));
            (void)co_await browser->eval_raw(std::string(kPresenceScript));
            continue;
        }
        (void)co_await client->send_session(method, std::move(params), session_id, kPageCommandSecs);
    }
}

}  // namespace pelunox::secretary::pool
