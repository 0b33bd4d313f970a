#pragma once
// The in-app browsing engine: one hidden child webview "agent-browser" of the
// desktop window "main" (or of the hidden window "agent-host" where there is
// no "main"), carrying the page bridge script on every page. Every page
// operation is a bridge call, one evaluation of
// window.__pelunox_ab2.run(action, args) whose value comes back as JSON.
// A single-tab engine: its one tab is "abrw". Closing the engine closes its
// webview; the next operation builds a new one with the same profile.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "browser_agent/adapter/backend.hpp"
#include "browser_agent/adapter/webview_host.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser_agent::adapter {

inline constexpr const char* kEngineLabel = "agent-browser";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kHostWindowLabel = "agent-host";
inline constexpr const char* kEngineTabId = "abrw";

class NativeWebviewBackend : public BrowserBackend, public std::enable_shared_from_this<NativeWebviewBackend> {
public:
    // Finds the engine webview or builds it. `persistent_profile` false: an
    // ephemeral profile that keeps nothing on disk; a webview built with the
    // other choice is closed and built again. `data_dir` holds the profile
    // folder "browser-data".
    static Awaitable<Result<std::shared_ptr<NativeWebviewBackend>>> get_or_create(bool persistent_profile,
                                                                                  std::filesystem::path data_dir);

    // One bridge action; the page's answer as JSON, or the call's error.
    Awaitable<Result<Json>> call_bridge(std::string action, Json args);

    // The snapshot result as text for the model (also sets the current URL
    // from the page's report).
    std::string snapshot_to_string(const Json& result);

    Awaitable<TextResult> navigate(std::string url, bool new_tab) override;
    Awaitable<TextResult> snapshot() override;
    Awaitable<TextResult> read() override;
    Awaitable<TextResult> click(std::string target) override;
    Awaitable<TextResult> fill(std::string target, std::string text) override;
    Awaitable<TextResult> type_text(std::string target, std::string text) override;
    Awaitable<TextResult> press(std::string keys) override;
    Awaitable<TextResult> scroll(std::optional<std::string> target, std::optional<std::string> direction,
                                 std::optional<std::int64_t> amount) override;
    Awaitable<TextResult> eval_js(std::string script) override;
    Awaitable<TextResult> back() override;
    Awaitable<TextResult> forward() override;
    Awaitable<TextResult> reload() override;
    Awaitable<TextResult> close() override;
    Awaitable<TextResult> screenshot(std::optional<std::string> path) override;
    Awaitable<TextResult> dropdown_options(std::size_t index) override;
    Awaitable<TextResult> select_dropdown(std::size_t index, std::string option) override;
    Awaitable<TextResult> find_text(std::string text) override;
    Awaitable<TextResult> find_elements(std::string selector) override;
    Awaitable<TextResult> list_tabs() override;
    Awaitable<Result<std::vector<BackendTab>>> list_tabs_structured() override;
    Awaitable<std::optional<BackendTab>> active_page_info() override;
    Awaitable<TextResult> tab_new(std::string url) override;
    Awaitable<TextResult> tab_switch(std::string tab_id) override;
    Awaitable<TextResult> tab_close(std::string tab_id) override;
    Awaitable<TextResult> tab_read(std::string tab_id) override;
    Awaitable<TextResult> close_active_tab() override;
    Awaitable<Result<void>> show_window() override;
    Awaitable<Result<void>> park_window() override;
    Awaitable<std::string> tab_context() override;
    std::string current_url() override;
    BackendCapabilities capabilities() override;

    NativeWebviewBackend(std::shared_ptr<AppHandle> app, std::shared_ptr<Webview> webview, bool persistent_profile,
                         std::filesystem::path data_dir)
        : app_(std::move(app)),
          webview_(std::move(webview)),
          persistent_(persistent_profile),
          data_dir_(std::move(data_dir))
    {
    }

private:
    // The live webview: the one held, or a new one when it was closed.
    Awaitable<Result<std::shared_ptr<Webview>>> view();
    // The webview held now, closed or not. Never waits.
    std::shared_ptr<Webview> held_view();
    void set_current_url(std::string url);
    // Waits up to `polls` pauses for a new document of `wv` to commit and,
    // with `until_complete`, to report readyState "complete"; a navigation
    // the view's check stopped (after `refusals_before`) before any new
    // document committed ends the wait.
    Awaitable<void> wait_for_page(std::shared_ptr<Webview> wv, std::uint64_t commits_before,
                                  std::uint64_t refusals_before, int polls, bool until_complete);
    // One page action (click, press) that may send the page elsewhere: when
    // it started a load, the answer waits until the new page has committed,
    // so that the address reported next is the new page's.
    Awaitable<Result<Json>> act(std::string action, Json args);
    // back, forward and reload.
    Awaitable<TextResult> history(const char* action, const char* done);
    // One evaluation of `script` in the page's world: `as_statements` runs
    // it as a script whose last expression's value is the result.
    Awaitable<Result<std::string>> eval_in_page(std::shared_ptr<Webview> wv, const std::string& script,
                                                bool as_statements);

    std::shared_ptr<AppHandle> app_;
    std::mutex view_mu_;
    std::shared_ptr<Webview> webview_;
    const bool persistent_;
    const std::filesystem::path data_dir_;
    std::mutex url_mu_;
    std::string current_url_;
};

}  // namespace pelunox::browser_agent::adapter
