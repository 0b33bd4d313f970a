/*
 * Page operations build one string from their arguments and hand it to answer(), which appends it
 * to a list and returns it as the result; a test then collects the list with take(). The
 * coroutines start only when awaited, so a call that is made but never awaited leaves no record. A
 * few operations stand outside this path: they answer from fields the test sets or with fixed
 * values, and those about the window, the tab structure and the page's context are not recorded at
 * all.
 */
#pragma once
// A browsing engine for tests of the tool layer: every page operation
// answers its own name and arguments ("click [3]", "fill 2 ann"), the tab
// list is whatever the test sets, and each call is recorded. It lets a test
// read exactly which engine call a tool made and what the tool added around
// the engine's answer; the real engine is tested on its own.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser_agent/adapter/backend.hpp"

namespace pelunox::test {

namespace asio = boost::asio;
using browser_agent::adapter::BackendCapabilities;
using browser_agent::adapter::BackendTab;
using browser_agent::adapter::TextResult;

// The fields are public so that a test can set what comes back (page, shot, tabs, fail_snapshot)
// and look at what happened (calls, shown).
struct StandInEngine : browser_agent::adapter::BrowserBackend {
    // Held wherever calls is touched and where tabs and shot are copied out, so a test may collect
    // calls while an event loop on another thread makes them.
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<BackendTab> tabs;
    std::string page = "page text";
    std::string shot;
    bool fail_snapshot = false;
    bool shown = false;

    // Takes the string by value because the coroutine's frame must own it: the temporary the
    // caller built is gone by the time the body runs. No co_await happens under the lock, so it is
    // never held across a suspension.
    asio::awaitable<TextResult> answer(std::string call)
    {
        std::lock_guard lock(mu);
        calls.push_back(call);
        co_return call;
    }
    // Empties the list as it returns it, so the next take() shows only the calls made since this
    // one.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mu);
        return std::exchange(calls, {});
    }
    // The quotes keep an empty string apart from a missing one: '' against -.
    static std::string opt(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }

    asio::awaitable<TextResult> navigate(std::string url, bool new_tab) override
    {
        return answer("navigate " + url + (new_tab ? " new" : ""));
    }
    asio::awaitable<TextResult> snapshot() override
    {
        // A failing snapshot returns before it is recorded, so it does not show up in calls.
        if (fail_snapshot)
            co_return tl::unexpected(Error("Bridge unreachable"));
        {
            std::lock_guard lock(mu);
            calls.push_back("snapshot");
        }
        co_return page;
    }
    asio::awaitable<TextResult> read() override { return answer("read"); }
    asio::awaitable<TextResult> click(std::string t) override { return answer("click " + t); }
    asio::awaitable<TextResult> fill(std::string t, std::string x) override { return answer("fill " + t + " " + x); }
    asio::awaitable<TextResult> type_text(std::string t, std::string x) override
    {
        return answer("type " + t + " " + x);
    }
    asio::awaitable<TextResult> press(std::string k) override { return answer("press " + k); }
    // With no target, "down" and 300 this records "scroll - 'down' 300".
    asio::awaitable<TextResult> scroll(std::optional<std::string> t, std::optional<std::string> d,
                                       std::optional<int64_t> a) override
    {
        return answer("scroll " + opt(t) + " " + opt(d) + " " + (a ? std::to_string(*a) : "-"));
    }
    asio::awaitable<TextResult> eval_js(std::string s) override { return answer("eval " + s); }
    asio::awaitable<TextResult> back() override { return answer("back"); }
    asio::awaitable<TextResult> forward() override { return answer("forward"); }
    asio::awaitable<TextResult> reload() override { return answer("reload"); }
    asio::awaitable<TextResult> close() override { return answer("close"); }
    asio::awaitable<TextResult> screenshot(std::optional<std::string> path) override
    {
        if (path)
            return answer("saved " + *path);
        // Without a path this part is no coroutine itself: the call is recorded and shot copied as
        // soon as screenshot() is called, not when the result is awaited. The lambda captures
        // nothing and takes the picture by value, so its frame does not depend on the lambda
        // object, which is gone after the return.
        std::lock_guard lock(mu);
        calls.push_back("screenshot");
        return [](std::string s) -> asio::awaitable<TextResult> { co_return s; }(shot);
    }
    asio::awaitable<TextResult> dropdown_options(size_t i) override { return answer("options " + std::to_string(i)); }
    asio::awaitable<TextResult> select_dropdown(size_t i, std::string o) override
    {
        return answer("select " + std::to_string(i) + " " + o);
    }
    asio::awaitable<TextResult> find_text(std::string t) override { return answer("find_text " + t); }
    asio::awaitable<TextResult> find_elements(std::string s) override { return answer("find_elements " + s); }
    asio::awaitable<TextResult> list_tabs() override { return answer("list_tabs"); }
    // Gives the tabs the test set, unlike list_tabs(), which answers only its own name. It is not
    // recorded.
    asio::awaitable<Result<std::vector<BackendTab>>> list_tabs_structured() override
    {
        std::lock_guard lock(mu);
        co_return tabs;
    }
    asio::awaitable<std::optional<BackendTab>> active_page_info() override { co_return std::nullopt; }
    asio::awaitable<TextResult> tab_new(std::string url) override { return answer("tab_new " + url); }
    asio::awaitable<TextResult> tab_switch(std::string id) override { return answer("tab_switch " + id); }
    asio::awaitable<TextResult> tab_close(std::string id) override { return answer("tab_close " + id); }
    asio::awaitable<TextResult> tab_read(std::string id) override { return answer("tab_read " + id); }
    asio::awaitable<TextResult> close_active_tab() override { return answer("close_active_tab"); }
    asio::awaitable<Result<void>> show_window() override
    {
        // The flag is the only trace of this call; calls stays as it was.
        shown = true;
        co_return Result<void>{};
    }
    asio::awaitable<Result<void>> park_window() override { co_return Result<void>{}; }
    asio::awaitable<std::string> tab_context() override { co_return std::string("[ctx]"); }
    std::string current_url() override { return "http://page.test/now"; }
    BackendCapabilities capabilities() override { return {}; }
};

}  // namespace pelunox::test
