// The run cache on real files: after every kind of change to a runs folder
// a listing from a warm cache is the listing a cold one gives, recent files
// are never kept, and kept text stays under its bound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "edit_in_place.hpp"
#include "support/temp_dir.hpp"
#include "workflows/run_cache.hpp"

using namespace pelunox;
using pelunox::test::edit_in_place_keeping_mtime;
using pelunox::test::TempDir;
using pelunox::test::write_text;
using workflows::RunCache;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> texts(const std::vector<workflows::ListedRunPtr>& runs)
{
    std::vector<std::string> out;
    for (const auto& run : runs)
        out.push_back(run->json);
    return out;
}

// What a cache that has never seen the folder lists.
std::vector<std::string> cold_listing(const fs::path& dir)
{
    RunCache cold(0ns);
    return texts(cold.list(dir));
}

// Three records and an index naming them and one run without a record.
void make_runs(const fs::path& dir)
{
    fs::create_directories(dir);
    write_text(dir / "r1.json", R"({"id":"r1","status":"success"})");
    write_text(dir / "r2.json", R"({"id":"r2","status":"error"})");
    write_text(dir / "r3.json", R"({"id":"r3","status":"running"})");
    write_text(dir / "index.jsonl", R"({"id":"r0","status":"running"})"
                                    "\n"
                                    R"({"id":"r1","status":"running"})"
                                    "\n");
}

TEST(RunCache, AWarmListingFollowsEveryChange)
{
    struct Change {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    const Change changes[] = {
        {"record replaced through a rename, same size",
         [](const fs::path& d) {
             write_text(d / "tmp", R"({"id":"r2","status":"abort"})");
             fs::rename(d / "tmp", d / "r2.json");
         }},
        {"record edited in place, same size, mtime put back",
         [](const fs::path& d) { edit_in_place_keeping_mtime(d / "r2.json", R"({"id":"r2","status":"ERROR"})"); }},
        {"record added", [](const fs::path& d) { write_text(d / "r4.json", R"({"id":"r4"})"); }},
        {"record deleted", [](const fs::path& d) { fs::remove(d / "r1.json"); }},
        {"record no longer JSON (its index line shows instead)",
         [](const fs::path& d) { write_text(d / "r1.json", R"({"id":)"); }},
        {"index line appended",
         [](const fs::path& d) {
             std::ofstream(d / "index.jsonl", std::ios::app) << R"({"id":"r9","status":"running"})" << "\n";
         }},
        {"index rewritten shorter", [](const fs::path& d) { write_text(d / "index.jsonl", R"({"id":"r8"})"); }},
        {"record turned into a folder", [](const fs::path& d) {
             fs::remove(d / "r3.json");
             fs::create_directory(d / "r3.json");
         }},
        {"folder removed", [](const fs::path& d) { fs::remove_all(d); }},
    };
    for (const auto& change : changes) {
        TempDir tmp;
        const fs::path dir = tmp.path() / "runs" / "w";
        make_runs(dir);
        RunCache warm(0ns);
        const auto before = texts(warm.list(dir));
        ASSERT_EQ(before, cold_listing(dir)) << change.what;
        ASSERT_EQ(texts(warm.list(dir)), before) << change.what;  // now from the cache
        ASSERT_GT(warm.kept_bytes(), 0u) << change.what;
        // A later tick of the file system's clock than the listing's files.
        std::this_thread::sleep_for(30ms);
        change.apply(dir);
        const auto after = cold_listing(dir);
        EXPECT_NE(after, before) << change.what;
        EXPECT_EQ(texts(warm.list(dir)), after) << change.what;
    }
}

TEST(RunCache, FilesChangedJustNowAreReadAgain)
{
    TempDir tmp;
    const fs::path dir = tmp.path() / "w";
    make_runs(dir);
    RunCache cache(10min);
    const auto before = texts(cache.list(dir));
    EXPECT_EQ(cache.kept_bytes(), 0u);
    // Within the same tick of the clock the stamp may not change at all.
    edit_in_place_keeping_mtime(dir / "r2.json", R"({"id":"r2","status":"ERROR"})");
    const auto after = texts(cache.list(dir));
    EXPECT_NE(after, before);
    EXPECT_EQ(after, cold_listing(dir));
}

TEST(RunCache, KeptTextStaysUnderItsBound)
{
    TempDir tmp;
    for (const char* name : {"a", "b", "c"})
        make_runs(tmp.path() / name);
    RunCache cache(0ns, 1000);
    for (const char* name : {"a", "b", "c", "a"}) {
        EXPECT_EQ(texts(cache.list(tmp.path() / name)), cold_listing(tmp.path() / name)) << name;
        EXPECT_GT(cache.kept_bytes(), 0u) << name;
        EXPECT_LE(cache.kept_bytes(), 1000u) << name;
    }
    RunCache tiny(0ns, 10);
    EXPECT_EQ(texts(tiny.list(tmp.path() / "a")), cold_listing(tmp.path() / "a"));
    EXPECT_EQ(tiny.kept_bytes(), 0u);
}

// Listings of the same folders from several threads while records are
// replaced: once the writes stop, every thread lists what a cold cache does.
TEST(RunCache, ListingsFromSeveralThreadsAgree)
{
    TempDir tmp;
    std::vector<fs::path> dirs;
    for (int i = 0; i < 6; ++i) {
        dirs.push_back(tmp.path() / ("w" + std::to_string(i)));
        make_runs(dirs.back());
    }
    RunCache cache(0ns);
    std::atomic<bool> writing{true};
    std::vector<std::vector<std::vector<std::string>>> last(4, std::vector<std::vector<std::string>>(dirs.size()));
    {
        std::vector<std::jthread> readers;
        for (std::size_t t = 0; t < last.size(); ++t)
            readers.emplace_back([&, t] {
                for (bool more = true; more;) {
                    more = writing.load();
                    for (std::size_t d = 0; d < dirs.size(); ++d)
                        last[t][d] = texts(cache.list(dirs[d]));
                }
            });
        for (int n = 0; n < 200; ++n) {
            const fs::path& dir = dirs[std::size_t(n) % dirs.size()];
            // Each version longer than the last: with no settling time a
            // reused inode within one clock tick must not look unchanged.
            write_text(dir / "tmp", R"({"id":"r2","n":")" + std::string(std::size_t(n), 'x') + R"("})");
            fs::rename(dir / "tmp", dir / "r2.json");
        }
        writing = false;
    }
    for (std::size_t d = 0; d < dirs.size(); ++d)
        for (std::size_t t = 0; t < last.size(); ++t)
            EXPECT_EQ(last[t][d], cold_listing(dirs[d])) << d << " " << t;
    EXPECT_LE(cache.kept_bytes(), RunCache::kDefaultMaxBytes);
}

}  // namespace
