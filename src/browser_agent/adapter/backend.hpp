#pragma once
// The one interface through which the browser tool and the side-panel tab
// mirroring drive a browsing engine. Two engines implement it: the in-app
// webview engine (NativeWebviewBackend, adapter/native_webview.hpp) and the
// Secretary's DevTools engine (CdpBackend). Callers hold an engine as a
// shared BrowserBackend and never know which one they talk to; what an
// engine cannot do it answers with an error text.
//
// Results: a text result is Result<std::string>; its error's message() is the
// text for the model and is passed through by the tool layer unchanged.
// Every operation except current_url and capabilities is a coroutine; the
// caller keeps its shared_ptr to the engine alive until the awaitable ends
// (it may finish on any worker thread of the runtime). Engines are safe to
// call from several threads at once; the interface serialises nothing.
//
// How a tool reaches the engine of the process:
//   - The composition root's browser_engine member is the process-wide
//     EngineSlot below; TurnServices hands the same shared_ptr to a turn, so
//     every session and turn shares it.
//   - Tools::browser_adapter (tools layer) reads the browser mode, returns
//     the held adapter when the slot is filled, else checks
//     adapter::app_handle() (adapter/app_handle.hpp; null means "No embedded
//     UI runtime in this process ..."), calls
//     NativeWebviewBackend::get_or_create(persistent_profile, data_dir) and
//     stores a new NativeBrowserAdapter in the slot (replacing what it holds).
//   - The settings endpoints empty the slot with adapter::empty_engine_slot;
//     clearing the browser data and a reset first close the engine and
//     clear its live profile with adapter::clear_engine_data.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_agent/forward.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::browser_agent::adapter {

// One tab of an engine, as list_tabs_structured and active_page_info report
// it; tab operations take `id` back as their tab id.
struct BackendTab {
    std::string id;
    std::string title;
    std::string url;
    bool active = false;
};

// What an engine offers beyond the common operations. The native engine
// reports all four as false.
struct BackendCapabilities {
    bool paint_order_filtering = false;
    bool accessibility_tree = false;
    bool multi_tab = false;
    bool screenshots = false;
};

using TextResult = Result<std::string>;

// The operations, in the interface's fixed order (1 to 31).
class BrowserBackend {
public:
    virtual ~BrowserBackend() = default;

    // Loads the URL in the active tab (a new active tab when `new_tab` is set
    // and the engine keeps several); answers with the loaded page's report.
    virtual Awaitable<TextResult> navigate(std::string url, bool new_tab) = 0;
    // The page as text with its interactive elements numbered.
    virtual Awaitable<TextResult> snapshot() = 0;
    virtual Awaitable<TextResult> read() = 0;
    virtual Awaitable<TextResult> click(std::string target) = 0;
    // Replaces the content of an input element.
    virtual Awaitable<TextResult> fill(std::string target, std::string text) = 0;
    // Enters the text without clearing the element first.
    virtual Awaitable<TextResult> type_text(std::string target, std::string text) = 0;
    virtual Awaitable<TextResult> press(std::string keys) = 0;
    // `amount` in pixels.
    virtual Awaitable<TextResult> scroll(std::optional<std::string> target, std::optional<std::string> direction,
                                         std::optional<std::int64_t> amount) = 0;
    virtual Awaitable<TextResult> eval_js(std::string script) = 0;
    virtual Awaitable<TextResult> back() = 0;
    virtual Awaitable<TextResult> forward() = 0;
    virtual Awaitable<TextResult> reload() = 0;
    // Closes the active tab (the native engine: its webview).
    virtual Awaitable<TextResult> close() = 0;
    // With a path: saves the image there and reports it; without: the image
    // in Base64.
    virtual Awaitable<TextResult> screenshot(std::optional<std::string> path) = 0;
    virtual Awaitable<TextResult> dropdown_options(std::size_t index) = 0;
    virtual Awaitable<TextResult> select_dropdown(std::size_t index, std::string option) = 0;
    virtual Awaitable<TextResult> find_text(std::string text) = 0;
    virtual Awaitable<TextResult> find_elements(std::string selector) = 0;
    virtual Awaitable<TextResult> list_tabs() = 0;
    virtual Awaitable<Result<std::vector<BackendTab>>> list_tabs_structured() = 0;
    // None when the engine has no active tab.
    virtual Awaitable<std::optional<BackendTab>> active_page_info() = 0;
    virtual Awaitable<TextResult> tab_new(std::string url) = 0;
    virtual Awaitable<TextResult> tab_switch(std::string tab_id) = 0;
    virtual Awaitable<TextResult> tab_close(std::string tab_id) = 0;
    virtual Awaitable<TextResult> tab_read(std::string tab_id) = 0;
    virtual Awaitable<TextResult> close_active_tab() = 0;
    // Shows the engine to the user in a window of its own.
    virtual Awaitable<Result<void>> show_window() = 0;
    // Hides the engine from the user again.
    virtual Awaitable<Result<void>> park_window() = 0;
    // One line naming the engine, its display state, the active URL and the
    // tab count.
    virtual Awaitable<std::string> tab_context() = 0;
    // The URL of the active page; empty before the first navigation. Never
    // waits.
    virtual std::string current_url() = 0;
    // Never waits.
    virtual BackendCapabilities capabilities() = 0;
};

// The element number of a target written "12", "[12]" or "@12" (leading
// white space, "[" and then "@" skipped; the leading digits read; a value
// too large for size_t is none).
std::optional<std::size_t> resolve_target_index(std::string_view target);
// The selector of a target written "css:<selector>" (lower-case prefix;
// both the target and the rest trimmed; an empty rest is none).
std::optional<std::string_view> split_css_target(std::string_view target);
// The set flags' descriptions joined with ", ", or "native WebView".
std::string describe_capabilities(const BackendCapabilities& caps);

// The wrapper in which the tool layer keeps the native engine, with the
// persistent-profile flag it was made with.
struct NativeBrowserAdapter {
    std::shared_ptr<BrowserBackend> backend;
    bool persistent_profile = true;

    BackendCapabilities capabilities() const { return backend->capabilities(); }
    bool supports_screenshots() const { return capabilities().screenshots; }
};

// EngineSlot (browser_agent/forward.hpp), the process's engine holder: empty
// at start, filled by the tool layer on first use, emptied by the browser
// settings endpoints. Hold its lock only for one copy or replacement, never
// across an await or an engine call.

// Empties the slot; the engine's webview stays (the next get_or_create finds
// it again, or rebuilds it when the profile choice changed).
void empty_engine_slot(EngineSlot& slot);
// Closes the held engine (its webview goes; the next get_or_create builds a
// new one), then empties the slot. With an empty slot, closes the engine
// webview of the process when one exists. Blocks the calling thread for at
// most a few seconds: call it off the UI thread.
void close_engine_slot(EngineSlot& slot);
// close_engine_slot, then clears the live persistent profile in
// `data_dir`/"browser-data" (cookies and site storage the running engine
// holds in memory as well as its files), so that emptying the folder leaves
// nothing behind and cookies set later are kept again. Blocks like
// close_engine_slot; false when the UI loop did not finish the clearing.
bool clear_engine_data(EngineSlot& slot, const std::filesystem::path& data_dir);

}  // namespace pelunox::browser_agent::adapter
