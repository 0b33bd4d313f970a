#include "secretary/pool/browser_pool.hpp"

#include "browser-automation/src/cdp/event_wait.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "core/blocking.hpp"

namespace pelunox::secretary::pool {

using namespace std::chrono_literals;
using browser_automation::browser::BrowserSession;

asio::awaitable<Result<std::shared_ptr<CdpBackend>>> open_profile_browser(
    std::filesystem::path profile_dir, bool headless, browser_automation::browser::BrowserProfileConfig base)
{
    base.user_data_dir = profile_dir.string();
    base.headless = headless;
    auto session = BrowserSession::create(base);
    auto find = [profile_dir] { return browser_automation::cdp::try_attach_running(profile_dir); };
    auto running = co_await run_blocking(std::move(find));
    if (running) {
        auto attached = co_await session->attach_running(std::move(*running));
        if (attached)
            co_return std::make_shared<CdpBackend>(session, headless);
        // A browser that answers its port but not the protocol is not ours
        // to use; a new one is started instead.
    }
    auto started = co_await session->start();
    if (!started)
        co_return tl::unexpected(Error(started.error().text()));
    co_return std::make_shared<CdpBackend>(session, headless);
}

asio::awaitable<bool> browser_alive(std::shared_ptr<CdpBackend> browser)
{
    auto page = co_await browser->session()->page_connection();
    if (!page)
        co_return false;
    const auto& [client, sid] = *page;
    Json params = Json::object();
    params["expression"] = "location.href";
    params["returnByValue"] = true;
    auto reply = co_await browser_automation::browser::page_command(client, "Runtime.evaluate", std::move(params),
                                                                    sid, 5.0);
    if (!reply)
        co_return false;
    const Json result = reply->result.value_or(Json::object());
    const Json value = result.contains("result") ? result["result"].value("value", Json()) : Json();
    if (!value.is_string())
        co_return true;  // a page without an address yet still answers
    const std::string href = value.get<std::string>();
    co_return href.empty() || href == "about:blank" || href.starts_with("http://") || href.starts_with("https://");
}

asio::awaitable<Result<void>> navigate_retry(std::shared_ptr<CdpBackend> browser, std::string url)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto went = co_await browser->navigate(url, false);
        (void)went;  // the address the page settles on decides, not the load report
        co_await browser_automation::cdp::pause_for(kNavigateSettle);
        auto href = co_await browser->eval_raw("location.href");
        if (href && href->is_string()) {
            const std::string at = href->get<std::string>();
            if (at.starts_with("http://") || at.starts_with("https://"))
                co_return Result<void>{};
        }
    }
    co_return tl::unexpected(Error("the browser window did not load " + url));
}

asio::awaitable<void> graceful_close(std::shared_ptr<CdpBackend> browser)
{
    if (auto client = browser->session()->cdp()) {
        auto closed = co_await browser_automation::browser::browser_command(client, "Browser.close", Json::object(), 4.0);
        (void)closed;  // the reply, the error and the expiry alike
    }
    co_await browser_automation::cdp::pause_for(1500ms);
    auto done = co_await browser->close();
    (void)done;
}

}  // namespace pelunox::secretary::pool
