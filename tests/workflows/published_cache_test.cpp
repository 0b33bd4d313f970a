// The published workflow cache on real files: after every kind of change to
// the published folders a listing from a warm cache is the listing a cold
// one gives, and files changed just now are never kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "edit_in_place.hpp"
#include "support/temp_dir.hpp"
#include "workflows/published_cache.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;
using pelunox::test::read_text;
using pelunox::test::edit_in_place_keeping_mtime;
using pelunox::test::TempDir;
using pelunox::test::write_text;
using workflows::PublishedCache;
using workflows::WorkflowStore;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each listed workflow as "<workspace> <its whole record>", sorted.
std::vector<std::string> published_texts(const std::vector<std::pair<std::string, workflows::PublishedPtr>>& all)
{
    std::vector<std::string> out;
    for (const auto& [workspace, p] : all)
        out.push_back(workspace + " " + p->to_pretty());
    std::sort(out.begin(), out.end());
    return out;
}

fs::path workflows_root(const fs::path& data) { return data / "config" / "ai" / "workflows"; }

std::vector<std::string> cold_published(const fs::path& data)
{
    PublishedCache cold(0ns);
    return published_texts(cold.list(workflows_root(data)));
}

models::Workflow workflow(const std::string& id, const std::string& name)
{
    auto wf = models::Workflow::parse(R"({"id":"","nodes":[{"id":"s","kind":"start.on_demand","routes":["done"]}]})");
    wf->id = id;
    wf->name = name;
    return std::move(*wf);
}

// Two workspaces with published workflows, one leftover copy that still
// reads as a workflow and one file that does not.
void make_office(const fs::path& data)
{
    WorkflowStore store(data);
    ASSERT_TRUE(store.publish("ws1", workflow("a", "A"), {}, {}));
    ASSERT_TRUE(store.publish("ws1", workflow("b", "B"), {}, {}));
    ASSERT_TRUE(store.publish("ws2", workflow("c", "C"), {}, {}));
    write_text(store.published_dir("ws2") / "broken.json", "{");
}

TEST(PublishedCache, AWarmListingFollowsEveryChange)
{
    struct Change {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    const Change changes[] = {
        {"published again with a new version",
         [](const fs::path& d) { ASSERT_TRUE(WorkflowStore(d).publish("ws1", workflow("a", "A2"), {}, {})); }},
        {"edited in place, same size, mtime put back",
         [](const fs::path& d) {
             const fs::path p = WorkflowStore(d).published_dir("ws1") / "b.json";
             std::string text = read_text(p);
             text.replace(text.find("\"B\""), 3, "\"X\"");
             edit_in_place_keeping_mtime(p, text);
         }},
        {"workflow added", [](const fs::path& d) { ASSERT_TRUE(WorkflowStore(d).publish("ws2", workflow("d", "D"), {}, {})); }},
        {"workflow in a new workspace",
         [](const fs::path& d) { ASSERT_TRUE(WorkflowStore(d).publish("ws3", workflow("e", "E"), {}, {})); }},
        {"workflow removed", [](const fs::path& d) { fs::remove(WorkflowStore(d).published_dir("ws1") / "a.json"); }},
        {"workflow no longer readable",
         [](const fs::path& d) { write_text(WorkflowStore(d).published_dir("ws2") / "c.json", R"({"version":)"); }},
        {"broken file mended",
         [](const fs::path& d) {
             const WorkflowStore store(d);
             write_text(store.published_dir("ws2") / "broken.json", read_text(store.published_dir("ws1") / "a.json"));
         }},
        {"workspace removed", [](const fs::path& d) { fs::remove_all(workflows_root(d) / "ws2"); }},
        {"everything removed", [](const fs::path& d) { fs::remove_all(workflows_root(d)); }},
    };
    for (const auto& change : changes) {
        TempDir tmp;
        make_office(tmp.path());
        PublishedCache warm(0ns);
        const auto before = published_texts(warm.list(workflows_root(tmp.path())));
        ASSERT_EQ(before.size(), 3u) << change.what;  // the broken file is skipped
        ASSERT_EQ(before, cold_published(tmp.path())) << change.what;
        ASSERT_EQ(published_texts(warm.list(workflows_root(tmp.path()))), before) << change.what;  // now from the cache
        ASSERT_EQ(warm.kept_files(), 4u) << change.what;
        // A later tick of the file system's clock than the listing's files.
        std::this_thread::sleep_for(30ms);
        change.apply(tmp.path());
        const auto after = cold_published(tmp.path());
        EXPECT_NE(after, before) << change.what;
        EXPECT_EQ(published_texts(warm.list(workflows_root(tmp.path()))), after) << change.what;
    }
}

TEST(PublishedCache, FilesChangedJustNowAreReadAgain)
{
    TempDir tmp;
    make_office(tmp.path());
    PublishedCache cache(10min);
    const auto before = published_texts(cache.list(workflows_root(tmp.path())));
    EXPECT_EQ(cache.kept_files(), 0u);
    // Within the same tick of the clock the version may not change at all.
    const fs::path p = WorkflowStore(tmp.path()).published_dir("ws1") / "b.json";
    std::string text = read_text(p);
    text.replace(text.find("\"B\""), 3, "\"X\"");
    edit_in_place_keeping_mtime(p, text);
    const auto after = published_texts(cache.list(workflows_root(tmp.path())));
    EXPECT_NE(after, before);
    EXPECT_EQ(after, cold_published(tmp.path()));
}

}  // namespace
