#include "browser/app_tabs.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include "browser/open_tab.hpp"
#include "core/log.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::browser {

std::string default_app() { return "browser"; }

void Tab::set_markdown(std::string markdown_text)
{
    static std::atomic<uint64_t> last_stamp{0};
    markdown = std::move(markdown_text);
    markdown_stamp.value = ++last_stamp;
}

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
    t.set_markdown(TRY(r.get_or<std::string>("markdown", "")));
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

namespace {

// A tab's record, every key of it: a document's "text" is its Markdown, as
// the record holds it. A listing gives a document's size in place of its
// text, which may run to megabytes.
Json tab_json(const Tab& t, bool with_text)
{
    Json j = Json::object();
    j["id"] = t.id;
    j["title"] = t.title;
    j["app"] = t.app;
    j["kind"] = t.kind;
    j["url"] = t.url;
    j["html"] = t.html;
    if (with_text) {
        j["text"] = t.shown_text();
        j["markdown"] = t.markdown;
    } else {
        j["text_bytes"] = t.shown_text().size();
    }
    Json list = Json::array();
    for (const auto& r : t.results)
        list.push_back(r.to_json());
    j["results"] = std::move(list);
    j["status"] = t.status;
    j["message"] = t.message;
    j["created_at"] = t.created_at;
    j["updated_at"] = t.updated_at;
    return j;
}

}  // namespace

Json Tab::to_json() const { return tab_json(*this, true); }

Json Tab::listed_json() const { return tab_json(*this, !is_document()); }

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

// A document whose Markdown lives in a file of its own: one whose id may
// name a file. Others keep their Markdown in the list, as every tab once did.
bool in_own_file(const Tab& t) { return t.is_document() && stores::is_safe_id(t.id); }

std::filesystem::path document_file(const std::filesystem::path& data_dir, const std::string& id)
{
    return app_tab_documents_path(data_dir) / (id + ".md");
}

// What each document file holds as far as this process wrote or read it,
// by the file's path: a save writes a document again only when its text
// changed. Hashing the text costs far less than writing it; a tab whose
// text carries the stamp it was written under is not hashed at all.
struct Written {
    size_t hash = 0;
    size_t size = 0;
    // The stamp and the bytes' place when written: a text given to the tab
    // other than by set_markdown (moved in, or edited) is hashed again.
    uint64_t stamp = 0;
    const char* data = nullptr;
};

struct WrittenDocuments {
    std::mutex mutex;
    std::unordered_map<std::string, Written> hashes;
};

WrittenDocuments& written_documents()
{
    static auto* written = new WrittenDocuments;  // never destroyed: saves may run at exit
    return *written;
}

size_t text_hash(const std::string& text) { return std::hash<std::string_view>{}(text); }

void remember_written(const std::filesystem::path& file, const Tab& t)
{
    auto& written = written_documents();
    std::lock_guard lock(written.mutex);
    written.hashes[file.string()] =
        Written{text_hash(t.markdown), t.markdown.size(), t.markdown_stamp.value, t.markdown.data()};
}

bool already_written(const std::filesystem::path& file, const Tab& t)
{
    auto& written = written_documents();
    std::lock_guard lock(written.mutex);
    auto it = written.hashes.find(file.string());
    if (it == written.hashes.end())
        return false;
    Written& w = it->second;
    if (t.markdown_stamp.value != 0 && w.stamp == t.markdown_stamp.value && w.size == t.markdown.size() &&
        w.data == t.markdown.data())
        return true;
    if (w.size != t.markdown.size() || w.hash != text_hash(t.markdown))
        return false;
    // The same text, known by this stamp and place from now on.
    w.stamp = t.markdown_stamp.value;
    w.data = t.markdown.data();
    return true;
}

// The list as stored: a document's text once, and not at all for one kept
// in its own file. Files that hold both copies read as before, and are held
// once too.
Json stored_json(const AppTabs& tabs)
{
    Json j = Json::object();
    Json list = Json::array();
    for (const Tab& t : tabs.tabs) {
        if (!t.is_document()) {
            list.push_back(t.to_json());
            continue;
        }
        Json stored = t.listed_json();
        // A text in its own file keeps its size here: the file is not
        // flushed before the list (see save_documents), and a load that
        // finds it missing or of another size makes it again from the
        // document.
        if (in_own_file(t))
            stored["text_bytes"] = t.markdown.size();
        else
            stored.erase("text_bytes");
        stored["text"] = t.text == t.markdown ? std::string() : t.text;
        stored["markdown"] = in_own_file(t) ? std::string() : t.markdown;
        list.push_back(std::move(stored));
    }
    j["tabs"] = std::move(list);
    j["active"] = tabs.active ? Json(*tabs.active) : Json(nullptr);
    return j;
}

// Writes the documents whose text changed and removes the files of tabs no
// longer listed (a crash between these writes and the list's leaves at most
// a file the next sweep removes). A document's file is not flushed: its text
// is made again from the document it came from, so a crash that loses or
// empties the file costs a conversion at the next start instead of two
// flushes (about 3 ms on ext4) on every opening.
//
// The files removed are those this process wrote or read, which after the
// first save are all of the listed tabs'. With `sweep` (the save at start)
// the folder is read too, for what an earlier process left there; read on
// every save, it cost a tenth of opening a tab.
Result<void> save_documents(const std::filesystem::path& data_dir, const AppTabs& tabs, bool sweep)
{
    std::set<std::string> kept;
    for (const Tab& t : tabs.tabs) {
        if (!in_own_file(t))
            continue;
        auto file = document_file(data_dir, t.id);
        kept.insert(file.string());
        if (already_written(file, t))
            continue;
        TRY(stores::replace_text_unflushed(file, t.markdown));
        remember_written(file, t);
    }
    const auto folder = app_tab_documents_path(data_dir);
    std::vector<std::filesystem::path> gone;
    if (sweep) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".md" && !kept.count(it->path().string()))
                gone.push_back(it->path());
    } else {
        auto& written = written_documents();
        std::lock_guard lock(written.mutex);
        for (const auto& [path, _] : written.hashes) {
            std::filesystem::path file(path);
            if (file.parent_path() == folder && !kept.count(path))
                gone.push_back(std::move(file));
        }
    }
    for (const auto& file : gone) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        auto& written = written_documents();
        std::lock_guard lock(written.mutex);
        written.hashes.erase(file.string());
    }
    return {};
}

// The text size the list gives for each tab kept in its own file.
std::unordered_map<std::string, uint64_t> listed_sizes(const Json& doc)
{
    std::unordered_map<std::string, uint64_t> sizes;
    const Json* list = doc.is_object() && doc.contains("tabs") ? &doc["tabs"] : nullptr;
    if (!list || !list->is_array())
        return sizes;
    for (const Json& item : *list)
        if (item.is_object() && item.contains("id") && item["id"].is_string() && item.contains("text_bytes") &&
            item["text_bytes"].is_number_unsigned())
            sizes[item["id"].get<std::string>()] = item["text_bytes"].get<uint64_t>();
    return sizes;
}

// Documents read back from their files; a tab whose text still sits in the
// list (an older file) keeps it, and is held once. A file that is missing
// or not of the size the list gives (a crash before it reached the disk)
// is made again from the tab's document; when that fails the tab keeps
// what the file holds.
void take_documents(const std::filesystem::path& data_dir, AppTabs& tabs, const Json& doc)
{
    const auto sizes = listed_sizes(doc);
    for (Tab& t : tabs.tabs) {
        if (t.markdown.empty() && stores::is_safe_id(t.id)) {
            auto file = document_file(data_dir, t.id);
            std::string text;
            if (auto read = stores::read_text_file(file); read && *read)
                text = std::move(**read);
            auto size = sizes.find(t.id);
            const bool whole = size == sizes.end() || size->second == text.size();
            if (!whole) {
                // What this process may have written there is gone.
                auto& written = written_documents();
                std::lock_guard lock(written.mutex);
                written.hashes.erase(file.string());
            }
            if (!whole && !t.url.empty()) {
                auto again = document_markdown(t.url);
                if (again && !again->empty())
                    text = std::move(*again);  // written by the next save
                else if (!again)
                    log::line("state",
                              "the text of tab " + t.id + " could not be made again: " + again.error().message());
            }
            if (!text.empty()) {
                t.set_markdown(std::move(text));
                if (whole)
                    remember_written(file, t);
            }
        }
        if (t.is_document() && t.text == t.markdown)
            t.text.clear();
    }
}

}  // namespace

std::filesystem::path app_tabs_path(const std::filesystem::path& data_dir)
{
    return data_dir / "config" / "app-tabs.json";
}

std::filesystem::path app_tab_documents_path(const std::filesystem::path& data_dir)
{
    return data_dir / "config" / "app-tabs";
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
    take_documents(data_dir, *tabs, *doc);
    return std::move(*tabs);
}

Result<void> save_app_tabs(const std::filesystem::path& data_dir, const AppTabs& tabs)
{
    TRY(save_documents(data_dir, tabs, false));
    return stores::replace_text_flushed(app_tabs_path(data_dir), to_pretty_json(stored_json(tabs)));
}

Result<void> save_app_tabs_if_changed(const std::filesystem::path& data_dir, const AppTabs& tabs)
{
    TRY(save_documents(data_dir, tabs, true));
    auto path = app_tabs_path(data_dir);
    auto text = to_pretty_json(stored_json(tabs));
    if (auto current = stores::read_text_file(path); current && *current == text)
        return {};
    return stores::replace_text_flushed(path, text);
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
