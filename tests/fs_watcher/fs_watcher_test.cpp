// The file-tree watcher on real folders: the classes of changes, deep
// folders, shared roots, the quiet time of a burst and the end of a root.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fs_watcher/watch_fixture.hpp"

namespace pelunox::fs_watcher {
namespace {

namespace sfs = std::filesystem;
using pelunox::test::write_text;
using test::has_record;
using test::WatchFixture;
using Clock = std::chrono::steady_clock;

TEST(EventToJson, KindsAndDisplayPaths)
{
    // Notifications carry the canonical path, while records must show the folder as the caller
    // spelled it. Neither path has to exist, as the conversion works on the names alone.
    const sfs::path canonical = "/real/root", requested = "/link/root";
    // A null expectation means that the change gives no record at all.
    struct Case {
        ChangeKind kind;
        const char* expected;
    } cases[] = {{ChangeKind::Create, "created"},         {ChangeKind::ModifyName, "renamed"},
                 {ChangeKind::ModifyData, "modified"},    {ChangeKind::ModifyMetadata, "modified"},
                 {ChangeKind::Remove, "removed"},         {ChangeKind::Access, nullptr},
                 {ChangeKind::Other, nullptr}};
    for (const auto& c : cases) {
        auto record = event_to_json(Notification{c.kind, {"/real/root/a/b.txt"}}, canonical, requested);
        if (!c.expected) {
            EXPECT_FALSE(record);
            continue;
        }
        ASSERT_TRUE(record);
        // For example, /real/root/a/b.txt goes in and /link/root/a/b.txt comes out. The whole text
        // is compared, so the order of the fields counts too.
        EXPECT_EQ(record->dump(), std::string(R"({"kind":")") + c.expected + R"(","paths":["/link/root/a/b.txt"]})");
    }
    // Paths under the requested spelling are kept; others are dropped.
    auto mixed = event_to_json(Notification{ChangeKind::Create, {"/link/root/x", "/elsewhere/y", "/real/rootless"}},
                               canonical, requested);
    ASSERT_TRUE(mixed);
    // "/real/rootless" begins with the same letters as "/real/root" but is not inside it, so the
    // prefix has to be matched by whole path parts.
    EXPECT_EQ((*mixed)["paths"], Json::array({"/link/root/x"}));
    // With every path dropped there is no record, rather than one with an empty list.
    EXPECT_FALSE(event_to_json(Notification{ChangeKind::Create, {"/elsewhere/y"}}, canonical, requested));
    auto root_itself = event_to_json(Notification{ChangeKind::Remove, {"/real/root"}}, canonical, requested);
    ASSERT_TRUE(root_itself);
    EXPECT_EQ((*root_itself)["paths"], Json::array({"/link/root"}));
}

// Each step collects its changes until the folder is quiet before the next one begins, so a record
// can be tied to the step that caused it.
TEST(FsWatcher, ReportsCreationsModificationsRenamesRemovalsAndDeepFolders)
{
    WatchFixture f;
    ASSERT_EQ(f.watch(f.dir.path()), "new");

    write_text(f.dir.path() / "a.txt", "one");
    Json created = f.changes_until_quiet();
    EXPECT_TRUE(has_record(created, "created", f.at("a.txt"))) << created.dump();

    write_text(f.dir.path() / "a.txt", "two");
    Json modified = f.changes_until_quiet();
    EXPECT_TRUE(has_record(modified, "modified", f.at("a.txt"))) << modified.dump();
    // Writing over a file that exists must not look like a creation.
    EXPECT_FALSE(has_record(modified, "created", f.at("a.txt")));

    sfs::rename(f.dir.path() / "a.txt", f.dir.path() / "b.txt");
    Json renamed = f.changes_until_quiet();
    // A rename inside the root names both the old and the new path, each under the kind "renamed".
    EXPECT_TRUE(has_record(renamed, "renamed", f.at("a.txt"))) << renamed.dump();
    EXPECT_TRUE(has_record(renamed, "renamed", f.at("b.txt")));
    for (const auto& r : renamed)
        EXPECT_EQ(r["kind"], "renamed") << "a name change is never created or removed";

    sfs::remove(f.dir.path() / "b.txt");
    EXPECT_TRUE(has_record(f.changes_until_quiet(), "removed", f.at("b.txt")));

    // Three nested folders and a file appear in quick succession, so the file may be there before
    // the new folders are being watched. It must be reported all the same.
    sfs::create_directories(f.dir.path() / "x" / "y" / "z");
    write_text(f.dir.path() / "x" / "y" / "z" / "deep.txt", "deep");
    Json deep = f.changes_until_quiet();
    EXPECT_TRUE(has_record(deep, "created", f.at("x/y/z/deep.txt"))) << deep.dump();
    // A second write to the same file shows that the new innermost folder is being watched by now,
    // and not just listed once when it appeared.
    write_text(f.dir.path() / "x" / "y" / "z" / "deep.txt", "deeper");
    EXPECT_TRUE(has_record(f.changes_until_quiet(), "modified", f.at("x/y/z/deep.txt")));
}

TEST(FsWatcher, TwoSpellingsShareOneRootCountedByUnwatch)
{
    WatchFixture f;
    pelunox::test::TempDir links;
    sfs::path link = links.path() / "ws-link";
    sfs::create_directory_symlink(f.dir.path(), link);

    // The link is watched first, and its spelling is the one the events use from then on. Watching
    // the real folder afterwards just raises the count.
    ASSERT_EQ(f.watch(link), "new");
    ASSERT_EQ(f.watch(f.dir.path()), "counted");
    EXPECT_EQ(f.watcher.root_count(), 1u);

    write_text(f.dir.path() / "n.txt", "n");
    auto change = f.next_change();
    ASSERT_TRUE(change);
    EXPECT_EQ((*change)["root"], link.string());
    EXPECT_TRUE(has_record((*change)["events"], "created", (link / "n.txt").string())) << change->dump();

    // Unwatching a folder that is not watched changes nothing. The two calls after it lower the
    // count from 2 to 0, one through each spelling, and the root stops at the second.
    f.watcher.unwatch("/no/such/folder");
    f.watcher.unwatch(f.dir.path());
    EXPECT_EQ(f.watcher.root_count(), 1u);
    f.watcher.unwatch(link);
    EXPECT_EQ(f.watcher.root_count(), 0u);
}

TEST(FsWatcher, ABurstGivesOneEventThreeHundredMillisecondsAfterItsLastChange)
{
    WatchFixture f;
    ASSERT_EQ(f.watch(f.dir.path()), "new");
    // Taken anew after each write, so at the end it marks the last change of the burst and not the
    // first.
    Clock::time_point last;
    for (int i = 0; i < 5; ++i) {
        write_text(f.dir.path() / ("f" + std::to_string(i)), "x");
        last = Clock::now();
        // A gap of 100 ms is shorter than the quiet time of 300 ms, so each write has to start the
        // wait again. Otherwise the burst would be split into several events.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto change = f.next_change();
    auto waited = Clock::now() - last;
    ASSERT_TRUE(change);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(has_record((*change)["events"], "created", f.at("f" + std::to_string(i))));
    EXPECT_FALSE(f.next_change(std::chrono::milliseconds(600))) << "one event for the whole burst";

    // After the quiet time a new change starts a new event.
    write_text(f.dir.path() / "later", "x");
    EXPECT_TRUE(f.next_change());
}

TEST(FsWatcher, AMissingFolderIsRefusedAndPendingRecordsOutliveTheLastUnwatch)
{
    WatchFixture f;
    EXPECT_EQ(f.watch(f.dir.path() / "missing"), "watcher subscribe failed: No such file or directory");
    // A refused watch leaves no root behind.
    EXPECT_EQ(f.watcher.root_count(), 0u);

    ASSERT_EQ(f.watch(f.dir.path()), "new");
    write_text(f.dir.path() / "last.txt", "x");
    // Long enough for the change to be noticed, but well below the quiet time of 300 ms, so its
    // record is still pending when the root is unwatched.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f.watcher.unwatch(f.dir.path());
    // 50 ms and 200 ms together stay below 300 ms, so an event within this time has to come from
    // the unwatch itself and not from the end of the quiet time.
    auto change = f.next_change(std::chrono::milliseconds(200));
    ASSERT_TRUE(change) << "published when the root stops, not lost";
    EXPECT_TRUE(has_record((*change)["events"], "created", f.at("last.txt")));
}

}  // namespace
}  // namespace pelunox::fs_watcher
