#pragma once
// A small DevTools-protocol driver for browser tests: starts Debian's
// chromium headless with a throw-away profile on a free local port, attaches
// to its page over one WebSocket and sends commands one at a time, reading
// until the matching reply. Events that arrive meanwhile are kept; script
// exceptions and console errors are collected for the test to check.
//
//   auto browser = Browser::launch();          // fails when chromium is absent
//   (*browser)->navigate("http://127.0.0.1:8090/");
//   (*browser)->wait_for("document.querySelector('#messages') !== null");
//   (*browser)->click("#send");

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::test {

// Debian's chromium: $PELUNOX_TEST_CHROMIUM when set, else /usr/bin/chromium,
// else "chromium" or "chromium-browser" on the PATH.
std::optional<std::filesystem::path> find_chromium();

struct BrowserOptions {
    std::filesystem::path executable;  // empty: find_chromium()
    int width = 1280;
    int height = 900;
    std::chrono::milliseconds start_timeout{30000};
    std::chrono::milliseconds call_timeout{30000};
};

// Modifier bits of key events (the protocol's values).
enum KeyModifier : int { kAlt = 1, kCtrl = 2, kMeta = 4, kShift = 8 };

class Browser {
public:
    static Result<std::unique_ptr<Browser>> launch(BrowserOptions options = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // One command on the page; the reply's "result", or its "error" as a failure.
    Result<Json> call(std::string_view method, Json params = Json::object());

    // Loads the address as a new document and waits until it has loaded
    // (for a change of the fragment alone, set location.hash instead).
    Result<void> navigate(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Evaluates an expression in the page (promises are awaited) and gives its
    // value; a thrown exception is a failure carrying its text.
    Result<Json> evaluate(const std::string& expression);
    // Evaluates the expression until it gives a truthy value; gives that value.
    // On time-out the failure names the expression and its last value.
    Result<Json> wait_for(const std::string& expression,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Real input: a left click at the middle of the first element matching
    // the CSS selector (scrolled into view), typed text, and one key press
    // ("Enter", "Escape", "Tab", or a single character) with modifiers.
    Result<void> click(const std::string& selector);
    Result<void> type_text(const std::string& text);
    Result<void> press(const std::string& key, int modifiers = 0);

    // A PNG of the viewport.
    Result<void> screenshot(const std::filesystem::path& file);

    // Uncaught exceptions and console.error texts seen so far.
    std::vector<std::string> page_errors();

private:
    Browser();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelunox::test
