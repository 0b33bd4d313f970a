/*
 * Exercises the watcher store against a real folder: each test loads a store from its own
 * temporary directory, changes it and checks both the list in memory and what a second load reads
 * back from disk. Results have two levels, an outer one that tells whether the write worked and an
 * inner one that tells whether the entry was found, so many checks dereference first. Several
 * tests tamper with the data folder between calls to force a failure or to detect a write.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fs_inputs/fs_input_store.hpp"

using namespace pelunox;
using namespace pelunox::fs_inputs;
namespace fs = std::filesystem;

namespace {
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array rather than a pointer to a literal.
        char tmpl[] = "/tmp/pelunox-fsin-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

FsInputEntry entry(std::string id, std::string path)
{
    FsInputEntry e;
    e.id = std::move(id);
    e.path = std::move(path);
    return e;
}
}  // namespace

TEST(FsInputStore, PutKeepsOrderCreationTimeIgnoresAndLastEvent)
{
    TempDir dir;
    auto store = FsInputStore::load(dir.path);
    ASSERT_TRUE(store.put(entry("a", "/x")));
    ASSERT_TRUE(store.put(entry("b", "/y")));
    ASSERT_TRUE(store.put(entry("c", "/z")));
    auto a = *store.get("a");
    EXPECT_EQ(a.created_at, a.updated_at);
    EXPECT_EQ(a.interval_secs, 30u);
    ASSERT_EQ(store.ignore_file("a", "*.tmp"), IgnoreOutcome::Added);
    ASSERT_EQ(store.ignore_file("a", "*.tmp"), IgnoreOutcome::AlreadyPresent);
    ASSERT_EQ(store.ignore_file("nope", "*.tmp"), IgnoreOutcome::NoEntry);

    // This update carries no ignore list and a different creation time; the checks below expect
    // the stored ignore list and creation time to survive while the path changes.
    auto update = entry("a", "/new");
    update.created_at = "1999-01-01T00:00:00+00:00";
    update.last_event_kind = "deleted";  // ignored: last_event_at is empty
    ASSERT_TRUE(store.put(update));
    auto list = store.list();
    ASSERT_EQ(list.size(), 3u);
    // Replacing an entry keeps its position: "a" is put last but stays first of three.
    EXPECT_EQ(list[0].id, "a");
    EXPECT_EQ(list[0].path, "/new");
    EXPECT_EQ(list[0].created_at, a.created_at);
    ASSERT_EQ(list[0].ignore.size(), 1u);
    EXPECT_EQ(list[0].ignore[0].pattern, "*.tmp");
    EXPECT_EQ(list[0].last_event_kind, "");

    // A non-empty ignore list replaces the stored one.
    update.ignore = {IgnoredFile{"x", ""}};
    ASSERT_TRUE(store.put(update));
    EXPECT_EQ(store.get("a")->ignore, (std::vector<IgnoredFile>{{"x", ""}}));

    // Everything survives a reload, in order.
    auto again = FsInputStore::load(dir.path);
    EXPECT_EQ(again.list(), store.list());
    // The inner value is the number of patterns removed: 1, then 0 for a list already empty, and
    // nullopt for an unknown id.
    EXPECT_EQ(*store.clear_ignores("a"), std::optional<std::size_t>(1));
    EXPECT_EQ(*store.clear_ignores("a"), std::optional<std::size_t>(0));
    EXPECT_EQ(*store.clear_ignores("nope"), std::nullopt);
    EXPECT_FALSE(*store.unignore_file("a", "x"));
    EXPECT_TRUE(*store.remove("b"));
    EXPECT_FALSE(*store.remove("b"));
    // Three entries less the removed "b" leave two, and a fresh load proves that the removal
    // reached the disk.
    EXPECT_EQ(FsInputStore::load(dir.path).list().size(), 2u);
}

TEST(FsInputStore, AFailedWriteIsReportedAndUndone)
{
    TempDir dir;
    auto store = FsInputStore::load(dir.path);
    ASSERT_TRUE(store.put(entry("a", "/x")));
    // Make the folder unwritable by putting a file where the store writes.
    fs::remove_all(dir.path / "data");
    // A plain file in place of the folder makes the write fail even for root, whom file
    // permissions would not stop.
    std::ofstream(dir.path / "data") << "not a folder";
    auto r = store.put(entry("b", "/y"));
    EXPECT_FALSE(r);
    // The entry was not kept in memory either, so the list still matches the last successful
    // write.
    EXPECT_EQ(store.list().size(), 1u);
    // An outer result without a value means that the write failed, unlike a contained false, which
    // means there was nothing to remove.
    EXPECT_FALSE(store.remove("a").has_value());
    EXPECT_TRUE(store.get("a"));
}

TEST(FsInputStore, ReadsDefaultsAndRefusesBadFiles)
{
    TempDir dir;
    fs::create_directories(dir.path / "data");
    // A record with just an id is accepted and the other fields take their defaults; the unknown
    // key does not make the file unreadable.
    std::ofstream(dir.path / "data" / "fs_inputs.json") << R"([{"id":"a","extra":1}])";
    auto store = FsInputStore::load(dir.path);
    ASSERT_EQ(store.list().size(), 1u);
    auto a = store.list()[0];
    EXPECT_TRUE(a.track_new);
    EXPECT_TRUE(a.enabled);
    EXPECT_FALSE(a.track_deleted);
    // The count of keys in the JSON form is fixed here, so adding or dropping a field means
    // updating this number.
    EXPECT_EQ(a.to_json().size(), 16u);
    // The same key twice in one object makes the load come back with an empty list.
    std::ofstream(dir.path / "data" / "fs_inputs.json", std::ios::trunc) << R"([{"id":"a","id":"b"}])";
    EXPECT_TRUE(FsInputStore::load(dir.path).list().empty());
}

TEST(FsInputStore, RecordEventsNotesTheLastEventOfEachWatcher)
{
    TempDir dir;
    auto store = FsInputStore::load(dir.path);
    ASSERT_TRUE(store.put(entry("a", "/x")));
    ASSERT_TRUE(store.put(entry("b", "/y")));
    const auto before = store.list();

    // Events of unknown watchers alone change nothing and write nothing.
    fs::remove(store_path(dir.path));
    // The file was deleted just before, so its absence after this call proves that nothing was
    // written.
    ASSERT_TRUE(store.record_events({FsEvent{"ghost", "", "new", "f.txt"}}));
    EXPECT_FALSE(fs::exists(store_path(dir.path)));
    EXPECT_EQ(store.list(), before);

    // Watcher "a" appears twice in the batch and the later event wins, so it ends with "modified"
    // and three.txt; the unknown "ghost" between them does not stop the rest.
    ASSERT_TRUE(store.record_events({FsEvent{"a", "", "new", "one.txt"}, FsEvent{"ghost", "", "new", "g.txt"},
                                     FsEvent{"b", "", "deleted", "two.txt"}, FsEvent{"a", "", "modified", "three.txt"}}));
    auto a = *store.get("a");
    auto b = *store.get("b");
    EXPECT_EQ(a.last_event_kind, "modified");
    EXPECT_EQ(a.last_event_path, "three.txt");
    EXPECT_EQ(b.last_event_kind, "deleted");
    EXPECT_EQ(b.last_event_path, "two.txt");
    // One time for the whole call; updated_at is not an event.
    EXPECT_FALSE(a.last_event_at.empty());
    EXPECT_EQ(a.last_event_at, b.last_event_at);
    EXPECT_EQ(a.updated_at, before[0].updated_at);
    EXPECT_EQ(b.updated_at, before[1].updated_at);
    // The file deleted above exists again, because this batch held events of known watchers.
    EXPECT_EQ(FsInputStore::load(dir.path).list(), store.list());
}

TEST(FsInputStore, SummaryNamesFileOnlyForTheExactKind)
{
    // The kind is compared exactly, case included: "File", "files" and an empty text all fall back
    // to "folder".
    struct Case {
        std::string kind, want;
    } cases[] = {{"file", "file /w/a.txt"},   {"folder", "folder /w/a.txt"}, {"File", "folder /w/a.txt"},
                 {"", "folder /w/a.txt"},     {"files", "folder /w/a.txt"}};
    for (const auto& c : cases) {
        auto e = entry("a", "/w/a.txt");
        e.kind = c.kind;
        EXPECT_EQ(e.summary(), c.want) << "kind '" << c.kind << "'";
    }
}
