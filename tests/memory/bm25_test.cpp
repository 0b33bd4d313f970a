// Tokens, stems, BM25 scores, Jaccard similarity and the memory retriever.

#include <gtest/gtest.h>

#include "memory/bm25.hpp"
#include "memory/retriever.hpp"
#include "memory/tokenize.hpp"

using namespace pelunox::memory;
using Strings = std::vector<std::string>;

TEST(Tokenize, SplitsLowersDropsAndStems)
{
    EXPECT_EQ(tokenize("The user's Files, running quickly!"), (Strings{"user", "file", "runn", "quickly"}));
    EXPECT_EQ(tokenize("ÉCOLE Straße x 9 v2 ψ"), (Strings{"école", "straße", "v2", "ψ"}));
    // Persian words stay whole; a single non-Latin letter (2 bytes) stays.
    EXPECT_EQ(tokenize("سلام دنیا، ب"), (Strings{"سلام", "دنیا", "ب"}));
    EXPECT_EQ(tokenize("with the and of"), Strings{});
    EXPECT_EQ(tokenize("snake_case-words"), (Strings{"snake", "case", "word"}));

    const std::pair<const char*, const char*> stems[] = {
        {"queries", "query"}, {"matches", "match"}, {"boxes", "box"},   {"buses", "bus"},  {"files", "file"},
        {"goes", "goe"},      {"class", "class"},   {"status", "status"}, {"basis", "basis"}, {"running", "runn"},
        {"using", "using"},   {"created", "creat"}, {"ties", "tie"},    {"ids", "ids"},    {"mp3", "mp3"},
        {"tags2", "tags2"},   {"tags", "tag"},      {"2024", "2024"},
    };
    for (auto [in, out] : stems)
        EXPECT_EQ(stem(in), out) << in;
}

TEST(Bm25, ScoresAndOrder)
{
    // N 4, avgdl 1, df 2: idf ln 2; the empty document scores nothing.
    auto r = bm25_rank_docs("alpha", {"alpha beta", "alpha", "gamma", ""}, 1.2f, 0.75f);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].first, 1u);
    EXPECT_NEAR(r[0].second, 0.693147f, 1e-5);
    EXPECT_EQ(r[1].first, 0u);
    EXPECT_NEAR(r[1].second, 0.491911f, 1e-5);

    // Equal scores keep document order; a query token given twice counts once.
    auto same = bm25_rank_docs("delta delta", {"x", "delta", "y", "delta"}, 1.2f, 0.75f);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].first, 1u);
    EXPECT_EQ(same[1].first, 3u);
    EXPECT_EQ(same[0].second, same[1].second);

    EXPECT_TRUE(bm25_rank_docs("the of", {"the of"}, 1.2f, 0.75f).empty());
    EXPECT_TRUE(bm25_rank_docs("alpha", {}, 1.2f, 0.75f).empty());
    EXPECT_TRUE(bm25_scores({"a1"}, {{}, {"b1"}}, 1.2f, 0.75f).empty());
}

TEST(Jaccard, TokenSets)
{
    EXPECT_EQ(jaccard("the of and", "with which"), 1.0f);
    EXPECT_EQ(jaccard("alpha beta", "beta gamma"), 1.0f / 3.0f);
    EXPECT_EQ(jaccard("Deploy the server!", "deploy server"), 1.0f);
    EXPECT_EQ(jaccard("alpha", ""), 0.0f);
}

namespace {

MemoryEntry entry(std::string body, std::vector<std::string> tags, float salience, uint64_t updated)
{
    MemoryEntry e;
    e.body = std::move(body);
    e.tags = std::move(tags);
    e.salience = salience;
    e.updated = updated;
    return e;
}

}  // namespace

TEST(Bm25Retriever, WeighsSalienceTagsAndAge)
{
    const uint64_t now = 100 * 86400;
    // Documents: "deploy server ops fact" (4 tokens), "server log rotate daily
    // deploy fact" (6), "buy milk fact" (3); values computed by hand in
    // 32-bit float.
    std::vector<MemoryEntry> entries = {
        entry("deploy the server", {"ops"}, 1.0f, now - 10 * 86400),
        entry("server logs rotate daily", {" Deploy "}, 2.0f, now),
        entry("buy milk", {}, 1.0f, now),
    };
    Bm25Retriever r;
    auto ranked = r.rank("deploy servers", entries, now);
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].first, 1u);
    EXPECT_FLOAT_EQ(ranked[0].second, 2.1929717f);  // 0.8122118 × 2 × 1.35
    EXPECT_EQ(ranked[1].first, 0u);
    EXPECT_FLOAT_EQ(ranked[1].second, 1.1198643f);  // 0.9705490 × 1.5 / 1.3

    // Without a clock there is no age; a negative salience counts as 0.
    entries[0].salience = -3.0f;
    ranked = r.rank("deploy servers", entries, std::nullopt);
    EXPECT_FLOAT_EQ(ranked[1].second, 0.9705490f);

    // A tag is compared whole with the stemmed tokens: "projects" is no match.
    std::vector<MemoryEntry> tagged = {entry("notes", {"projects"}, 0.0f, 0), entry("notes", {"Persian"}, 0.0f, 0)};
    auto t = r.rank("notes persian projects", tagged, std::nullopt);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].first, 1u);
    EXPECT_FLOAT_EQ(t[0].second / t[1].second, 1.35f);

    // Same text and salience: the more recently updated ranks higher.
    std::vector<MemoryEntry> twins = {entry("twin text", {}, 1.0f, now - 86400), entry("twin text", {}, 1.0f, now)};
    EXPECT_EQ(r.rank("twin", twins, now)[0].first, 1u);
    EXPECT_TRUE(r.rank("the of", twins, now).empty());
}

TEST(RecallFallback, ProfileFirstThenStrongestWithinBudget)
{
    std::vector<MemoryEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries.push_back(entry("note " + std::to_string(i), {}, 1.0f + static_cast<float>(i % 2), 10 + i));
    entries.push_back(entry("user_profile: likes tea", {}, 0.1f, 1));
    EXPECT_EQ(recall_fallback(entries, 2, 1000, false),
              "\n- [fact] user_profile: likes tea\n- [fact] note 3\n- [fact] note 1");
    EXPECT_EQ(recall_fallback(entries, 0, 1000, true), "\n- [fact] note 3");
    EXPECT_EQ(recall_fallback(entries, 2, 0, false), "");
    // The budget counts characters (16 per line here).
    EXPECT_EQ(recall_fallback(entries, 3, 31, true), "\n- [fact] note 3");
    EXPECT_EQ(recall_fallback(entries, 3, 32, true), "\n- [fact] note 3\n- [fact] note 1");
}
