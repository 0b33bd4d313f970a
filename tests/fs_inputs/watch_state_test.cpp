// One pass of the watch loop (FsWatchState::tick) over real folders, with
// the pass times given by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>
#include <vector>

#include "fs_inputs/fs_fixture.hpp"
#include "fs_inputs/resolve.hpp"
#include "fs_inputs/watch_state.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::fs_inputs {
namespace {

namespace fs = std::filesystem;
using test::put_file;
using test::watcher;

using Seen = std::vector<std::pair<std::string, std::string>>;  // (watcher:kind, name)

// Reduces each event to its watcher, kind and name, so that whole passes can be compared as lists,
// order included. The title is dropped.
Seen seen(const std::vector<FsEvent>& events)
{
    Seen out;
    for (const auto& e : events)
        out.emplace_back(e.entry_id + ":" + e.kind, e.path);
    return out;
}

// Stands in for the workspace lookup: the path is used as it is, which suits the absolute paths of
// most tests here.
Result<std::string> as_given(const FsInputEntry& e) { return e.path; }

// The state lives as long as one test, so each pass is compared with what earlier passes of the
// same test recorded.
struct Tick : ::testing::Test {
    pelunox::test::TempDir dir;
    FsWatchState state;
    fs::path folder(const std::string& name) { return dir.path() / name; }
    Seen pass(const std::vector<FsInputEntry>& entries, std::uint64_t now)
    {
        return seen(state.tick(entries, now, as_given));
    }
};

TEST_F(Tick, BaselineThenNewAndModifiedInByteOrderThenDeleted)
{
    put_file(folder("w") / "a.txt", 1000);
    put_file(folder("w") / "b.txt", 1000);
    put_file(folder("f") / "one.txt", 1000);
    auto w = watcher("w", folder("w").string());
    w.track_deleted = true;
    auto f = watcher("f", (folder("f") / "one.txt").string(), "file");
    auto quiet = watcher("quiet", folder("w").string());  // deletions not tracked (the default)
    std::vector<FsInputEntry> entries = {f, w, quiet};

    EXPECT_TRUE(pass(entries, 2000).empty());  // the baseline reports nothing

    // The time 1500 lies before the baseline pass at 2000, yet the file must count as new: what
    // matters is that its name was not in the snapshot, not how old it is.
    put_file(folder("w") / "c.txt", 1500);
    put_file(folder("w") / "B.txt", 1500);
    // One second of difference, 1000 to 1001, is enough for a modification.
    test::set_mtime(folder("w") / "a.txt", 1001);
    fs::remove(folder("w") / "b.txt");
    test::set_mtime(folder("f") / "one.txt", 1700);
    // Within a watcher, new and modified names are merged in byte order, so "B.txt" stands before
    // "a.txt". Deletions follow after them, which is why "b.txt" comes after "c.txt".
    Seen want = {{"f:modified", "one.txt"},                                        // store order first
                 {"w:new", "B.txt"},      {"w:modified", "a.txt"}, {"w:new", "c.txt"}, {"w:deleted", "b.txt"},
                 {"quiet:new", "B.txt"},  {"quiet:modified", "a.txt"}, {"quiet:new", "c.txt"}};
    // 2030 is exactly the default interval of 30 seconds after the baseline, and that already
    // counts as due.
    EXPECT_EQ(pass(entries, 2030), want);
    // Each change is reported once, because the pass before has replaced the snapshots.
    EXPECT_TRUE(pass(entries, 2060).empty());

    // Tracking switched off per kind.
    w.track_new = false;
    // Deletions are still tracked at this point, but nothing is deleted, so the new d.txt and the
    // modified c.txt both have to stay silent.
    w.track_modified = false;
    put_file(folder("w") / "d.txt", 1500);
    test::set_mtime(folder("w") / "c.txt", 1600);
    EXPECT_TRUE(pass({w}, 2090).empty());
}

TEST_F(Tick, IgnoredNamesAreNeverReported)
{
    put_file(folder("w") / "keep.tmp", 1000);
    put_file(folder("w") / "gone.tmp", 1000);
    auto w = watcher("w", folder("w").string());
    w.track_deleted = true;
    // The pattern is matched with regard to case. It silences the new, the modified and the
    // deleted ".tmp" file below, while "new.TMP" is reported.
    w.ignore = {IgnoredFile{"*.tmp", ""}};
    EXPECT_TRUE(pass({w}, 100).empty());
    put_file(folder("w") / "new.tmp", 1000);
    put_file(folder("w") / "new.TMP", 1000);
    test::set_mtime(folder("w") / "keep.tmp", 1200);
    fs::remove(folder("w") / "gone.tmp");
    EXPECT_EQ(pass({w}, 200), (Seen{{"w:new", "new.TMP"}}));
}

TEST_F(Tick, DueTimesOnTwoSecondPasses)
{
    fs::create_directories(folder("w"));
    auto every = watcher("every", folder("w").string());
    every.interval_secs = 0;
    auto half_minute = watcher("half", folder("w").string());  // interval 30, the default
    std::vector<std::uint64_t> every_checks, half_checks;
    // Passes at 1000, 1002 and so on up to 1070 make 36, which is the count expected of the
    // watcher with interval 0.
    for (std::uint64_t now = 1000; now <= 1070; now += 2) {
        state.tick({every, half_minute}, now, as_given);
        // The [] adds a zero for an id not checked yet. That cannot be mistaken for a check, since
        // now starts at 1000.
        if (state.last_checked["every"] == now)
            every_checks.push_back(now);
        if (state.last_checked["half"] == now)
            half_checks.push_back(now);
    }
    EXPECT_EQ(every_checks.size(), 36u);
    EXPECT_EQ(half_checks, (std::vector<std::uint64_t>{1000, 1030, 1060}));

    auto odd = watcher("odd", folder("w").string());
    odd.interval_secs = 5;
    std::vector<std::uint64_t> odd_checks;
    // The clock starts over at 1000 on the same state. That does no harm, since check times are
    // kept by id and "odd" has none yet.
    for (std::uint64_t now = 1000; now <= 1020; now += 2) {
        state.tick({odd}, now, as_given);
        if (state.last_checked["odd"] == now)
            odd_checks.push_back(now);
    }
    // An interval that does not fit the two-second passes is stretched to the next pass. After
    // 1000 the watcher is due at 1005 and checked at 1006, then due at 1011 and checked at 1012.
    EXPECT_EQ(odd_checks, (std::vector<std::uint64_t>{1000, 1006, 1012, 1018}));
}

TEST_F(Tick, AClockSetBackWaitsUntilItPassesTheLastCheck)
{
    put_file(folder("w") / "a.txt", 1000);
    auto w = watcher("w", folder("w").string());
    EXPECT_TRUE(pass({w}, 5000).empty());
    put_file(folder("w") / "b.txt", 1000);
    // The time is unsigned, so a bare 4000 - 5000 would wrap to a huge number and look long
    // overdue. The watcher has to wait instead.
    EXPECT_TRUE(pass({w}, 4000).empty());
    EXPECT_TRUE(pass({w}, 5028).empty());
    // Neither early pass may move the time of the last check. It stays 5000, so 5028 is two
    // seconds short and 5030 is due.
    EXPECT_EQ(state.last_checked["w"], 5000u);
    EXPECT_EQ(pass({w}, 5030), (Seen{{"w:new", "b.txt"}}));
}

TEST_F(Tick, WhatAPassDoesNotSee)
{
    put_file(folder("w") / "a.txt", 1000, 100000000);
    fs::create_directories(folder("d"));
    auto w = watcher("w", folder("w").string());
    // A file watcher pointed at a folder has an empty signature, so x.txt, added to that folder
    // later, gives no event.
    auto as_file = watcher("as_file", folder("d").string(), "file");  // a file watcher on a folder
    std::vector<FsInputEntry> entries = {w, as_file};
    EXPECT_TRUE(pass(entries, 100).empty());

    put_file(folder("w") / "sub" / "inner.txt", 1000);  // a new subfolder and a file inside it
    // The time moves from 0.1 to 0.9 of second 1000. Signatures hold whole seconds, so the two
    // look alike.
    test::set_mtime(folder("w") / "a.txt", 1000, 900000000);  // within the same second
    put_file(folder("d") / "x.txt", 1000);
    EXPECT_TRUE(pass(entries, 200).empty());
}

TEST_F(Tick, AnEmptyOrUnresolvedPathSeesNothing)
{
    // The working folder holds a folder of the watcher's relative name; it
    // must not be looked at.
    put_file(folder("rel") / "a.txt", 1000);
    Locked<stores::WorkspaceStore> workspaces(std::in_place, dir.path() / "data");
    PathResolver resolve = [&](const FsInputEntry& e) { return resolve_entry(workspaces, e); };
    const auto cwd = fs::current_path();
    // From here the bare name "rel" leads to a real folder. If a failed resolve fell back to the
    // path as given, b.txt would be reported in the second pass.
    fs::current_path(dir.path());
    auto w = watcher("w", "rel");
    auto blank = watcher("blank", "");
    EXPECT_TRUE(state.tick({w, blank}, 100, resolve).empty());
    put_file(folder("rel") / "b.txt", 1000);
    EXPECT_TRUE(state.tick({w, blank}, 200, resolve).empty());
    // The two cases leave different traces: an unresolved path records an empty snapshot, while an
    // empty path records none.
    EXPECT_TRUE(state.snapshots.at("w").empty());
    EXPECT_FALSE(state.snapshots.contains("blank"));
    // The working folder belongs to the whole process, so it is put back for later tests and
    // before the temporary folder goes.
    fs::current_path(cwd);
}

TEST_F(Tick, ADisabledWatcherKeepsItsSnapshotAndClearForgetsAll)
{
    put_file(folder("w") / "a.txt", 1000);
    auto w = watcher("w", folder("w").string());
    EXPECT_TRUE(pass({w}, 100).empty());
    w.enabled = false;
    // Written while the watcher is off. The snapshot from the pass at 100 is kept, so the file is
    // reported as soon as the watcher is on again.
    put_file(folder("w") / "b.txt", 1000);
    EXPECT_TRUE(pass({w}, 200).empty());
    w.enabled = true;
    EXPECT_EQ(pass({w}, 300), (Seen{{"w:new", "b.txt"}}));
    state.clear();
    put_file(folder("w") / "c.txt", 1000);
    EXPECT_TRUE(pass({w}, 400).empty());  // a new baseline
}

}  // namespace
}  // namespace pelunox::fs_inputs
