// Navigation, evaluation and the page-state summary of the active page.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/event_wait.hpp"
#include "browser-automation/src/dom/dom_service.hpp"
#include "core/text/base64.hpp"

namespace pelunox::browser_automation::browser {

using cdp::CdpClient;

namespace {

std::string text_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether an event tells that the navigation with this loader has loaded.
bool loaded(const cdp::CdpEvent& event, const std::string& sid, const std::string& loader)
{
    if (event.session_id != sid)
        return false;
    if (event.method == "Page.loadEventFired")
        return true;
    return event.method == "Page.lifecycleEvent" && text_member(event.params, "name") == "load" &&
           text_member(event.params, "loaderId") == loader;
}

}  // namespace



asio::awaitable<SessionResult<void>> BrowserSession::navigate(std::string url, double timeout_secs)
{
    auto page = co_await page_connection();
    if (!page)
        co_return tl::unexpected(page.error());
    const auto& [client, sid] = *page;
    auto events = client->on_event();
    Json params = Json::object();
    params["url"] = url;
    auto reply = co_await page_command(client, "Page.navigate", std::move(params), sid, timeout_secs);
    co_await invalidate_dom_cache();
    if (!reply)
        co_return tl::unexpected(BrowserError::from(reply.error()));
    const Json result = reply->result.value_or(Json::object());
    if (auto failed = text_member(result, "errorText"); !failed.empty())
        co_return tl::unexpected(BrowserError::message("navigation to " + url + " failed: " + failed));
    const std::string loader = text_member(result, "loaderId");
    if (loader.empty())
        co_return SessionResult<void>{};  // a move within the same document
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(timeout_secs * 1000));
    for (;;) {
        auto item = co_await cdp::next_event(*events, deadline);
        if (!item)
            co_return tl::unexpected(BrowserError::message("navigation to " + url + " did not finish loading within " +
                                                           cdp::format_seconds(timeout_secs) + "s"));
        if (std::holds_alternative<MailboxClosed>(*item))
            co_return tl::unexpected(BrowserError::from(cdp::CdpError{cdp::CdpError::ConnectionClosed{}}));
        if (std::holds_alternative<MailboxLagged>(*item)) {
            // The load event may be among those lost: ask the page itself.
            auto state = co_await evaluate("document.readyState", true, false);
            if (state && state->contains("result") && (*state)["result"].value("value", "") == "complete")
                co_return SessionResult<void>{};
            continue;
        }
        const auto& event = std::get<cdp::CdpEventPtr>(*item);
        if (event && loaded(*event, sid, loader))
            co_return SessionResult<void>{};
    }
}

asio::awaitable<SessionResult<Json>> BrowserSession::evaluate(std::string expression, bool return_by_value,
                                                              bool await_promise)
{
    auto page = co_await page_connection();
    if (!page)
        co_return tl::unexpected(page.error());
    const auto& [client, sid] = *page;
    std::optional<std::string> session_id = sid;
    auto value = co_await client->evaluate(std::move(expression), std::move(session_id), return_by_value, await_promise);
    if (!value)
        co_return tl::unexpected(BrowserError::from(value.error()));
    co_return std::move(*value);
}

asio::awaitable<SessionResult<BrowserStateSummary>> BrowserSession::get_browser_state_summary(
    bool include_screenshot, std::optional<dom::SerializedDomState> previous)
{
    using namespace boost::asio::experimental::awaitable_operators;
    auto client = co_await client_.copy();
    if (!client)
        co_return tl::unexpected(BrowserError::no_client());
    // Resolved once before the pieces start, so that they find the page's
    // protocol session and none of them attaches a second time.
    auto first = co_await get_or_create_cdp_session();
    if (!first)
        co_return tl::unexpected(first.error());
    auto self = shared_from_this();
    dom::DomService dom_service(self);

    auto screenshot_piece = [](std::shared_ptr<BrowserSession> session,
                               bool wanted) -> asio::awaitable<std::optional<std::string>> {
        if (!wanted)
            co_return std::nullopt;
        auto shot = co_await session->take_screenshot();
        if (!shot)
            co_return std::nullopt;
        co_return to_base64(*shot);
    };
    auto dom_piece = dom_service.get_serialized_dom_tree(std::move(previous));
    auto shot_piece = screenshot_piece(self, include_screenshot);
    auto tabs_piece = list_tabs();
    auto info_piece = get_page_info();
    auto joined = co_await (std::move(dom_piece) && std::move(shot_piece) && std::move(tabs_piece) &&
                            std::move(info_piece));
    auto& [dom_result, shot, tabs, info] = joined;
    if (!dom_result)
        co_return tl::unexpected(dom_result.error());

    BrowserStateSummary summary;
    summary.dom_state = std::move(dom_result->state);
    summary.tabs = std::move(tabs);
    summary.screenshot = std::move(shot);
    if (info)
        summary.page_info = *info;
    // The capture is fresher than the target list, which follows the
    // browser's change events.
    summary.url = dom_result->url;
    summary.title = post_process_title(dom_result->title, dom_result->url);

    co_await last_summary_.with([&](auto& last) { last = summary; });
    co_return summary;
}

asio::awaitable<std::optional<BrowserStateSummary>> BrowserSession::cached_summary()
{
    co_return co_await last_summary_.copy();
}

asio::awaitable<void> BrowserSession::invalidate_dom_cache()
{
    co_await last_summary_.with([](auto& last) { last.reset(); });
}

std::string to_base64(const std::string& bytes)
{
    return base64_encode(bytes);
}

}  // namespace pelunox::browser_automation::browser
