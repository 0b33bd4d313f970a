#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "browser/app_tabs.hpp"
#include "browser/open_tab.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using browser::AppTabs;
using browser::Tab;

namespace {

Tab tab(std::string id, std::string app = "document", std::string kind = "markdown")
{
    Tab t;
    t.id = std::move(id);
    t.title = "T " + t.id;
    t.app = std::move(app);
    t.kind = std::move(kind);
    t.status = "ready";
    t.created_at = t.updated_at = "2025-03-01T08:15:30+00:00";
    return t;
}

std::vector<std::string> ids(const AppTabs& a)
{
    std::vector<std::string> out;
    for (auto& t : a.tabs)
        out.push_back(t.id);
    return out;
}

AppTabs abc(std::optional<std::string> active)
{
    AppTabs a;
    for (auto id : {"a", "b", "c"})
        a.upsert(tab(id), false);
    a.active = std::move(active);
    return a;
}

}  // namespace

TEST(AppTabs, UpsertReplacesInPlaceOrAppends)
{
    AppTabs a = abc("a");
    Tab b2 = tab("b");
    b2.title = "changed";
    EXPECT_FALSE(a.upsert(b2, false));
    EXPECT_EQ(ids(a), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.find("b")->title, "changed");
    EXPECT_EQ(a.active, "a");
    EXPECT_TRUE(a.upsert(tab("d"), true));
    EXPECT_EQ(a.active, "d");
    EXPECT_FALSE(a.upsert(tab("a"), true));
    EXPECT_EQ(a.active, "a");
    EXPECT_FALSE(a.set_active("zz"));
    EXPECT_EQ(a.active, "a");
}

TEST(AppTabs, RemovingTheActiveTabActivatesTheLastOne)
{
    struct Case {
        std::optional<std::string> active;
        std::string removed;
        std::vector<std::string> left;
        std::optional<std::string> active_after;
    };
    const Case cases[] = {
        {"b", "b", {"a", "c"}, "c"},
        {"b", "a", {"b", "c"}, "b"},
        {"a", "a", {"b", "c"}, "c"},
        {std::nullopt, "c", {"a", "b"}, std::nullopt},
    };
    for (const auto& c : cases) {
        AppTabs a = abc(c.active);
        ASSERT_TRUE(a.remove(c.removed));
        EXPECT_EQ(ids(a), c.left);
        EXPECT_EQ(a.active, c.active_after);
    }
    AppTabs one;
    one.upsert(tab("x"), true);
    one.remove("x");
    EXPECT_TRUE(one.tabs.empty());
    EXPECT_FALSE(one.active);
    EXPECT_FALSE(one.remove("x"));
}

TEST(AppTabs, FileRoundTripDefaultsAndBadFiles)
{
    test::TempDir dir;
    AppTabs empty;
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), empty));
    std::ifstream in(browser::app_tabs_path(dir.path()));
    std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, "{\n  \"tabs\": [],\n  \"active\": null\n}");

    AppTabs a = abc("b");
    a.tabs[0].results.push_back({"t", "https://x.test", ""});
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    EXPECT_EQ(browser::load_app_tabs(dir.path()), a);

    // Absent "app" and "markdown" take their defaults; a tab without "status"
    // makes the file unreadable, and it is set aside rather than lost.
    auto write = [&](const std::string& s) {
        std::ofstream(browser::app_tabs_path(dir.path())) << s;
    };
    write(R"({"tabs":[{"id":"a","title":"t","kind":"k","url":"","html":"","text":"","results":[],"status":"ready","message":"","created_at":"c","updated_at":"u"}]})");
    auto loaded = browser::load_app_tabs(dir.path());
    ASSERT_EQ(loaded.tabs.size(), 1u);
    EXPECT_EQ(loaded.tabs[0].app, "browser");
    EXPECT_EQ(loaded.tabs[0].markdown, "");
    EXPECT_FALSE(loaded.active);
    write(R"({"tabs":[{"id":"a","title":"t","kind":"k","url":"","html":"","text":"","results":[],"message":"","created_at":"c","updated_at":"u"}]})");
    EXPECT_TRUE(browser::load_app_tabs(dir.path()).tabs.empty());
    EXPECT_FALSE(std::filesystem::exists(browser::app_tabs_path(dir.path())));
}

TEST(AppTabs, TheFileHoldsADocumentsTextOnce)
{
    test::TempDir dir;
    const std::string body = "# Report\n\nThe only copy of this sentence.\n";
    AppTabs a = abc("a");
    a.tabs[0].markdown = body;  // a document, held once
    a.tabs[1].text = "page text";  // no Markdown: kept as it is
    a.tabs[2].markdown = "# Other";
    a.tabs[2].text = "not the same";  // differs from its Markdown: both kept
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    // In the list and the documents' files together.
    std::string text;
    for (const auto& file :
         {browser::app_tabs_path(dir.path()), browser::app_tab_documents_path(dir.path()) / "a.md"}) {
        std::ifstream in(file);
        text += std::string{std::istreambuf_iterator<char>(in), {}};
    }
    size_t copies = 0;
    for (size_t at = text.find("The only copy"); at != std::string::npos; at = text.find("The only copy", at + 1))
        ++copies;
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(browser::load_app_tabs(dir.path()), a);
    ASSERT_TRUE(browser::save_app_tabs_if_changed(dir.path(), a));
    EXPECT_EQ(browser::load_app_tabs(dir.path()), a);

    // A file written before, with the text twice, reads the same.
    std::ofstream(browser::app_tabs_path(dir.path()))
        << R"({"tabs":[{"id":"d","title":"t","app":"document","kind":"markdown","url":"","html":"","text":"# A","markdown":"# A","results":[],"status":"ready","message":"","created_at":"c","updated_at":"u"}],"active":"d"})";
    auto old = browser::load_app_tabs(dir.path());
    ASSERT_EQ(old.tabs.size(), 1u);
    EXPECT_EQ(old.tabs[0].text, "");  // held once from now on
    EXPECT_EQ(old.tabs[0].markdown, "# A");
    EXPECT_EQ(old.tabs[0].to_json()["markdown"], "# A");
    EXPECT_EQ(old.tabs[0].to_json()["text"], "# A");
}

// A document's Markdown lives in a file of its own beside the list, written
// when it changes and removed with its tab; the list stays small, and a
// save after an activation does not write the document again.
TEST(AppTabs, ADocumentIsStoredInAFileOfItsOwn)
{
    test::TempDir dir;
    const std::string big(3 << 20, 'x');
    AppTabs a = abc("a");
    a.tabs[0].markdown = "# Small\n";
    a.tabs[1].markdown = big;
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    const auto folder = browser::app_tab_documents_path(dir.path());
    EXPECT_LT(std::filesystem::file_size(browser::app_tabs_path(dir.path())), 4096u);
    EXPECT_EQ(std::filesystem::file_size(folder / "b.md"), big.size());
    EXPECT_EQ(browser::load_app_tabs(dir.path()), a);

    // Saved again unchanged: the document's file is not rewritten.
    const auto written = std::filesystem::last_write_time(folder / "b.md");
    const auto inode = [&] {
        struct stat st {};
        ::stat((folder / "b.md").c_str(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    a.active = "b";
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(std::filesystem::last_write_time(folder / "b.md"), written);

    // A changed text is written; a closed tab's file goes.
    a.tabs[1].markdown = "# Now short\n";
    a.remove("a");
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.md"));
    auto again = browser::load_app_tabs(dir.path());
    EXPECT_EQ(again, a);
    EXPECT_EQ(again.tabs[0].markdown, "# Now short\n");

    // A tab whose id cannot name a file keeps its text in the list.
    AppTabs odd;
    Tab t = tab("odd/../id");
    t.markdown = "# Kept inline";
    odd.upsert(t, true);
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), odd));
    EXPECT_EQ(browser::load_app_tabs(dir.path()), odd);
    EXPECT_FALSE(std::filesystem::exists(folder / "b.md"));
}

// A save removes the files of closed tabs that this process wrote or read;
// the save at start removes what else an earlier process left in the
// folder. The copy of a saved folder stands for an earlier process's.
TEST(AppTabs, ClosedTabsFilesGoAndTheStartSweepsTheRest)
{
    test::TempDir first, later;
    AppTabs a = abc("a");
    a.tabs[0].markdown = "# A\n";
    a.tabs[1].markdown = "# B\n";
    ASSERT_TRUE(browser::save_app_tabs(first.path(), a));
    std::filesystem::copy(first.path() / "config", later.path() / "config", std::filesystem::copy_options::recursive);
    const auto folder = browser::app_tab_documents_path(later.path());
    std::ofstream(folder / "left-by-a-crash.md") << "# Never listed\n";

    AppTabs loaded = browser::load_app_tabs(later.path());
    ASSERT_EQ(loaded, a);
    loaded.remove("b");
    ASSERT_TRUE(browser::save_app_tabs(later.path(), loaded));
    EXPECT_TRUE(std::filesystem::exists(folder / "a.md"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b.md"));

    ASSERT_TRUE(browser::save_app_tabs_if_changed(later.path(), loaded));
    EXPECT_FALSE(std::filesystem::exists(folder / "left-by-a-crash.md"));
    EXPECT_TRUE(std::filesystem::exists(folder / "a.md"));
    EXPECT_EQ(browser::load_app_tabs(later.path()), loaded);
}

// A save skips a document it wrote without reading its text again, but a
// new text of the same length is written however the tab was given it.
TEST(AppTabs, ANewTextOfTheSameLengthIsWrittenAgain)
{
    test::TempDir dir;
    const auto file = browser::app_tab_documents_path(dir.path()) / "b.md";
    auto first_byte = [&] {
        std::ifstream in(file, std::ios::binary);
        return char(in.get());
    };
    auto inode = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_ino;
    };
    AppTabs a = abc("a");
    a.tabs[1].set_markdown(std::string(1 << 20, 'x'));
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    const auto written = inode();
    a.active = "c";
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    EXPECT_EQ(inode(), written) << "an unchanged document was written again";

    a.tabs[1].set_markdown(std::string(1 << 20, 'y'));
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    EXPECT_EQ(first_byte(), 'y');
    std::string moved(1 << 20, 'z');
    a.tabs[1].markdown = std::move(moved);  // the stamp stays that of the 'y's
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
    EXPECT_EQ(first_byte(), 'z');

    // Read back, a document is known as written; changed, it is written.
    AppTabs loaded = browser::load_app_tabs(dir.path());
    ASSERT_EQ(loaded.tabs.at(1).markdown, std::string(1 << 20, 'z'));
    const auto read = inode();
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), loaded));
    EXPECT_EQ(inode(), read);
    loaded.tabs[1].set_markdown(std::string(1 << 20, 'w'));
    ASSERT_TRUE(browser::save_app_tabs(dir.path(), loaded));
    EXPECT_EQ(first_byte(), 'w');
}

// A document's file is written without a flush: what a crash can leave of
// it (nothing, an empty file, the tab's former text) is made again from the
// document at the next load, and written back; a whole file is taken as it
// is, and a tab whose document is gone keeps what its file holds.
TEST(AppTabs, ADocumentsFileLostInACrashIsMadeAgainFromTheDocument)
{
    test::TempDir dir;
    const auto source = dir.path() / "notes.md";
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    write(source, "# Notes\n\nThe first version.\n");
    const std::string made = browser::document_markdown(source.string()).value();
    AppTabs a = abc("a");
    a.tabs[1].url = source.string();
    a.tabs[1].set_markdown(made);
    const auto file = browser::app_tab_documents_path(dir.path()) / "b.md";
    const auto read = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        std::function<void()> crash;
    };
    const Case cases[] = {
        {"missing", [&] { std::filesystem::remove(file); }},
        {"empty", [&] { write(file, ""); }},
        {"former text", [&] { write(file, "# Notes\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(browser::save_app_tabs(dir.path(), a));
        c.crash();
        AppTabs loaded = browser::load_app_tabs(dir.path());
        EXPECT_EQ(loaded, a);
        ASSERT_TRUE(browser::save_app_tabs(dir.path(), loaded));
        EXPECT_EQ(read(), made);
    }

    // Whole, the file is the tab's text even when the document changed since.
    write(source, "# Notes\n\nA second version, longer than the first.\n");
    EXPECT_EQ(browser::load_app_tabs(dir.path()).tabs.at(1).markdown, made);

    // The document gone, a damaged file is all there is.
    std::filesystem::remove(source);
    write(file, "# Notes\n");
    EXPECT_EQ(browser::load_app_tabs(dir.path()).tabs.at(1).markdown, "# Notes\n");
}

// Lists and events carry a document without its text, and say how long it is.
TEST(AppTabs, AListedDocumentLeavesItsTextOut)
{
    Tab doc = tab("d");
    doc.markdown = "# Twelve ch";
    Json listed = doc.listed_json();
    EXPECT_FALSE(listed.contains("text"));
    EXPECT_FALSE(listed.contains("markdown"));
    EXPECT_EQ(listed["text_bytes"], 11);
    EXPECT_EQ(listed["title"], "T d");
    // Its own record carries every key, its text the Markdown it holds.
    Json whole = doc.to_json();
    EXPECT_EQ(whole["markdown"], "# Twelve ch");
    EXPECT_EQ(whole["text"], "# Twelve ch");
    Tab page = tab("p", "browser", "url");
    page.text = "page text";
    EXPECT_EQ(page.listed_json(), page.to_json());
}

TEST(AppTabs, StartUpCleaningDropsBrowserTabsAndRepairsTheActiveId)
{
    struct Case {
        std::optional<std::string> active;
        std::optional<std::string> active_after;
    };
    // x: in-app browser tab, y: fetched page, z: a document.
    const Case cases[] = {{"web-x", "z"}, {"y", "z"}, {"z", "z"}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        AppTabs a;
        a.upsert(tab("web-x"), false);
        a.upsert(tab("y", "browser", "url"), false);
        a.upsert(tab("z"), false);
        a.active = c.active;
        browser::drop_transient_tabs(a);
        EXPECT_EQ(ids(a), std::vector<std::string>{"z"});
        EXPECT_EQ(a.active, c.active_after);
    }
}
