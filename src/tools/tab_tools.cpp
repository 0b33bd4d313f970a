// The side-panel tab tool: list, get, activate, close, undock, dock and open
// over the process's tab list, through the tab use cases. This build has no
// browsing engine, so the engine's side of a "web-" tab is left out and the
// engine's own answers are the no-runtime text.

#include <filesystem>

#include <fmt/format.h>

#include "app_windows/app_windows.hpp"
#include "browser/app_tabs.hpp"
#include "browser/html_text.hpp"
#include "core/text/unicode.hpp"
#include "services/turn_services.hpp"
#include "tabs/tab_actions.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

constexpr std::string_view kNoEngine =
    "No embedded UI runtime in this process \u2014 the browser engine needs the PeluNox desktop app (or a manager "
    "started with an embedded runtime). Headless Chromium/CDP was removed.";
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

std::string Tools::list_tabs() const
{
    if (!state)
        return std::string(kNoTabs);
    browser::AppTabs snapshot = *state->app_tabs().lock();
    if (snapshot.tabs.empty())
        return "No tabs open.";
    std::string out = fmt::format("Open tabs ({}):", snapshot.tabs.size());
    for (const auto& tab : snapshot.tabs) {
        std::string label = tab.id.starts_with("web-") ? "page" : tab.app == "document" ? "document" : tab.kind;
        out += fmt::format("\n- {} \u2014 {} [{}]{}", tab.id, tab.title.empty() ? tab.url : tab.title, label,
                           snapshot.active == tab.id ? " (shown in the side panel)" : "");
        if (!tab.url.empty() && tab.url != tab.title)
            out += "\n    " + tab.url;
    }
    return out + "\n\n" + view_line();
}

std::string Tools::get_tab(const std::string& id) const
{
    if (!state)
        return std::string(kNoTabs);
    auto tab = find_tab(*state, id);
    if (!tab)
        return fmt::format("Tab not found: {} ({})", id, kNoEngine);
    std::string out = fmt::format("Tab {} ({})\nApp: {}\nKind: {}\nURL: {}\nStatus: {}", tab->id, tab->title, tab->app,
                                  tab->kind, tab->url, tab->status);
    if (!tab->message.empty())
        out += "\n\nMessage: " + tab->message;
    if (!tab->text.empty())
        out += "\n\nContent:\n" + tab->text;
    if (!tab->results.empty()) {
        out += "\n\nResults:";
        for (size_t i = 0; i < tab->results.size(); ++i) {
            const auto& r = tab->results[i];
            out += fmt::format("\n{}. {}\n   URL: {}\n   {}", i + 1, r.title, r.url, r.snippet);
        }
    }
    return out;
}

std::string Tools::activate_tab(const std::string& id) const
{
    if (!state)
        return std::string(kNoTabs);
    auto tab = find_tab(*state, id);
    if (!tab)
        return "Tab not found: " + id;
    bool web = id.starts_with("web-");
    if (!web && in_window(*state, id)) {
        auto raised = state->app_windows->open_window(id, tab->title);
        if (!raised)
            return "Could not raise the tab window: " + raised.error().message();
        return fmt::format("Raised the {} tab's window to the foreground (tab {}).", tab->title, id);
    }
    // The list may have lost the tab meanwhile; the answer stays the same.
    (void)tabs::activate_app_tab(*state, id);
    if (web)
        return fmt::format("Switched the browser to {} and showed it in the side panel.", tab->url);
    return fmt::format("Brought tab {} ({}) to the foreground \u2014 it is now shown in the side panel.", id,
                       tab->title);
}

std::string Tools::close_tab(const std::string& id) const
{
    if (!state)
        return std::string(kNoTabs);
    if (!find_tab(*state, id))
        return "Tab not found: " + id;
    (void)tabs::remove_app_tab(*state, id);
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
    if (!undocked && !undocked.error().applied)
        return fmt::format("Could not undock tab {}: {}", id, undocked.error().message);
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
    if (trimmed_app == "browser" && !unicode_trim(url).empty() && (!kind || (*kind != "html" && *kind != "text")))
        co_return fmt::format("(sidebar_tab 'open' with a URL is a legacy alias \u2014 pages always open in the one "
                              "browser; prefer browser(operation='open'))\n{}",
                              kNoEngine);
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
        if (!file.empty())
            if (auto refused = gate_read(file))
                co_return *refused;
    }
    browser::OpenTabInput input{app, url, title, kind, content, path};
    auto opened = co_await tabs::open_app_tab(*state, std::move(input), focus);
    if (!opened)
        co_return opened.error().message;
    const browser::Tab& tab = opened->tab;
    std::string snapshot;
    if (!tab.text.empty())
        snapshot = browser::truncate(tab.text, kSnapshotChars);
    else
        snapshot = tab.app == "browser" ? "(no readable content \u2014 the page loads in the browser tab)"
                                        : "(document preview is ready)";
    co_return fmt::format("Opened {} tab {} ({}) (kind: {}, URL: {}).\n\nContent snapshot:\n{}", app, tab.id,
                          tab.title, tab.kind, tab.url.empty() ? std::string("\u2014") : tab.url, snapshot);
}

}  // namespace pelunox::tools
