// The memory service over real folders with a fixed clock.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "memory/memory_service.hpp"
#include "memory/memory_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox::memory;
using pelunox::test::TempDir;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Drives MemoryService over two real folders, own before shared, with a clock that stands still at
// kNow plus 123 milliseconds. Entries are mostly placed straight into a folder by put, so that
// salience, age and recall count can be chosen; the service is then called and checked through its
// results and the files left behind. Because time does not move, new ids share the prefix
// 1700000000123 and fresh time stamps equal kNow, which the checks on id clashes and age limits
// rely on.
constexpr uint64_t kNow = 1'700'000'000;  // seconds

// The members are built in the order they are declared: the folder paths need tmp, and the service
// needs both paths.
struct ServiceFixture : ::testing::Test {
    TempDir tmp;
    fs::path own = tmp.path() / "own";
    fs::path shared = tmp.path() / "shared";
    // The extra 123 milliseconds appear in new ids but are cut from stored times, which are whole
    // seconds.
    MemoryService svc{{own, shared}, [] { return kNow * 1000 + 123; }};

    // Writes an entry straight into a folder.
    void put(const fs::path& dir, std::string id, std::string body, float salience = 1.0f, uint64_t updated = kNow,
             uint32_t recalls = 0)
    {
        MemoryEntry e;
        e.id = std::move(id);
        e.body = std::move(body);
        e.salience = salience;
        e.updated = updated;
        e.recalls = recalls;
        ASSERT_TRUE(MemoryStore::save(dir, e));
    }

    // "t01 t02 … tNN": n distinct tokens.
    static std::string words(int from, int to)
    {
        std::string out;
        // Two digits for each number give tokens of equal length, and the space at the end adds no
        // token.
        for (int i = from; i <= to; ++i)
            out += fmt::format("t{:02} ", i);
        return out;
    }
};

}  // namespace

TEST_F(ServiceFixture, AddReinforcesNearDuplicatesOnly)
{
    put(shared, "base", words(1, 15) + "t16 t17 t18 t19 t20", 4.9f);
    // 16 of 20 tokens shared: Jaccard 0.8 reinforces the entry where it lies.
    auto r = svc.add_ext("task", {"x", "y"}, words(1, 16), 1.0f, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->merged);
    EXPECT_EQ(r->entry.id, "base");
    EXPECT_EQ(r->entry.salience, 5.0f);
    EXPECT_EQ(r->entry.tags, (Strings{"x", "y"}));
    // The new tags are taken over, but the stored entry keeps its own kind although "task" was
    // passed.
    EXPECT_EQ(r->entry.kind, "fact");
    EXPECT_TRUE(MemoryStore::load_dir(own).empty());
    EXPECT_EQ(MemoryStore::load_dir(shared).front().updated, kNow);

    // 15 of 19 tokens shared (0.789…): a new entry in the first folder.
    auto fresh = svc.add_ext("Task", {}, words(1, 15) + "t21 t22 t23 t24", 7.0f, true);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->merged);
    // A new id is the time in milliseconds followed by the first five words of the body.
    EXPECT_EQ(fresh->entry.id, "1700000000123-t01-t02-t03-t04-t05");
    EXPECT_EQ(fresh->entry.kind, "task");
    // Salience is held between 0 and 5: the 7 passed here becomes 5, and the -1 below becomes 0.
    EXPECT_EQ(fresh->entry.salience, 5.0f);
    EXPECT_EQ(fresh->entry.created, kNow);
    EXPECT_TRUE(fs::exists(own / "1700000000123-t01-t02-t03-t04-t05.md"));

    // With the check off an identical body is written again, under a new
    // id in the same millisecond.
    auto again = svc.add_ext("fact", {}, words(1, 15) + "t21 t22 t23 t24", -1.0f, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entry.id, "1700000000123-t01-t02-t03-t04-t05-2");
    EXPECT_EQ(again->entry.salience, 0.0f);

    // Bodies without tokens are near duplicates of each other; ids of
    // non-Latin or empty bodies.
    EXPECT_EQ(svc.add("fact", {}, "سلام دنیا خوب")->id, "1700000000123-" + std::string(13, '-'));
    // An empty body gives no words for the id, so "mem" takes their place.
    EXPECT_EQ(svc.add_ext("fact", {}, "", 1.0f, false)->entry.id, "1700000000123-mem");
    EXPECT_TRUE(svc.add_ext("fact", {}, "a, b!", 1.0f, true)->merged);
}

TEST_F(ServiceFixture, ReadsFoldersInOrderAndChangesEntriesWhereTheyLie)
{
    // The first folder wins for a repeated id, even though the copy in the second one is newer.
    // The list is ordered by time, newest first: "old" at 20 comes before "same" at 10, and the
    // hidden copy at 30 does not count.
    put(own, "same", "own copy", 1.0f, 10);
    put(shared, "same", "shadowed copy", 1.0f, 30);
    put(shared, "old", "company note", 4.9f, 20);
    auto list = svc.list_with_scope();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].entry.id, "old");
    EXPECT_EQ(list[1].entry.body, "own copy");

    auto got = svc.get("old");
    ASSERT_TRUE(got);
    // get also writes: it counts the recall and raises the salience, which stops at 5.
    EXPECT_EQ(got->salience, 5.0f);
    EXPECT_EQ(got->recalls, 1u);
    EXPECT_EQ(svc.get("old")->salience, 5.0f);
    // The changed entry was saved back into its own folder and not copied into the first one.
    EXPECT_EQ(MemoryStore::load_dir(shared).size(), 2u);
    EXPECT_FALSE(svc.get("OLD"));

    // A blank body and no tags or kind only refresh the time.
    auto upd = svc.update("old", std::string("  "), std::nullopt, std::nullopt);
    EXPECT_EQ(upd->body, "company note");
    // Unlike a missing value, an empty text for the kind is applied and reads as fact.
    upd = svc.update("old", std::string(" New [[Link]] "), Strings{}, std::string(""));
    EXPECT_EQ(upd->body, "New [[Link]]");
    EXPECT_EQ(upd->kind, "fact");
    EXPECT_TRUE(upd->links.empty());
    EXPECT_EQ(MemoryStore::load_dir(shared).size(), 2u);
    EXPECT_FALSE(svc.update("nope", std::string("x"), std::nullopt, std::nullopt));

    EXPECT_TRUE(svc.forget_all("same"));  // from both folders
    // This would still find the shared copy if forget_all had removed only the first one.
    EXPECT_FALSE(svc.forget("same"));
    put(own, "t1", "tagged", 1.0f);
    MemoryEntry tagged = *svc.update("t1", std::nullopt, Strings{"a", "b"}, std::string("decision"));
    EXPECT_EQ(svc.count_by_tag("a"), 1u);
    EXPECT_EQ(svc.stats(), "count: 2  total_recalls: 2\n  decision: 1\n  fact: 1");
    // An entry must carry all the given tags to be removed. "t1" has "a" but not "c", so it stays.
    EXPECT_EQ(svc.forget_by_tags({"a", "c"}), 0u);
    // An empty tag list matches every entry, so this call clears the memory.
    EXPECT_EQ(svc.forget_by_tags({}), 2u);
    EXPECT_EQ(svc.stats(), "count: 0  total_recalls: 0");
}

TEST_F(ServiceFixture, MergeCandidatesSearchAndRecall)
{
    put(own, "a", words(1, 10));        // 5 of 10 shared with the body below
    put(own, "b", words(1, 7));         // 5 of 7
    put(own, "c", words(3, 7) + "zz");  // 3 of 8
    EXPECT_TRUE(svc.merge_candidates(words(1, 5), 0.9f, 5).empty());
    // The shares are 5/7, 5/10 and 3/8. The last, 0.375, is just above the limit, so all three
    // pass and come back with the best first.
    auto cands = svc.merge_candidates(words(1, 5), 0.35f, 3);
    ASSERT_EQ(cands.size(), 3u);
    EXPECT_EQ(cands[0].first.id, "b");
    EXPECT_EQ(cands[2].first.id, "c");
    EXPECT_EQ(svc.merge_candidates(words(1, 5), 0.35f, 1).size(), 1u);

    EXPECT_TRUE(svc.search("t01", 0).empty());
    EXPECT_EQ(svc.search("t01", 5).size(), 2u);
    // A limit of 0 acts as 1 for recall, while search returns nothing for it.
    EXPECT_EQ(svc.recall("t01", 0, 0.0f).size(), 1u);
    EXPECT_TRUE(svc.recall("t01", 3, 1000.0f).empty());
}

TEST_F(ServiceFixture, CleanExpiredAndHygiene)
{
    const uint64_t old = kNow - 31 * 86400;
    // Salience rises from 1.00 to 1.24 with the number, and the first ten entries are past the 30
    // days.
    for (int i = 0; i < 25; ++i)
        put(own, fmt::format("e{:02}", i), fmt::format("entry {}", i), 1.0f + static_cast<float>(i) / 100,
            i < 10 ? old : kNow);
    MemoryService one({own}, svc.clock);
    // Zero days switches the cleaning off.
    EXPECT_EQ(one.clean_expired(0, 0), 0u);
    // Ten entries are expired, but keeping at least 20 of 25 lets only five go.
    EXPECT_EQ(one.clean_expired(30, 20), 5u);
    auto left = MemoryStore::load_dir(own);
    EXPECT_EQ(left.size(), 20u);
    // The weakest expired entries went first.
    for (const auto& e : left)
        EXPECT_FALSE(e.id < "e05") << e.id;

    MemoryService fifteen({shared}, svc.clock);
    for (int i = 0; i < 15; ++i)
        put(shared, fmt::format("f{:02}", i), "x", 1.0f, i < 10 ? old : kNow);
    // With 15 entries the folder is already below the minimum of 20, so the ten expired ones stay.
    EXPECT_EQ(fifteen.clean_expired(30, 20), 0u);

    TempDir h;
    MemoryService hy({h.path()}, svc.clock);
    // Exactly 31 days. An entry of that age is pruned if its salience is below 0.5 and it was
    // never recalled; each of the other three entries misses one of these conditions, "recent" by
    // a single second.
    const uint64_t month = kNow - 2'678'400;
    put(h.path(), "weak", "x", 0.4f, month);
    put(h.path(), "recalled", "x", 0.4f, month, 1);
    put(h.path(), "half", "x", 0.5f, month);
    put(h.path(), "recent", "x", 0.4f, month + 1);
    EXPECT_EQ(hy.hygiene_prune(), 1u);
    EXPECT_FALSE(fs::exists(h.path() / "weak.md"));
    EXPECT_EQ(MemoryStore::load_dir(h.path()).size(), 3u);
}
