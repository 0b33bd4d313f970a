#pragma once
// The browsing engine over the DevTools protocol: one BrowserSession behind
// the engine interface, with the Secretary's own page operations (raw
// evaluation, cookies, file uploads, the user agent). Held by shared
// handle; dropping a handle neither closes nor navigates the browser.
//
// It offers navigate, snapshot, click, screenshot, eval_js, current_url and
// close; the other operations answer that this engine lacks them, as its
// capability flags say.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser-automation/src/browser/session.hpp"
#include "browser_agent/adapter/backend.hpp"

namespace pelunox::browser_automation::backend {

namespace asio = boost::asio;
using browser_agent::adapter::BackendCapabilities;
using browser_agent::adapter::BackendTab;
using browser_agent::adapter::TextResult;

class CdpBackend final : public browser_agent::adapter::BrowserBackend {
public:
    explicit CdpBackend(std::shared_ptr<browser::BrowserSession> session, bool headless = true);

    const std::shared_ptr<browser::BrowserSession>& session() const { return session_; }
    bool headless() const { return headless_; }

    // "Runtime.evaluate" on the active page, promises awaited: the value
    // (JSON null when the script gives none), or "JS evaluation failed: ...".
    asio::awaitable<Result<Json>> eval_raw(std::string expression);
    // The browser's cookies as the protocol gives them; empty when it has
    // none or cannot say.
    asio::awaitable<std::vector<Json>> all_cookies();
    // Puts a local file into the file input the selector finds.
    asio::awaitable<Result<void>> upload_file_by_selector(std::string selector, std::string path);
    // Clicks the viewport point, catches the file chooser it opens and
    // gives it the file.
    asio::awaitable<Result<void>> upload_file_via_chooser(std::string path, double x, double y);
    // Drops the "Headless" marker from the user agent the page sees.
    asio::awaitable<Result<void>> mask_headless_ua();

    // --- BrowserBackend ---
    asio::awaitable<TextResult> navigate(std::string url, bool new_tab) override;
    asio::awaitable<TextResult> snapshot() override;
    asio::awaitable<TextResult> read() override;
    asio::awaitable<TextResult> click(std::string target) override;
    asio::awaitable<TextResult> fill(std::string target, std::string text) override;
    asio::awaitable<TextResult> type_text(std::string target, std::string text) override;
    asio::awaitable<TextResult> press(std::string keys) override;
    asio::awaitable<TextResult> scroll(std::optional<std::string> target, std::optional<std::string> direction,
                                       std::optional<std::int64_t> amount) override;
    asio::awaitable<TextResult> eval_js(std::string script) override;
    asio::awaitable<TextResult> back() override;
    asio::awaitable<TextResult> forward() override;
    asio::awaitable<TextResult> reload() override;
    asio::awaitable<TextResult> close() override;
    asio::awaitable<TextResult> screenshot(std::optional<std::string> path) override;
    asio::awaitable<TextResult> dropdown_options(std::size_t index) override;
    asio::awaitable<TextResult> select_dropdown(std::size_t index, std::string option) override;
    asio::awaitable<TextResult> find_text(std::string text) override;
    asio::awaitable<TextResult> find_elements(std::string selector) override;
    asio::awaitable<TextResult> list_tabs() override;
    asio::awaitable<Result<std::vector<BackendTab>>> list_tabs_structured() override;
    asio::awaitable<std::optional<BackendTab>> active_page_info() override;
    asio::awaitable<TextResult> tab_new(std::string url) override;
    asio::awaitable<TextResult> tab_switch(std::string tab_id) override;
    asio::awaitable<TextResult> tab_close(std::string tab_id) override;
    asio::awaitable<TextResult> tab_read(std::string tab_id) override;
    asio::awaitable<TextResult> close_active_tab() override;
    asio::awaitable<Result<void>> show_window() override;
    asio::awaitable<Result<void>> park_window() override;
    asio::awaitable<std::string> tab_context() override;
    std::string current_url() override;
    BackendCapabilities capabilities() override;

private:
    void record_url(std::string url);

    std::shared_ptr<browser::BrowserSession> session_;
    bool headless_;
    std::mutex url_mu_;
    std::string current_url_;
};

// The engine's answer to an operation it does not offer.
std::string lacks(const char* operation);

}  // namespace pelunox::browser_automation::backend
