// The side-panel tab tool: list, get, activate, close, undock, dock and open
// over the process's tab list, through the tab use cases. A "web-" tab is the
// mirror of an engine tab: list and activate mirror the engine first, and the
// engine's tab is switched, read or closed only when the list holds it.

#include <fcntl.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "app_windows/app_windows.hpp"
#include "browser/app_tabs.hpp"
#include "browser/html_text.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "core/blocking.hpp"
#include "core/text/unicode.hpp"
#include "http/reach.hpp"
#include "services/turn_services.hpp"
#include "tabs/tab_actions.hpp"
#include "tools/tab_url.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNoTabs = "Error: the side-panel tabs are not available in this turn.";
constexpr size_t kSnapshotChars = 4000;

std::optional<browser::Tab> find_tab(services::TurnServices& s, const std::string& id)
{
    auto tabs = s.app_tabs().lock();
    if (const auto* found = tabs->find(id))
        return *found;
    return std::nullopt;
}

bool in_window(services::TurnServices& s, const std::string& id)
{
    return s.app_windows && s.app_windows->has_window(id);
}


// Closing a mirrored tab closes its engine tab on a task of its own; the
// reply does not wait for it.
asio::awaitable<void> close_engine_tab(Tools::BrowserAdapter engine, std::string id)
{
    auto closing = engine->backend->tab_close(std::move(id));
    auto closed = co_await std::move(closing);
    (void)closed;
}

}  // namespace

std::string Tools::view_line() const
{
    if (!state)
        return "[view] side panel has no tab shown right now";
    auto tabs = state->app_tabs().lock();
    const browser::Tab* shown = tabs->active ? tabs->find(*tabs->active) : nullptr;
    if (!shown)
        return "[view] side panel has no tab shown right now";
    return fmt::format("[view] side panel shows \"{}\" ({}) \u2014 the user sees your pages live; no extra show step "
                       "exists",
                       shown->title, shown->url);
}

asio::awaitable<std::string> Tools::list_tabs() const
{
    if (!state)
        co_return std::string(kNoTabs);
    co_await sync_browser_tabs();
    browser::AppTabs snapshot = *state->app_tabs().lock();
    if (snapshot.tabs.empty())
        co_return std::string("No tabs open.");
    std::string out = fmt::format("Open tabs ({}):", snapshot.tabs.size());
    for (const auto& tab : snapshot.tabs) {
        std::string label = tab.id.starts_with("web-") ? "page" : tab.app == "document" ? "document" : tab.kind;
        out += fmt::format("\n- {} \u2014 {} [{}]{}", tab.id, tab.title.empty() ? tab.url : tab.title, label,
                           snapshot.active == tab.id ? " (shown in the side panel)" : "");
        if (!tab.url.empty() && tab.url != tab.title)
            out += "\n    " + tab.url;
    }
    co_return out + "\n\n" + view_line();
}

asio::awaitable<std::string> Tools::get_tab(std::string id) const
{
    if (!state)
        co_return std::string(kNoTabs);
    auto tab = find_tab(*state, id);
    if (!tab) {
        auto engine = co_await browser_adapter();
        if (!engine)
            co_return fmt::format("Tab not found: {} ({})", id, engine.error().message());
        // Only a tab the engine has is read: a single-tab engine reads its
        // one page whatever id it is given, which would pass the current page
        // off as the content of a tab that does not exist.
        BrowserAdapter held = *engine;
        auto engine_tabs = co_await held->backend->list_tabs_structured();
        bool known = false;
        if (engine_tabs)
            for (const auto& et : *engine_tabs)
                known = known || et.id == engine_tab_id(id);
        if (!known)
            co_return "Tab not found: " + id;
        auto reading = held->backend->tab_read(id);
        auto read = co_await std::move(reading);
        co_return read ? *read : read.error().message();
    }
    std::string out = fmt::format("Tab {} ({})\nApp: {}\nKind: {}\nURL: {}\nStatus: {}", tab->id, tab->title, tab->app,
                                  tab->kind, tab->url, tab->status);
    if (!tab->message.empty())
        out += "\n\nMessage: " + tab->message;
    if (!tab->shown_text().empty())
        out += "\n\nContent:\n" + tab->shown_text();
    if (!tab->results.empty()) {
        out += "\n\nResults:";
        for (size_t i = 0; i < tab->results.size(); ++i) {
            const auto& r = tab->results[i];
            out += fmt::format("\n{}. {}\n   URL: {}\n   {}", i + 1, r.title, r.url, r.snippet);
        }
    }
    co_return out;
}

asio::awaitable<std::string> Tools::activate_tab(std::string id) const
{
    if (!state)
        co_return std::string(kNoTabs);
    auto tab = find_tab(*state, id);
    if (!tab)
        co_return "Tab not found: " + id;
    bool web = id.starts_with("web-");
    if (!web && in_window(*state, id)) {
        auto raised = state->app_windows->open_window(id, tab->title);
        if (!raised)
            co_return "Could not raise the tab window: " + raised.error().message();
        co_return fmt::format("Raised the {} tab's window to the foreground (tab {}).", tab->title, id);
    }
    if (web) {
        // Switching the engine's tab changes the page the user holds.
        std::optional<std::string> refused = handoff_blocked();
        if (refused)
            co_return *refused;
        BrowserAdapter held = held_browser();
        if (held) {
            auto switching = held->backend->tab_switch(engine_tab_id(id));
            auto switched = co_await std::move(switching);
            (void)switched;
            co_await sync_browser_tabs();
        }
    }
    // The list may have lost the tab meanwhile; the answer stays the same.
    (void)tabs::activate_app_tab(*state, id);
    if (web)
        co_return fmt::format("Switched the browser to {} and showed it in the side panel.", tab->url);
    co_return fmt::format("Brought tab {} ({}) to the foreground \u2014 it is now shown in the side panel.", id,
                          tab->title);
}

std::string Tools::close_tab(const std::string& id) const
{
    if (!state)
        return std::string(kNoTabs);
    // An id the list does not hold changes nothing, the engine included.
    if (!find_tab(*state, id))
        return "Tab not found: " + id;
    BrowserAdapter held;
    if (id.starts_with("web-")) {
        // Closing a mirrored tab closes the engine's page the user holds.
        if (auto refused = handoff_blocked())
            return *refused;
        held = held_browser();
    }
    (void)tabs::remove_app_tab(*state, id);
    if (held)
        asio::co_spawn(blocking_pool().get_executor(), close_engine_tab(std::move(held), engine_tab_id(id)),
                       asio::detached);
    return "Closed tab " + id;
}

std::string Tools::undock_tab(const std::string& id) const
{
    if (!state)
        return std::string(kNoTabs);
    auto tab = find_tab(*state, id);
    if (!tab)
        return "Tab not found: " + id;
    if (id.starts_with("web-"))
        return "Live browser tabs stay in the sidebar so the user and agent share the same page.";
    auto undocked = tabs::undock_app_tab(*state, id);
    if (!undocked && undocked.error().kind() != ErrorKind::NotSaved)
        return fmt::format("Could not undock tab {}: {}", id, undocked.error().to_string());
    return fmt::format("Undocked tab {} ({}) \u2014 Opened the standalone window.", id, tab->title);
}

std::string Tools::dock_tab(const std::string& id) const
{
    if (!state)
        return std::string(kNoTabs);
    (void)tabs::dock_app_tab(*state, id);
    return fmt::format("Docked tab {} back to the sidebar tabs.", id);
}

boost::asio::awaitable<std::string> Tools::open_app(std::string app, std::string url, std::optional<std::string> title,
                                                    std::optional<std::string> kind,
                                                    std::optional<std::string> content,
                                                    std::optional<std::string> path, bool focus) const
{
    if (!state)
        co_return std::string(kNoTabs);
    std::string trimmed_app(unicode_trim(app));
    if (trimmed_app == "browser" && !unicode_trim(url).empty() && (!kind || (*kind != "html" && *kind != "text"))) {
        auto opening = browser_open(url, false);
        std::string opened = co_await std::move(opening);
        co_return "(sidebar_tab 'open' with a URL is a legacy alias \u2014 pages always open in the one browser; "
                  "prefer browser(operation='open'))\n" +
            opened;
    }
    std::shared_ptr<const platform::UniqueFd> held;
    if (trimmed_app == "document") {
        // The file the document is read from: the path when one is given,
        // else the url, as the tab builder takes them.
        std::filesystem::path file;
        if (path && !unicode_blank(*path)) {
            std::filesystem::path resolved = resolve_path(*path);
            path = resolved.string();
            file = resolved;
        } else if (!unicode_blank(url)) {
            std::error_code ec;
            file = std::filesystem::absolute(std::filesystem::path(url), ec);
        }
        if (!file.empty()) {
            std::optional<std::string> refused = co_await gate_async(guard::Act::read(file));
            if (refused)
                co_return *refused;
            // Opened once and judged; the tab is made from what was opened.
            auto opened = open_judged(file, O_RDONLY);
            if (!opened && !opened.error().refused.empty())
                co_return opened.error().refused;
            if (opened)
                held = std::make_shared<const platform::UniqueFd>(std::move(opened->fd));
        }
    }
    browser::OpenTabInput input{app, url, title, kind, content, path, http::model_reach(), held};
    auto building = tabs::open_app_tab(*state, std::move(input), focus);
    auto opened = co_await std::move(building);
    if (!opened)
        co_return opened.error().to_string();
    const browser::Tab& tab = opened->tab;
    std::string snapshot;
    if (!tab.shown_text().empty())
        snapshot = browser::truncate(tab.shown_text(), kSnapshotChars);
    else
        snapshot = tab.app == "browser" ? "(no readable content \u2014 the page loads in the browser tab)"
                                        : "(document preview is ready)";
    co_return fmt::format("Opened {} tab {} ({}) (kind: {}, URL: {}).\n\nContent snapshot:\n{}", app, tab.id,
                          tab.title, tab.kind, tab.url.empty() ? std::string("\u2014") : tab.url, snapshot);
}

}  // namespace pelunox::tools
