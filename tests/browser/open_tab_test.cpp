// Building side-panel tabs: pages from a scripted server on 127.0.0.1,
// documents and HTML files from a temporary folder.

#include <gtest/gtest.h>

#include "browser/open_tab.hpp"
#include "core/async.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::browser;
using test::Reply;

namespace {

Result<Tab> open(OpenTabInput input) { return block_on(open_tab_for(std::move(input))); }

// The title holds an entity and a line break, so it must be both decoded and collapsed. The style,
// script and noscript contents must vanish, which leaves the title and `chars` letters as the
// text.
std::string page_with_text(size_t chars)
{
    return "<html><head><title>Fish &amp;\n  chips</title><style>.x{}</style></head><body>"
           "<script>var hidden = 1;</script><noscript>no script</noscript><p>" +
           std::string(chars, 'w') + "</p></body></html>";
}

TEST(OpenTab, PagesGiveTitleAndReadableText)
{
    test::ScriptedServer server;
    // The path picks the page: one too long for a tab's text, one error page without a title, and
    // a short page for the rest.
    server.on_request([](const test::Received& r) {
        if (r.target == "/long")
            return Reply::text(200, page_with_text(12001), "text/html");
        if (r.target == "/short")
            return Reply::text(404, "<p>Not <b>here</b></p>", "text/html");
        return Reply::text(200, page_with_text(10), "text/html");
    });
    auto tab = open({.url = server.url("/long")});
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->app, "browser");
    EXPECT_EQ(tab->kind, "url");
    EXPECT_EQ(tab->title, "Fish & chips");
    // The title element's text stays in the page text; scripts and styles do not.
    std::string visible = "Fish & chips " + std::string(12001, 'w');
    EXPECT_EQ(tab->text, visible.substr(0, 12000) + "\u2026");
    EXPECT_EQ(tab->html, "");
    EXPECT_EQ(tab->message, "");
    EXPECT_EQ(tab->status, "ready");
    EXPECT_EQ(tab->id.size(), 12u);
    EXPECT_EQ(tab->created_at, tab->updated_at);

    // An error page is read like any page; a title without an element is the url.
    auto missing = open({.url = server.url("/short"), .title = std::nullopt});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, "Not here");
    EXPECT_EQ(missing->title, server.url("/short"));

    // Content handed in wins over the page text, the page title is still used.
    auto given = open({.url = server.url("/"), .content = std::string("mine")});
    ASSERT_TRUE(given);
    EXPECT_EQ(given->text, "mine");
    EXPECT_EQ(given->html, "mine");
    EXPECT_EQ(given->title, "Fish & chips");
    // One request for each of the three tabs: the one with content was still fetched, for its
    // title.
    EXPECT_EQ(server.request_count(), 3u);
}

TEST(OpenTab, ReadingStopsAtTheBodyCap)
{
    // More than the cap, then a connection that never finishes: the snapshot
    // comes back with what arrived instead of waiting for the time limit.
    test::ScriptedServer server;
    std::string head = "<title>Big</title><p>";
    test::Reply reply = Reply::text(200, head + std::string(10'200'000, 'b'), "text/html");
    // The body arrives in pieces of a million bytes and the connection then stays open, so a
    // reader waiting for the end would not return in time.
    reply.split_every(1'000'000).hang();
    server.push(reply);
    auto started = std::chrono::steady_clock::now();
    auto snap = block_on(fetch_page_snapshot(server.url("/big")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(snap.title, "Big");
    // "Big " takes four of the 12000 characters, leaving 11996 for the body. Stopping at the cap
    // is not reported as an error.
    EXPECT_EQ(snap.text, "Big " + std::string(11996, 'b') + "\u2026");
    EXPECT_EQ(snap.error, "");
}

TEST(OpenTab, UnreachablePagesStillGiveATabThatSaysWhy)
{
    // Nothing listens on this port, so the fetch fails. The tab is still made, with the address as
    // title and text and the reason in `message`.
    std::string url = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x";
    auto tab = open({.url = url});
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->title, url);
    EXPECT_EQ(tab->text, url);
    EXPECT_FALSE(tab->message.empty());

    // With neither address nor content the result is an empty tab, not an error.
    auto empty = open({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->title, "");
    EXPECT_EQ(empty->text, "");

    // Never another scheme: a file address reads nothing.
    auto file = open({.url = "file:///etc/hostname"});
    ASSERT_TRUE(file);
    // The text is the address itself, not the contents of the file it names.
    EXPECT_EQ(file->text, "file:///etc/hostname");
    EXPECT_FALSE(file->message.empty());
}

TEST(OpenTab, InlineContentIsNotDownloaded)
{
    // Names under .invalid do not resolve, so the test needs no network. With no page to take a
    // title from, the address serves. Inline content goes to `html` and `text` even for the
    // markdown kind; `markdown` is filled for documents read from disk.
    auto tab = open({.app = "notes", .url = "https://unused.invalid/", .kind = std::string("markdown"),
                     .content = std::string("# hi")});
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->app, "notes");
    EXPECT_EQ(tab->kind, "markdown");
    EXPECT_EQ(tab->html, "# hi");
    EXPECT_EQ(tab->text, "# hi");
    EXPECT_EQ(tab->markdown, "");
    EXPECT_EQ(tab->title, "https://unused.invalid/");
    // An app name of spaces counts as missing and falls back to the default.
    auto blank_app = open({.app = "   ", .kind = std::string("html"), .content = std::string("<b>x</b>")});
    ASSERT_TRUE(blank_app);
    EXPECT_EQ(blank_app->app, "browser");
}

TEST(OpenTab, Documents)
{
    test::TempDir dir;
    auto file = [&](const std::string& name, const std::string& text) {
        test::write_text(dir.path() / name, text);
        return (dir.path() / name).string();
    };
    // The upper-case extension checks that HTML files are recognised whatever the case.
    std::string htm = file("report.HTM", "<h1>Report</h1><p>a &amp; b</p>");
    std::string txt = file("notes.txt", "plain\ntext");
    // A lone 0xE9 byte is not valid UTF-8, so reading this file as text has to fail.
    std::string bad = file("latin.txt", "caf\xe9");
    std::string docx = std::string(PELUNOX_SOURCE_DIR) + "/tests/dedevi/fixtures/sample.docx";

    // The path may also come in `url`. An HTML file turns the document request into a browser tab
    // of kind "html", and its title is the file name, not the heading.
    auto html = open({.app = "document", .url = htm, .kind = std::string("url")});
    ASSERT_TRUE(html);
    EXPECT_EQ(html->app, "browser");
    EXPECT_EQ(html->kind, "html");
    EXPECT_EQ(html->html, "<h1>Report</h1><p>a &amp; b</p>");
    // Tags become one space each and are not collapsed here: "</h1><p>" leaves the two spaces in
    // the middle.
    EXPECT_EQ(html->text, " Report  a & b ");
    EXPECT_EQ(html->url, htm);
    EXPECT_EQ(html->title, "report.HTM");

    // When both are given, `path` wins over `url`.
    auto plain = open({.app = "document", .url = "ignored", .path = txt});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, "markdown");
    EXPECT_EQ(plain->markdown, "plain\ntext");
    // Held once, as its Markdown, and sent as the record holds it: its
    // text the Markdown.
    EXPECT_EQ(plain->text, "");
    EXPECT_EQ(plain->to_json()["markdown"], "plain\ntext");
    EXPECT_EQ(plain->to_json()["text"], "plain\ntext");
    EXPECT_EQ(plain->title, "notes.txt");

    auto word = open({.app = "document", .path = docx});
    ASSERT_TRUE(word) << word.error().message();
    EXPECT_FALSE(word->markdown.empty());
    EXPECT_EQ(word->text, "");
    // `text` stays empty for a converted document, so code that displays it must go through
    // shown_text(), which falls back to the Markdown.
    EXPECT_EQ(word->shown_text(), word->markdown);
    EXPECT_EQ(word->title, "sample.docx");

    // Unlike an unreachable page, an unreadable document gives an error and no tab. The end of the
    // message is the reader's own reason, so just its start is compared.
    auto latin = open({.app = "document", .path = bad});
    ASSERT_FALSE(latin);
    EXPECT_TRUE(latin.error().message().starts_with("Failed to read document " + bad + ": "))
        << latin.error().message();

    // A missing file has its own message, apart from the read failure above.
    auto gone = open({.app = "document", .path = dir.path().string() + "/none.pdf"});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "Document not found: " + dir.path().string() + "/none.pdf");
}

}  // namespace
