#include "browser-automation/src/backend/cdp_backend.hpp"

#include <cstdio>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "browser-automation/src/cdp/event_wait.hpp"

namespace pelunox::browser_automation::backend {

using namespace std::chrono_literals;
using browser::BrowserSession;
using browser::page_command;
using browser_agent::adapter::resolve_target_index;
using browser_agent::adapter::split_css_target;

namespace {

tl::unexpected<Error> failure(std::string text)
{
    return tl::unexpected(Error(std::move(text)));
}

// A viewport coordinate: truncated toward zero and kept within 32 bits;
// anything that is not a number counts as 0.
int32_t coordinate(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

std::string lacks(const char* operation)
{
    return fmt::format("{} is not available in the DevTools browser engine", operation);
}

CdpBackend::CdpBackend(std::shared_ptr<BrowserSession> session, bool headless)
    : session_(std::move(session)), headless_(headless)
{
}

void CdpBackend::record_url(std::string url)
{
    std::lock_guard lock(url_mu_);
    current_url_ = std::move(url);
}

std::string CdpBackend::current_url()
{
    std::lock_guard lock(url_mu_);
    return current_url_;
}

BackendCapabilities CdpBackend::capabilities()
{
    return BackendCapabilities{.paint_order_filtering = false,
                               .accessibility_tree = false,
                               .multi_tab = false,
                               .screenshots = true};
}

asio::awaitable<Result<Json>> CdpBackend::eval_raw(std::string expression)
{
    auto reply = co_await session_->evaluate(std::move(expression), true, true);
    if (!reply)
        co_return failure("JS evaluation failed: " + reply.error().text());
    auto result = reply->find("result");
    if (result == reply->end() || !result->is_object())
        co_return Json();
    auto value = result->find("value");
    co_return value == result->end() ? Json() : *value;
}

asio::awaitable<std::vector<Json>> CdpBackend::all_cookies()
{
    auto client = session_->cdp();
    if (!client)
        co_return std::vector<Json>{};
    std::optional<std::string> sid;
    if (auto page = co_await session_->get_or_create_cdp_session())
        sid = page->second;
    struct Attempt {
        const char* method;
        std::optional<std::string> session;
    };
    std::vector<Attempt> attempts;
    if (sid) {
        attempts.push_back({"Storage.getCookies", sid});
        attempts.push_back({"Network.getAllCookies", sid});
    }
    attempts.push_back({"Storage.getCookies", std::nullopt});
    for (auto& attempt : attempts) {
        std::string method = attempt.method;
        auto reply = co_await client->send_session(std::move(method), Json::object(), std::move(attempt.session));
        if (!reply) {
            std::fprintf(stderr, "secretary: %s failed: %s\n", attempt.method, reply.error().text().c_str());
            continue;
        }
        if (!reply->result || !reply->result->is_object())
            continue;
        auto cookies = reply->result->find("cookies");
        if (cookies != reply->result->end() && cookies->is_array() && !cookies->empty())
            co_return std::vector<Json>(cookies->begin(), cookies->end());
    }
    co_return std::vector<Json>{};
}

asio::awaitable<Result<void>> CdpBackend::upload_file_by_selector(std::string selector, std::string path)
{
    auto client = session_->cdp();
    if (!client)
        co_return failure("browser is not running");
    auto page = co_await session_->get_or_create_cdp_session();
    if (!page)
        co_return failure("no page session: " + page.error().text());
    const std::string sid = page->second;
    auto failed = [](const char* method, const cdp::CdpError& e) { return failure(std::string(method) + " failed: " + e.text()); };

    auto enabled = co_await page_command(client, "DOM.enable", Json::object(), sid, 5.0);
    if (!enabled)
        co_return failed("DOM.enable", enabled.error());
    Json depth = Json::object();
    depth["depth"] = -1;
    auto document = co_await page_command(client, "DOM.getDocument", std::move(depth), sid, 10.0);
    if (!document)
        co_return failed("DOM.getDocument", document.error());
    const Json result = document->result.value_or(Json::object());
    auto root = result.find("root");
    if (root == result.end() || !root->is_object() || !root->contains("nodeId") || !(*root)["nodeId"].is_number_integer())
        co_return failure("DOM.getDocument returned no root");
    Json query = Json::object();
    query["nodeId"] = (*root)["nodeId"];
    query["selector"] = selector;
    auto found = co_await page_command(client, "DOM.querySelector", std::move(query), sid, 10.0);
    if (!found)
        co_return failed("DOM.querySelector", found.error());
    const Json hit = found->result.value_or(Json::object());
    const int64_t node = hit.contains("nodeId") && hit["nodeId"].is_number_integer() ? hit["nodeId"].get<int64_t>() : 0;
    if (node == 0)
        co_return failure("file input not found for selector '" + selector + "'");
    Json files = Json::object();
    files["files"] = Json::array({path});
    files["nodeId"] = node;
    auto set = co_await page_command(client, "DOM.setFileInputFiles", std::move(files), sid, 10.0);
    if (!set)
        co_return failed("DOM.setFileInputFiles", set.error());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> CdpBackend::upload_file_via_chooser(std::string path, double x, double y)
{
    auto client = session_->cdp();
    if (!client)
        co_return failure("browser is not running");
    auto page = co_await session_->get_or_create_cdp_session();
    if (!page)
        co_return failure("no page session: " + page.error().text());
    const std::string sid = page->second;
    auto enabled = co_await page_command(client, "Page.enable", Json::object(), sid, 5.0);
    if (!enabled)
        co_return failure("Page.enable failed: " + enabled.error().text());
    auto intercept = [](bool on) {
        Json p = Json::object();
        p["enabled"] = on;
        return p;
    };
    auto intercepting = co_await page_command(client, "Page.setInterceptFileChooserDialog", intercept(true), sid, 5.0);
    if (!intercepting)
        co_return failure("setInterceptFileChooserDialog failed: " + intercepting.error().text());
    // Subscribed before the click, so the chooser's event cannot slip by.
    auto events = client->on_event();
    auto clicked = co_await session_->click_coordinate(coordinate(x), coordinate(y));
    if (!clicked)
        co_return failure("chooser-opening click failed: " + clicked.error().text());
    std::optional<int64_t> backend_node;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!backend_node) {
        auto item = co_await cdp::next_event(*events, deadline, 100ms);
        if (!item || !std::holds_alternative<cdp::CdpEventPtr>(*item))
            break;  // the deadline, a closed connection or lost events end the wait
        const auto& event = std::get<cdp::CdpEventPtr>(*item);
        // Only this page's chooser: another tab's is not ours to fill.
        if (!event || event->method != "Page.fileChooserOpened" || event->session_id != sid)
            continue;
        auto node = event->params.find("backendNodeId");
        if (node != event->params.end() && node->is_number_integer())
            backend_node = node->get<int64_t>();
    }
    auto released = co_await page_command(client, "Page.setInterceptFileChooserDialog", intercept(false), sid);
    (void)released;  // the page keeps working either way
    if (!backend_node)
        co_return failure("the file chooser did not open within 15s");
    Json files = Json::object();
    files["files"] = Json::array({path});
    files["backendNodeId"] = *backend_node;
    auto set = co_await page_command(client, "DOM.setFileInputFiles", std::move(files), sid, 10.0);
    if (!set)
        co_return failure("DOM.setFileInputFiles failed: " + set.error().text());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> CdpBackend::mask_headless_ua()
{
    auto client = session_->cdp();
    if (!client)
        co_return failure("browser is not running");
    auto version = co_await browser::browser_command(client, "Browser.getVersion", Json::object());
    if (!version)
        co_return failure("Browser.getVersion failed: " + version.error().text());
    std::string agent = version->result.value_or(Json::object()).value("userAgent", "");
    const size_t marker = agent.find("HeadlessChrome");
    if (marker == std::string::npos)
        co_return Result<void>{};
    agent.replace(marker, std::string("HeadlessChrome").size(), "Chrome");
    auto page = co_await session_->get_or_create_cdp_session();
    if (!page)
        co_return failure("no page session: " + page.error().text());
    Json params = Json::object();
    params["userAgent"] = agent;
    auto set = co_await page_command(client, "Network.setUserAgentOverride", std::move(params), page->second);
    if (!set)
        co_return failure("Network.setUserAgentOverride failed: " + set.error().text());
    co_return Result<void>{};
}

// --- BrowserBackend ---

asio::awaitable<TextResult> CdpBackend::navigate(std::string url, bool new_tab)
{
    if (new_tab) {
        std::string blank = "about:blank";
        auto tab = co_await session_->create_tab(std::move(blank));
        if (!tab)
            co_return failure(tab.error().text());
    }
    auto loaded = co_await session_->navigate(url);
    if (!loaded)
        co_return failure(loaded.error().text());
    auto href = co_await eval_raw("location.href");
    record_url(href && href->is_string() ? href->get<std::string>() : url);
    co_return "Navigated to " + current_url();
}

asio::awaitable<TextResult> CdpBackend::snapshot()
{
    auto summary = co_await session_->get_browser_state_summary(false, std::nullopt);
    if (!summary)
        co_return failure(summary.error().text());
    if (!summary->url.empty())
        record_url(summary->url);
    co_return summary->dom_state.llm_representation;
}

asio::awaitable<TextResult> CdpBackend::click(std::string target)
{
    browser::ElementTarget element = std::string();
    std::string shown;
    if (auto css = split_css_target(target)) {
        element = std::string(*css);
        shown = std::string(*css);
    } else if (auto index = resolve_target_index(target)) {
        element = *index;
        shown = "[" + std::to_string(*index) + "]";
    } else {
        element = target;  // anything else is read as a CSS selector
        shown = target;
    }
    auto clicked = co_await session_->click_element(std::move(element));
    if (!clicked)
        co_return failure(clicked.error().text());
    co_return fmt::format("Clicked {} <{}>", shown, *clicked);
}

asio::awaitable<TextResult> CdpBackend::eval_js(std::string script)
{
    auto value = co_await eval_raw(std::move(script));
    if (!value)
        co_return failure(value.error().message());
    co_return value->is_string() ? value->get<std::string>() : value->dump();
}

asio::awaitable<TextResult> CdpBackend::close()
{
    co_await session_->stop();
    record_url("");
    co_return std::string("Browser closed");
}

asio::awaitable<TextResult> CdpBackend::screenshot(std::optional<std::string> path)
{
    auto png = co_await session_->take_screenshot();
    if (!png)
        co_return failure("Failed to take screenshot: " + png.error().text());
    if (!path)
        co_return browser::to_base64(*png);
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out.write(png->data(), static_cast<std::streamsize>(png->size()));
    out.close();
    if (!out)
        co_return failure("Failed to take screenshot: cannot write " + *path);
    co_return "Screenshot saved to " + *path;
}

asio::awaitable<std::string> CdpBackend::tab_context()
{
    auto tabs = co_await session_->list_tabs();
    co_return fmt::format("Browser: DevTools engine ({}), active page {}, {} tab(s)",
                          headless_ ? "headless" : "windowed", current_url().empty() ? "none" : current_url(),
                          tabs.size());
}

// What this engine does not offer.
asio::awaitable<TextResult> CdpBackend::read() { co_return failure(lacks("read")); }
asio::awaitable<TextResult> CdpBackend::fill(std::string, std::string) { co_return failure(lacks("fill")); }
asio::awaitable<TextResult> CdpBackend::type_text(std::string, std::string) { co_return failure(lacks("type_text")); }
asio::awaitable<TextResult> CdpBackend::press(std::string) { co_return failure(lacks("press")); }
asio::awaitable<TextResult> CdpBackend::scroll(std::optional<std::string>, std::optional<std::string>,
                                               std::optional<std::int64_t>)
{
    co_return failure(lacks("scroll"));
}
asio::awaitable<TextResult> CdpBackend::back() { co_return failure(lacks("back")); }
asio::awaitable<TextResult> CdpBackend::forward() { co_return failure(lacks("forward")); }
asio::awaitable<TextResult> CdpBackend::reload() { co_return failure(lacks("reload")); }
asio::awaitable<TextResult> CdpBackend::dropdown_options(std::size_t) { co_return failure(lacks("dropdown_options")); }
asio::awaitable<TextResult> CdpBackend::select_dropdown(std::size_t, std::string)
{
    co_return failure(lacks("select_dropdown"));
}
asio::awaitable<TextResult> CdpBackend::find_text(std::string) { co_return failure(lacks("find_text")); }
asio::awaitable<TextResult> CdpBackend::find_elements(std::string) { co_return failure(lacks("find_elements")); }
asio::awaitable<TextResult> CdpBackend::list_tabs() { co_return failure(lacks("list_tabs (multi-tab)")); }
asio::awaitable<Result<std::vector<BackendTab>>> CdpBackend::list_tabs_structured()
{
    co_return failure(lacks("list_tabs_structured (multi-tab)"));
}
asio::awaitable<std::optional<BackendTab>> CdpBackend::active_page_info() { co_return std::nullopt; }
asio::awaitable<TextResult> CdpBackend::tab_new(std::string) { co_return failure(lacks("tab_new (multi-tab)")); }
asio::awaitable<TextResult> CdpBackend::tab_switch(std::string) { co_return failure(lacks("tab_switch (multi-tab)")); }
asio::awaitable<TextResult> CdpBackend::tab_close(std::string) { co_return failure(lacks("tab_close (multi-tab)")); }
asio::awaitable<TextResult> CdpBackend::tab_read(std::string) { co_return failure(lacks("tab_read (multi-tab)")); }
asio::awaitable<TextResult> CdpBackend::close_active_tab() { co_return failure(lacks("close_active_tab (multi-tab)")); }
asio::awaitable<Result<void>> CdpBackend::show_window() { co_return failure(lacks("show_window")); }
asio::awaitable<Result<void>> CdpBackend::park_window() { co_return failure(lacks("park_window")); }

}  // namespace pelunox::browser_automation::backend
