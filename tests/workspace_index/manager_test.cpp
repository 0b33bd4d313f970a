// The registry: which folder a request indexes, the folders it refuses, the
// 5-second refresh rule and loading an index folder after a restart.

#include <gtest/gtest.h>

#include "memory/scopes.hpp"
#include "support/temp_dir.hpp"
#include "workspace_index/index_files.hpp"
#include "workspace_index/index_fixture.hpp"
#include "workspace_index/index_manager.hpp"

namespace pelunox::workspace_index {
namespace {

using test::IndexFixture;
using test::ManualClock;

// These tests drive IndexManager through status and search and compare the sentences it returns.
// status reports what is already held, while search may first refresh the index from the folder. A
// restart is played by making another manager on the same data directory, because a manager hands
// out the index it already has. Time matters only in the refresh test, which moves a ManualClock
// by hand.
TEST(IndexManager, RefusesTheFilesystemRootAndTheHomeFolder)
{
    IndexFixture f;
    // The trailing slash makes HOME differ from the folder as text, so the comparison must not
    // depend on the spelling.
    pelunox::test::ScopedEnv home("HOME", f.ws.path().string() + "/");
    IndexManager manager(f.data.path());
    EXPECT_EQ(manager.status("/"),
              "Workspace index disabled \u2014 workspace is a filesystem root (use fs(operation='search'/'glob') "
              "instead)");
    EXPECT_EQ(manager.search(f.ws.path(), "anything", 5, std::nullopt),
              "Workspace index is disabled for this folder (workspace is the home directory). Use "
              "fs(operation='search') / fs(operation='glob') instead to find files, then read_document / read_file "
              "to read them.");
    EXPECT_EQ(manager.status(f.ws.path()),
              "Workspace index disabled \u2014 workspace is the home directory (use fs(operation='search'/'glob') "
              "instead)");
    // A refused folder leaves nothing in the data directory, not even after a search.
    EXPECT_FALSE(std::filesystem::exists(f.data.path() / "index"));
}

TEST(IndexManager, RefreshesAtMostOncePerFiveSecondsOnAReplacedClock)
{
    IndexFixture f;
    f.put("a.txt", "apples");
    ManualClock clock;
    IndexManager manager(f.data.path(), clock.clock());
    // status does not walk the folder: a.txt is already there but is not counted.
    EXPECT_EQ(manager.status(f.ws.path()), "Workspace index: 0 files \u00b7 0 chunks \u00b7 refreshed never ago");
    // An index that was never refreshed is due at once, so the first search reads the folder.
    EXPECT_NE(manager.search(f.ws.path(), "apples", 5, std::nullopt).find("a.txt:1"), std::string::npos);

    f.put("b.txt", "apples and bananas");
    clock.now += std::chrono::milliseconds(4999);
    EXPECT_EQ(manager.search(f.ws.path(), "bananas", 5, std::nullopt).find("b.txt"), std::string::npos)
        << "within 5 s the folder is not walked";
    // The age is cut to whole seconds, so 4,999 ms shows as 4s. b.txt is still not counted.
    EXPECT_EQ(manager.status(f.ws.path()), "Workspace index: 1 files \u00b7 1 chunks \u00b7 refreshed 4s ago");
    // At exactly 5,000 ms a refresh is due. The search just before did not restart the wait.
    clock.now += std::chrono::milliseconds(1);
    EXPECT_NE(manager.search(f.ws.path(), "bananas", 5, std::nullopt).find("b.txt:1"), std::string::npos);
}

TEST(IndexManager, SharesTheIndexOfARepositoryRoot)
{
    IndexFixture f;
    // An empty .git folder is enough to make this the root that folders below it share.
    std::filesystem::create_directories(f.ws.path() / ".git");
    f.put("src/deep/code.txt", "kiwi");
    f.put("docs/readme.txt", "kiwi fruit");
    IndexManager manager(f.data.path());
    auto a = manager.load_or_create(f.ws.path() / "src" / "deep");
    auto b = manager.load_or_create(f.ws.path() / "docs");
    // Both folders get the very same object, not two equal indexes, so a refresh through one is
    // seen through the other.
    EXPECT_EQ(a.get(), b.get());
    manager.search(f.ws.path() / "docs", "kiwi", 5, std::nullopt);
    EXPECT_EQ(manager.status(f.ws.path() / "src"), manager.status(f.ws.path()));
    // The index folder is named after the repository root, although the search came from docs.
    EXPECT_TRUE(std::filesystem::exists(manager.index_dir(memory::derive_id(f.ws.path())) / "chunks.dat"));
}

TEST(IndexManager, AfterARestartLoadsTheIndexFolderAndRefreshesOnTheFirstSearch)
{
    IndexFixture f;
    f.put("a.txt", "cherries");
    f.put("b.txt", "cherries again");
    {
        IndexManager first(f.data.path());
        first.search(f.ws.path(), "cherries", 5, std::nullopt);
    }
    // This manager serves only to work out the path of the index folder.
    std::filesystem::path dir = IndexManager(f.data.path()).index_dir(memory::derive_id(f.ws.path()));

    // A crash left a manifest that disagrees with the chunks for b.txt: it
    // is left out when loading and read again by the first search.
    auto metas = read_manifest(dir / "manifest.json");
    ASSERT_TRUE(metas);
    (*metas)["b.txt"].chunk_count = 2;
    // b.txt has one chunk but now claims two, so its entry and its chunk are dropped on loading,
    // while a.txt stays.
    pelunox::test::write_text(dir / "manifest.json", serialize_manifest(*metas));

    IndexManager second(f.data.path());
    // The time of the last refresh does not survive a restart. That is why the next search
    // refreshes without waiting five seconds.
    EXPECT_EQ(second.status(f.ws.path()), "Workspace index: 1 files \u00b7 1 chunks \u00b7 refreshed never ago");
    std::string report = second.search(f.ws.path(), "cherries", 5, std::nullopt);
    EXPECT_TRUE(report.starts_with("Index: 2 files / 2 chunks \u00b7 refreshed just now ago")) << report;

    // A damaged chunk file gives an empty index that the first search fills.
    pelunox::test::write_text(dir / "chunks.dat", "PCNM\xff\xff\xff\xff");
    // The file claims 0xFFFFFFFF records and holds none, so it is refused. The manifest beside it
    // cannot be used without chunks, hence 0 files.
    IndexManager third(f.data.path());
    EXPECT_EQ(third.status(f.ws.path()), "Workspace index: 0 files \u00b7 0 chunks \u00b7 refreshed never ago");
    EXPECT_TRUE(third.search(f.ws.path(), "cherries", 5, std::nullopt).starts_with("Index: 2 files / 2 chunks"));
}

}  // namespace
}  // namespace pelunox::workspace_index
