#pragma once
// The side panel's tabs: the ordered list of open tabs and the id of the tab
// in front, kept once per manager and saved in config/app-tabs.json. The
// operations here neither save nor emit events: callers change the list under
// the application state's lock, save it, and emit apptab.* events.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/search_result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser {

// "browser": what shows a tab whose record names no app.
std::string default_app();

struct Tab {
    std::string id;
    std::string title;
    std::string app = default_app();
    std::string kind;
    std::string url;
    std::string html;
    // A document's text is held once, as its Markdown: `text` stays empty
    // and `shown_text` (and the JSON's "text") gives the Markdown.
    std::string text;
    std::string markdown;
    std::vector<SearchResult> results;
    std::string status;
    std::string message;
    std::string created_at;
    std::string updated_at;
    // Names the Markdown the tab was given by set_markdown, fresh each time
    // and copied with the tab: a save that wrote the text under this stamp,
    // in the same place, skips it without reading the whole text through
    // again (hashing a 60 MB document took 13 ms of every save, beside any
    // other tab's change). A text changed other than by set_markdown is
    // hashed as before, unless edited in place to the same length. Not part
    // of what the tab is: stamps always compare equal.
    struct TextStamp {
        uint64_t value = 0;  // none: the text is known by its hash only
        bool operator==(const TextStamp&) const { return true; }
    };
    TextStamp markdown_stamp;

    // Gives the tab its Markdown under a fresh stamp.
    void set_markdown(std::string markdown_text);

    const std::string& shown_text() const { return text.empty() ? markdown : text; }

    // A document tab: its text is its Markdown.
    bool is_document() const { return !markdown.empty(); }

    static Result<Tab> from_json(const Json& v);
    Json to_json() const;
    // The tab as lists and events show it: a document's text, which may be
    // many megabytes, is left out and its size given as "text_bytes"; the
    // tab's own read gives all of it.
    Json listed_json() const;
    bool operator==(const Tab&) const = default;
};

struct AppTabs {
    std::vector<Tab> tabs;
    std::optional<std::string> active;

    // Replaces the tab with the same id in place, or appends it. Returns true
    // when it was added. With `activate` the tab becomes the active one.
    bool upsert(const Tab& tab, bool activate);

    // Takes the tab out. When it was active, the last remaining tab becomes
    // active (none when the list is empty).
    std::optional<Tab> remove(std::string_view id);

    // Makes a listed tab active; an unknown id changes nothing.
    bool set_active(std::string_view id);

    const Tab* find(std::string_view id) const;
    Tab* find_mut(std::string_view id);

    static Result<AppTabs> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const AppTabs&) const = default;
};

// The same two fields seen as a tab session (lookups only).
using TabSession = AppTabs;

std::filesystem::path app_tabs_path(const std::filesystem::path& data_dir);

// The folder beside app-tabs.json that holds each document tab's Markdown
// as a file of its own, "<tab id>.md".
std::filesystem::path app_tab_documents_path(const std::filesystem::path& data_dir);

// The stored tabs; a missing file gives none, a bad file is set aside and
// gives none. A document's text is stored and held once (see save_app_tabs).
AppTabs load_app_tabs(const std::filesystem::path& data_dir);

// Writes the whole list, replaced whole and flushed (stores::
// replace_text_flushed): a crash of the process never tears or loses it; a
// power cut may leave the list as it was before its last change. A
// document's Markdown goes to its own file, written only when it changed, so
// that the list itself stays small and saving it after an activation or a
// close costs the same with a large document open; the files of tabs no
// longer listed are removed. A tab whose text is empty or the same as its
// Markdown is written with the text empty, so the document is stored once.
Result<void> save_app_tabs(const std::filesystem::path& data_dir, const AppTabs& tabs);

// The same, except that a file already holding exactly the text it would get
// is left alone: a start with nothing to clean costs no write and no flush.
// It also removes the documents' files that no listed tab has, which an
// earlier process may have left (save_app_tabs removes those of the tabs it
// knew).
Result<void> save_app_tabs_if_changed(const std::filesystem::path& data_dir, const AppTabs& tabs);

// The start-up cleaning: the in-app browser's own tabs ("web-" ids) and
// fetched pages (app "browser", kind "url") are not restored. When the
// active tab is gone, the last remaining tab becomes active.
void drop_transient_tabs(AppTabs& tabs);

}  // namespace pelunox::browser
