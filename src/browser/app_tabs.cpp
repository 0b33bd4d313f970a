#include "browser/app_tabs.hpp"

#include <algorithm>

#include "stores/files.hpp"

namespace pelunox::browser {

std::string default_app() { return "browser"; }

Result<Tab> Tab::from_json(const Json& v)
{
    FieldReader r(v);
    Tab t;
    t.id = TRY(r.get<std::string>("id"));
    t.title = TRY(r.get<std::string>("title"));
    t.app = TRY(r.get_or<std::string>("app", default_app()));
    t.kind = TRY(r.get<std::string>("kind"));
    t.url = TRY(r.get<std::string>("url"));
    t.html = TRY(r.get<std::string>("html"));
    t.text = TRY(r.get<std::string>("text"));
    t.markdown = TRY(r.get_or<std::string>("markdown", ""));
    Json results = TRY(r.get<Json>("results"));
    if (!results.is_array())
        return fail(std::string("member `results`: expected an array, found ") +
                    std::string(json_type_name(results)));
    for (const auto& item : results)
        t.results.push_back(TRY_CTX(SearchResult::from_json(item), "member `results`"));
    t.status = TRY(r.get<std::string>("status"));
    t.message = TRY(r.get<std::string>("message"));
    t.created_at = TRY(r.get<std::string>("created_at"));
    t.updated_at = TRY(r.get<std::string>("updated_at"));
    return t;
}

Json Tab::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title;
    j["app"] = app;
    j["kind"] = kind;
    j["url"] = url;
    j["html"] = html;
    j["text"] = shown_text();
    j["markdown"] = markdown;
    Json list = Json::array();
    for (const auto& r : results)
        list.push_back(r.to_json());
    j["results"] = std::move(list);
    j["status"] = status;
    j["message"] = message;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    return j;
}

bool AppTabs::upsert(const Tab& tab, bool activate)
{
    bool added = false;
    if (Tab* existing = find_mut(tab.id)) {
        *existing = tab;
    } else {
        tabs.push_back(tab);
        added = true;
    }
    if (activate)
        active = tab.id;
    return added;
}

std::optional<Tab> AppTabs::remove(std::string_view id)
{
    auto it = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.id == id; });
    if (it == tabs.end())
        return std::nullopt;
    Tab removed = std::move(*it);
    tabs.erase(it);
    if (active && *active == id)
        active = tabs.empty() ? std::nullopt : std::optional<std::string>(tabs.back().id);
    return removed;
}

bool AppTabs::set_active(std::string_view id)
{
    if (!find(id))
        return false;
    active = std::string(id);
    return true;
}

const Tab* AppTabs::find(std::string_view id) const
{
    for (const auto& t : tabs)
        if (t.id == id)
            return &t;
    return nullptr;
}

Tab* AppTabs::find_mut(std::string_view id)
{
    return const_cast<Tab*>(std::as_const(*this).find(id));
}

Result<AppTabs> AppTabs::from_json(const Json& v)
{
    FieldReader r(v);
    AppTabs out;
    Json list = TRY(r.get<Json>("tabs"));
    if (!list.is_array())
        return fail(std::string("member `tabs`: expected an array, found ") +
                    std::string(json_type_name(list)));
    for (const auto& item : list)
        out.tabs.push_back(TRY_CTX(Tab::from_json(item), "member `tabs`"));
    out.active = TRY(r.get_opt<std::string>("active"));
    return out;
}

Json AppTabs::to_json() const
{
    Json j = Json::object();
    Json list = Json::array();
    for (const auto& t : tabs)
        list.push_back(t.to_json());
    j["tabs"] = std::move(list);
    j["active"] = active ? Json(*active) : Json(nullptr);
    return j;
}

namespace {

// The file keeps a document's text once: a tab whose text is its Markdown
// is stored with the text empty. Files that hold both copies read as
// before, and are held once too.
Json stored_json(const AppTabs& tabs)
{
    Json j = tabs.to_json();
    for (size_t i = 0; i < tabs.tabs.size(); ++i) {
        const Tab& t = tabs.tabs[i];
        if (!t.markdown.empty() && (t.text.empty() || t.text == t.markdown))
            j["tabs"][i]["text"] = "";
    }
    return j;
}

void hold_documents_once(AppTabs& tabs)
{
    for (Tab& t : tabs.tabs)
        if (!t.markdown.empty() && t.text == t.markdown)
            t.text.clear();
}

}  // namespace

std::filesystem::path app_tabs_path(const std::filesystem::path& data_dir)
{
    return data_dir / "config" / "app-tabs.json";
}

AppTabs load_app_tabs(const std::filesystem::path& data_dir)
{
    auto path = app_tabs_path(data_dir);
    auto doc = stores::read_state_file(path);
    if (!doc)
        return {};
    auto tabs = AppTabs::from_json(*doc);
    if (!tabs) {
        stores::set_aside_corrupt(path, tabs.error().to_string());
        return {};
    }
    hold_documents_once(*tabs);
    return std::move(*tabs);
}

Result<void> save_app_tabs(const std::filesystem::path& data_dir, const AppTabs& tabs)
{
    return stores::save_json_file(app_tabs_path(data_dir), stored_json(tabs));
}

Result<void> save_app_tabs_if_changed(const std::filesystem::path& data_dir, const AppTabs& tabs)
{
    auto path = app_tabs_path(data_dir);
    auto text = to_pretty_json(stored_json(tabs));
    if (auto current = stores::read_text_file(path); current && *current == text)
        return {};
    return stores::atomic_write_text(path, text);
}

void drop_transient_tabs(AppTabs& tabs)
{
    std::erase_if(tabs.tabs, [](const Tab& t) {
        return t.id.starts_with("web-") || (t.app == "browser" && t.kind == "url");
    });
    if (tabs.active && !tabs.find(*tabs.active))
        tabs.active = tabs.tabs.empty() ? std::nullopt : std::optional<std::string>(tabs.tabs.back().id);
}

}  // namespace pelunox::browser
