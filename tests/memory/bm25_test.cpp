// Tokens, stems and BM25 scores.

#include <gtest/gtest.h>

#include "memory/bm25.hpp"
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
