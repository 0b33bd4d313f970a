#include "tabs/tab_actions.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "app_windows/app_windows.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"

namespace pelunox::tabs {

namespace {

// Saves the list (the caller holds its lock); a failure is logged and
// comes back NotSaved, the endpoint's 500.
Result<void> save_locked(const TabDesk& desk, const browser::AppTabs& tabs)
{
    auto saved = browser::save_app_tabs(desk.data_dir, tabs);
    if (saved)
        return {};
    std::string message = fmt::format("Failed to save the side-panel tabs: {}", saved.error().to_string());
    log::warn("tabs", message);
    return fail(ErrorKind::NotSaved, std::move(message));
}

Json tab_id_event(const std::string& tab_id)
{
    Json data = Json::object();
    data["tab_id"] = tab_id;
    return data;
}

bool has_window(const TabDesk& desk, const std::string& id)
{
    return desk.windows && desk.windows->has_window(id);
}

}  // namespace

Json app_tab_placements(app_windows::AppWindows* windows, const std::vector<std::string>& tab_ids)
{
    std::vector<std::string> undocked;
    if (windows)
        undocked = windows->undocked_ids();
    Json out = Json::object();
    for (const auto& id : tab_ids) {
        bool in_window = std::find(undocked.begin(), undocked.end(), id) != undocked.end();
        out[id] = in_window ? "window" : "strip";
    }
    return out;
}

Json list_app_tabs(TabDesk desk)
{
    Json tabs = Json::array();
    Json active;
    std::vector<std::string> ids;
    {
        // Listed as they are, without copying a document's text.
        auto held = desk.tabs.lock();
        for (const auto& t : held->tabs) {
            tabs.push_back(t.listed_json());
            ids.push_back(t.id);
        }
        active = held->active ? Json(*held->active) : Json(nullptr);
    }
    Json out = Json::object();
    out["tabs"] = std::move(tabs);
    out["active"] = std::move(active);
    out["placements"] = app_tab_placements(desk.windows, ids);
    return out;
}

std::optional<Json> app_tab(TabDesk desk, const std::string& tab_id)
{
    auto held = desk.tabs.lock();
    if (const browser::Tab* t = held->find(tab_id))
        return t->to_json();
    return std::nullopt;
}

Result<void> activate_app_tab(TabDesk desk, const std::string& tab_id)
{
    Result<void> saved;
    {
        auto tabs = desk.tabs.lock();
        if (!tabs->set_active(tab_id))
            return fail(ErrorKind::NotFound, "Tab not found");
        saved = save_locked(desk, *tabs);
    }
    events::emit_global(desk.events, "apptab.activated", tab_id_event(tab_id));
    return saved;
}

Result<void> remove_app_tab(TabDesk desk, const std::string& tab_id)
{
    std::optional<browser::Tab> removed;
    std::optional<std::string> announce_active;
    Result<void> saved;
    {
        auto tabs = desk.tabs.lock();
        bool was_active = tabs->active == tab_id;
        removed = tabs->remove(tab_id);
        if (removed)
            saved = save_locked(desk, *tabs);
        if (was_active && tabs->active && !has_window(desk, *tabs->active))
            announce_active = *tabs->active;
    }
    if (!removed)
        return saved;
    if (desk.windows)
        desk.windows->close_window(tab_id);
    Json closed = tab_id_event(tab_id);
    closed["tab"] = removed->to_json();
    events::emit_global(desk.events, "apptab.closed", std::move(closed));
    if (announce_active)
        events::emit_global(desk.events, "apptab.activated", tab_id_event(*announce_active));
    return saved;
}

boost::asio::awaitable<Result<void>> close_app_tab(TabDesk desk, browser_agent::adapter::EngineSlot* engine,
                                                   std::string tab_id)
{
    constexpr std::string_view kWeb = "web-";
    if (engine && tab_id.starts_with(kWeb)) {
        // The reference is held to the end of the engine's close.
        std::shared_ptr<browser_agent::adapter::NativeBrowserAdapter> held = engine->get();
        if (held) {
            auto closing = held->backend->tab_close(tab_id.substr(kWeb.size()));
            (void)co_await std::move(closing);
        }
    }
    co_return remove_app_tab(desk, tab_id);
}

Result<void> undock_app_tab(TabDesk desk, const std::string& tab_id)
{
    std::optional<browser::Tab> tab;
    {
        auto tabs = desk.tabs.lock();
        if (const auto* found = tabs->find(tab_id))
            tab = *found;
    }
    if (!tab)
        return fail(ErrorKind::NotFound, "Tab not found");
    if (tab_id.starts_with("web-"))
        return fail(ErrorKind::Invalid, "Live browser tabs stay in the sidebar");
    Result<void> saved;
    {
        auto tabs = desk.tabs.lock();
        if (tabs->active == tab_id) {
            tabs->active.reset();
            saved = save_locked(desk, *tabs);
        }
    }
    Result<void> opened = desk.windows
                              ? desk.windows->open_window(tab->id, tab->title)
                              : Result<void>(fail(std::string(app_windows::AppWindows::kDesktopOnly)));
    if (!opened)
        return fail(opened.error().message());
    events::emit_global(desk.events, "apptab.undocked", tab_id_event(tab_id));
    return saved;
}

Result<void> dock_app_tab(TabDesk desk, const std::string& tab_id)
{
    bool found = false;
    {
        auto tabs = desk.tabs.lock();
        found = tabs->find(tab_id) != nullptr;
    }
    if (found && desk.windows)
        desk.windows->close_window(tab_id);
    Result<void> saved;
    {
        auto tabs = desk.tabs.lock();
        if (tabs->find(tab_id))
            tabs->active = tab_id;
        saved = save_locked(desk, *tabs);
    }
    events::emit_global(desk.events, "apptab.docked", tab_id_event(tab_id));
    return saved;
}

namespace {

// The tab that shows the document at `path` already, if one does: a
// document opened again is shown in its tab, read afresh, never in another.
const browser::Tab* tab_of_document(const browser::AppTabs& tabs, const browser::Tab& opened)
{
    const std::string path = std::filesystem::path(opened.url).lexically_normal().string();
    for (const auto& tab : tabs.tabs)
        if (tab.app == opened.app && tab.kind == opened.kind &&
            std::filesystem::path(tab.url).lexically_normal().string() == path)
            return &tab;
    return nullptr;
}

}  // namespace

boost::asio::awaitable<Result<OpenedTab>> open_app_tab(TabDesk desk, browser::OpenTabInput input, bool focus)
{
    const bool document = unicode_trim(input.app) == "document";
    auto built = co_await browser::open_tab_for(std::move(input));
    if (!built)
        co_return fail(ErrorKind::Invalid, built.error().message());
    browser::Tab tab = std::move(*built);
    if (tab.app != "browser" && !focus) {
        auto tabs = desk.tabs.lock();
        if (!tabs->active || !tabs->find(*tabs->active))
            focus = true;
        else
            focus = has_window(desk, *tabs->active);
    } else {
        focus = true;
    }
    OpenedTab opened{tab, false};
    Result<void> saved;
    {
        auto tabs = desk.tabs.lock();
        if (const browser::Tab* shown = document && !tab.url.empty() ? tab_of_document(*tabs, tab) : nullptr) {
            tab.id = shown->id;
            tab.created_at = shown->created_at;
            opened.tab = tab;
        }
        opened.is_new = tabs->upsert(tab, focus);
        saved = save_locked(desk, *tabs);
    }
    Json data = Json::object();
    data["tab"] = tab.listed_json();
    data["focus"] = focus;
    events::emit_global(desk.events, opened.is_new ? "apptab.opened" : "apptab.updated", std::move(data));
    if (!saved)
        co_return tl::unexpected(saved.error());
    co_return opened;
}

}  // namespace pelunox::tabs
