// Input on the active page: screenshots, mouse clicks and taps at a point,
// and clicks and typing on an element of the latest snapshot or a selector.
#include <cmath>

#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/event_wait.hpp"
#include "browser-automation/src/dom/dom_service.hpp"
#include "browser-automation/src/dom/page_scripts.hpp"

namespace pelunox::browser_automation::browser {

using namespace std::chrono_literals;

namespace {

// A release that fails because the click took the page away still clicked.
bool navigated_away(const std::string& error)
{
    return error.find("NoDocumentLoaded") != std::string::npos ||
           error.find("no document loaded") != std::string::npos;
}

Json mouse_event(const char* type, int32_t x, int32_t y, bool button)
{
    Json e = Json::object();
    e["type"] = type;
    e["x"] = x;
    e["y"] = y;
    if (button) {
        e["button"] = "left";
        e["clickCount"] = 1;
    }
    return e;
}

int32_t to_point(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

asio::awaitable<SessionResult<std::string>> BrowserSession::take_screenshot()
{
    auto page = co_await page_connection();
    if (!page)
        co_return tl::unexpected(page.error());
    const auto& [client, sid] = *page;
    std::optional<std::string> session_id = sid;
    auto png = co_await client->capture_screenshot(std::move(session_id), "png", std::nullopt, false);
    if (!png)
        co_return tl::unexpected(BrowserError::from(png.error()));
    co_return std::move(*png);
}

asio::awaitable<SessionResult<void>> BrowserSession::click_coordinate(int32_t x, int32_t y)
{
    auto page = co_await page_connection();
    if (!page)
        co_return tl::unexpected(page.error());
    const auto& [client, sid] = *page;
    auto moved = co_await page_command(client, "Input.dispatchMouseEvent", mouse_event("mouseMoved", x, y, false), sid);
    if (!moved)
        co_return tl::unexpected(BrowserError::from(moved.error()));
    co_await cdp::pause_for(50ms);
    auto pressed =
        co_await page_command(client, "Input.dispatchMouseEvent", mouse_event("mousePressed", x, y, true), sid, 3.0);
    // A press that got no answer in time may still have reached the page
    // (its handler is slow): the button is released all the same, so that it
    // is never left down, and the press's error is what the click reports.
    if (pressed)
        co_await cdp::pause_for(80ms);
    auto released =
        co_await page_command(client, "Input.dispatchMouseEvent", mouse_event("mouseReleased", x, y, true), sid, 5.0);
    if (!pressed)
        co_return tl::unexpected(BrowserError::from(pressed.error()));
    if (!released && !navigated_away(released.error().text()))
        co_return tl::unexpected(BrowserError::from(released.error()));
    co_await invalidate_dom_cache();
    co_return SessionResult<void>{};
}

asio::awaitable<SessionResult<void>> BrowserSession::touch_click_coordinate(int32_t x, int32_t y)
{
    auto page = co_await page_connection();
    if (!page)
        co_return tl::unexpected(page.error());
    const auto& [client, sid] = *page;
    Json point = Json::object();
    point["x"] = x;
    point["y"] = y;
    point["id"] = 1;
    Json start = Json::object();
    start["type"] = "touchStart";
    start["touchPoints"] = Json::array({point});
    auto began = co_await page_command(client, "Input.dispatchTouchEvent", std::move(start), sid, 5.0);
    // As with the mouse: a touch whose start got no answer in time still ends.
    if (began)
        co_await cdp::pause_for(120ms);
    Json end = Json::object();
    end["type"] = "touchEnd";
    end["touchPoints"] = Json::array();
    auto ended = co_await page_command(client, "Input.dispatchTouchEvent", std::move(end), sid, 5.0);
    if (!began)
        co_return tl::unexpected(BrowserError::from(began.error()));
    if (!ended)
        co_return tl::unexpected(BrowserError::from(ended.error()));
    co_await invalidate_dom_cache();
    co_return SessionResult<void>{};
}

namespace {

// Scrolls the element into view (and focuses it) and gives its centre and
// tag. Numbers are looked up in the snapshot's isolated world, selectors in
// the page's document.
asio::awaitable<SessionResult<Json>> locate(std::shared_ptr<BrowserSession> session, const ElementTarget& target,
                                            bool focus)
{
    const bool by_index = std::holds_alternative<size_t>(target);
    Json index = by_index ? Json(std::get<size_t>(target)) : Json(0);
    Json selector = by_index ? Json() : Json(std::get<std::string>(target));
    const std::string expression = std::string(dom::kLocateScript) + "(" + index.dump() + ", " + selector.dump() +
                                   ", " + (focus ? "true" : "false") + ")";
    SessionResult<Json> value;
    if (by_index) {
        auto active = co_await session->active_target();
        if (!active)
            co_return tl::unexpected(BrowserError::no_active_page());
        value = co_await dom::evaluate_in_marks_world(session, *active, expression, false);
    } else {
        auto reply = co_await session->evaluate(expression, true, false);
        if (!reply)
            co_return tl::unexpected(reply.error());
        value = reply->contains("result") ? (*reply)["result"].value("value", Json()) : Json();
    }
    if (!value)
        co_return tl::unexpected(value.error());
    if (!value->is_object())
        co_return tl::unexpected(BrowserError::message("the element could not be found"));
    if (value->contains("missing"))
        co_return tl::unexpected(BrowserError::message((*value)["missing"].get<std::string>()));
    co_return std::move(*value);
}

}  // namespace

asio::awaitable<SessionResult<std::string>> BrowserSession::click_element(ElementTarget target)
{
    auto found = co_await locate(shared_from_this(), target, false);
    if (!found)
        co_return tl::unexpected(found.error());
    const int32_t x = to_point((*found).value("x", 0.0));
    const int32_t y = to_point((*found).value("y", 0.0));
    auto clicked = co_await click_coordinate(x, y);
    if (!clicked)
        co_return tl::unexpected(clicked.error());
    co_return (*found).value("tag", std::string());
}

asio::awaitable<SessionResult<void>> BrowserSession::type_into(ElementTarget target, std::string text)
{
    auto found = co_await locate(shared_from_this(), target, true);
    if (!found)
        co_return tl::unexpected(found.error());
    auto page = co_await page_connection();
    if (!page)
        co_return tl::unexpected(page.error());
    const auto& [client, sid] = *page;
    Json params = Json::object();
    params["text"] = text;
    auto typed = co_await page_command(client, "Input.insertText", std::move(params), sid);
    if (!typed)
        co_return tl::unexpected(BrowserError::from(typed.error()));
    co_await invalidate_dom_cache();
    co_return SessionResult<void>{};
}

}  // namespace pelunox::browser_automation::browser
