#pragma once
// Building the record of a side-panel tab for something to show: a web page
// by its address (downloaded once, its title and readable text kept), a
// document on disk converted to Markdown, an HTML file, or content handed
// in. The list of tabs is not touched: the caller inserts the record, saves
// the list and emits the event.

#include <memory>
#include <optional>
#include <string>

#include "browser/app_tabs.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "http/reach.hpp"
#include "platform/process.hpp"

namespace pelunox::browser {

struct OpenTabInput {
    std::string app;  // blank means "browser"
    std::string url;
    std::optional<std::string> title;
    std::optional<std::string> kind;  // absent means "url"
    std::optional<std::string> content;
    std::optional<std::string> path;  // the document's file (app "document")
    // Set when the model opens the tab: the page download goes only where
    // the model's web tools may go.
    std::optional<http::ModelReach> reach;
    // The document's file as the one who asked opened and judged it: read
    // through this descriptor, never looked up by its name again.
    std::shared_ptr<const platform::UniqueFd> held;
};

// The new tab, or the failure message ("Document not found: ...",
// "Failed to read document ..."). File reads and conversions run on the
// blocking pool.
Awaitable<Result<Tab>> open_tab_for(OpenTabInput input);

// A document tab's text made from its file, as opening it makes it (run on
// the calling thread); the failure message otherwise.
Result<std::string> document_markdown(const std::string& path);

struct PageSnapshot {
    std::string title;
    std::string text;
    // Why the page could not be downloaded; empty when it was.
    std::string error;
};

// The page's title and readable text (at most 12000 characters and "…").
// Never fails: an address that cannot be fetched gives no title, the
// address as text and the client's error. With a reach, the client checks
// where it connects (http::ModelReach).
Awaitable<PageSnapshot> fetch_page_snapshot(std::string url, std::optional<http::ModelReach> reach = std::nullopt);

// The snapshot of a page body already downloaded.
PageSnapshot snapshot_of_body(std::string_view body);

}  // namespace pelunox::browser
