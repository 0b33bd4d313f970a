#include "secretary/pool/keep_alive.hpp"

#include <string>
#include <utility>
#include <vector>

#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/client.hpp"
#include "core/json/json.hpp"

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

boost::asio::awaitable<void> keep_page_alive(std::shared_ptr<CdpBackend> browser)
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
        (void)co_await client->send_session(method, std::move(params), session_id, kPageCommandSecs);
        if (method == "Page.addScriptToEvaluateOnNewDocument")
            (void)co_await browser->eval_raw(std::string(kPresenceScript));
    }
}

}  // namespace pelunox::secretary::pool
