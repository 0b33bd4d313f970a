// Walking every match of a pattern: empty matches step over whole
// characters, and a position where a limit is hit is passed over without
// losing the matches after it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex.hpp"

using namespace pelunox::regex;

namespace {

struct Walk {
    std::vector<std::string> matches;
    std::vector<size_t> limits;
};

Walk walk(const Regex& re, std::string_view text)
{
    Walk w;
    re.for_each_match(
        text,
        [&](size_t s, size_t e) { w.matches.push_back(std::to_string(s) + ":" + std::string(text.substr(s, e - s))); },
        [&](size_t pos) { w.limits.push_back(pos); });
    return w;
}

}  // namespace

TEST(RegexWalk, MatchesLeftToRight)
{
    auto digits = Regex::compile(R"(\d+)");
    ASSERT_TRUE(digits);
    EXPECT_EQ(walk(*digits, "a12b۳4").matches, (std::vector<std::string>{"1:12", "4:۳4"}));

    // Empty matches: one at every character boundary, never inside "ب".
    auto empty = Regex::compile("x*");
    ASSERT_TRUE(empty);
    EXPECT_EQ(walk(*empty, "بxx").matches, (std::vector<std::string>{"0:", "2:xx", "4:"}));
    EXPECT_TRUE(walk(*empty, "").limits.empty());
}

TEST(RegexWalk, LimitHitPassesOverThePosition)
{
    // Exponential backtracking over the run of "a"s; the "c" after it is
    // still found once the run left to try is short enough.
    auto re = Regex::compile("(?:a|a)+b|c", MatchLimits{.match = 1000, .depth = 1000});
    ASSERT_TRUE(re);
    Walk w = walk(*re, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa c");  // 30 "a"s
    EXPECT_EQ(w.matches, (std::vector<std::string>{"31:c"}));
    ASSERT_FALSE(w.limits.empty());
    EXPECT_EQ(w.limits.front(), 0u);
    for (size_t i = 1; i < w.limits.size(); ++i)
        EXPECT_EQ(w.limits[i], w.limits[i - 1] + 1);

    // The same pattern with the default limits is no different on short text.
    auto plain = Regex::compile("(?:a|a)+b|c");
    ASSERT_TRUE(plain);
    EXPECT_EQ(walk(*plain, "aab c").matches, (std::vector<std::string>{"0:aab", "4:c"}));
}
