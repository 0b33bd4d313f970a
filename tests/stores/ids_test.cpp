/*
 * Checks three functions of the stores by fixed examples: new ids have one shape and do not
 * repeat, times print as ISO text in UTC, and an id check refuses text that could act as a path.
 * Each test stands alone and shares no state.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "stores/ids.hpp"

using namespace pelunox;
using namespace std::chrono;

TEST(Ids, NewIdIsTwelveLowerHexDigitsAndVaries)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = stores::new_id();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, IsoStampsUseFewestFractionDigitsAndExplicitOffset)
{
    sys_seconds base = sys_days{year{2025} / 3 / 1} + 8h + 15min + 30s;
    EXPECT_EQ(stores::format_iso(base), "2025-03-01T08:15:30+00:00");
    EXPECT_EQ(stores::format_iso(base + 250ms), "2025-03-01T08:15:30.250+00:00");
    EXPECT_EQ(stores::format_iso(base + 123456us), "2025-03-01T08:15:30.123456+00:00");
    // Fractions grow in steps of three digits, so 123456700ns needs nine and keeps its two closing
    // zeros.
    EXPECT_EQ(stores::format_iso(base + 123456700ns), "2025-03-01T08:15:30.123456700+00:00");
    // Half a second before 1970 is a negative count; the fraction must still run forward from
    // second 59.
    EXPECT_EQ(stores::format_iso(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms),
              "1969-12-31T23:59:59.500+00:00");
}

TEST(Ids, SafeIdsRefusePathTricks)
{
    struct Case {
        const char* id;
        bool safe;
    };
    const Case cases[] = {
        {"a1b2c3d4e5f6", true},     {"subagent:abc-1", true}, {"My_Session.2", true},
        {"", false},                {"..", false},            {"../secrets", false},
        {"a/b", false},             {"a\\b", false},          {".hidden", false},
        {"a..b", false},            {"with space", false},    {"نام", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stores::is_safe_id(c.id), c.safe) << c.id;
    // The explicit length keeps the NUL inside; a plain char pointer would end the string at "a".
    EXPECT_FALSE(stores::is_safe_id(std::string("a\0b", 3)));
    EXPECT_TRUE(stores::is_safe_id(std::string(128, 'a')));
    EXPECT_FALSE(stores::is_safe_id(std::string(129, 'a')));
}
