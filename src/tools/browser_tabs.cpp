// The side panel's list as the browser and tab tools change it: the tools'
// global events, the insert-or-replace of one tab, and the mirroring of the
// engine's own tabs as "web-" tabs. Every change is saved under the list
// lock; events go out after the lock is released, in the order the change
// produced them, from the thread that made the change.

#include <algorithm>
#include <utility>
#include <vector>

#include "browser/app_tabs.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace asio = boost::asio;

namespace {

using Events = std::vector<std::pair<std::string, Json>>;

Json mirror_tab_event(const browser::Tab& tab)
{
    Json e = Json::object();
    e["tab"] = tab.to_json();
    e["focus"] = false;
    return e;
}

Json mirror_id_event(const std::string& id)
{
    Json e = Json::object();
    e["tab_id"] = id;
    return e;
}

std::string mirrored_title(const browser_agent::adapter::BackendTab& tab)
{
    return unicode_blank(tab.title) ? tab.url : tab.title;
}

void save_mirror(services::TurnServices& s, const browser::AppTabs& tabs)
{
    if (auto saved = browser::save_app_tabs(s.data_dir, tabs); !saved)
        log::line("tabs", "could not save app-tabs.json: " + saved.error().message());
}

}  // namespace

void Tools::emit_apptab(std::string_view type, Json payload) const
{
    if (state)
        events::emit_global(state->events, type, std::move(payload));
}

void Tools::emit_global_event(std::string_view type, Json payload) const { emit_apptab(type, std::move(payload)); }

bool Tools::upsert_app_tab(const browser::Tab& tab, bool activate) const
{
    if (!state)
        return false;
    auto tabs = state->app_tabs().lock();
    bool added = tabs->upsert(tab, activate);
    save_mirror(*state, *tabs);
    return added;
}

asio::awaitable<void> Tools::sync_browser_tabs() const
{
    auto engine = co_await browser_adapter();
    if (!engine)
        co_return;
    BrowserAdapter held = *engine;
    auto listed = co_await held->backend->list_tabs_structured();
    if (!listed)
        co_return;
    const std::vector<browser_agent::adapter::BackendTab>& engine_tabs = *listed;

    Events events;
    {
        auto tabs = state->app_tabs().lock();
        const std::string now = stores::now_iso();
        std::vector<std::string> current;
        for (const auto& et : engine_tabs) {
            std::string id = "web-" + et.id;
            std::string title = mirrored_title(et);
            current.push_back(id);
            if (browser::Tab* listed_tab = tabs->find_mut(id)) {
                if (listed_tab->url == et.url && listed_tab->title == title)
                    continue;
                listed_tab->url = et.url;
                listed_tab->title = title;
                listed_tab->updated_at = now;
                events.emplace_back("apptab.updated", mirror_tab_event(*listed_tab));
                continue;
            }
            browser::Tab tab;
            tab.id = id;
            tab.title = title;
            tab.app = "browser";
            tab.kind = "url";
            tab.url = et.url;
            tab.status = "ready";
            tab.created_at = now;
            tab.updated_at = now;
            events.emplace_back("apptab.opened", mirror_tab_event(tab));
            tabs->tabs.push_back(std::move(tab));
        }
        // Mirrored tabs whose engine tab is gone.
        std::vector<browser::Tab> kept;
        for (auto& tab : tabs->tabs) {
            bool stale = tab.id.starts_with("web-") &&
                         std::find(current.begin(), current.end(), tab.id) == current.end();
            if (stale)
                events.emplace_back("apptab.closed", mirror_id_event(tab.id));
            else
                kept.push_back(std::move(tab));
        }
        tabs->tabs = std::move(kept);

        auto active_engine = std::find_if(engine_tabs.begin(), engine_tabs.end(), [](const auto& t) { return t.active; });
        if (active_engine != engine_tabs.end()) {
            std::string wanted = "web-" + active_engine->id;
            const browser::Tab* shown = tabs->active ? tabs->find(*tabs->active) : nullptr;
            // A document or app view the user looks at keeps the panel.
            bool other_app = shown && shown->app != "browser";
            if (!other_app && tabs->active != wanted) {
                tabs->active = wanted;
                events.emplace_back("apptab.activated", mirror_id_event(wanted));
            }
        } else if (tabs->active && tabs->active->starts_with("web-")) {
            if (tabs->tabs.empty())
                tabs->active.reset();
            else
                tabs->active = tabs->tabs.back().id;
        }
        save_mirror(*state, *tabs);
    }
    for (auto& [type, payload] : events)
        emit_apptab(type, std::move(payload));
}

}  // namespace pelunox::tools
