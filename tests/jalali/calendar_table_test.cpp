// The interface converts dates to the Jalali calendar on its own (in the
// page, without a round trip to the manager). Both read the table beside
// this file: here every row is held to this library, there to the page's
// arithmetic, so the two cannot drift apart unseen.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "jalali/date.hpp"
#include "jalali/digits.hpp"

using namespace pelunox::jalali;

namespace {

nlohmann::json table()
{
    std::ifstream in(JALALI_TABLE);
    return nlohmann::json::parse(in);
}

std::string iso(const algorithm::Ymd& g)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", g.year, g.month, g.day);
    return text;
}

}  // namespace

TEST(CalendarTable, EveryMonthStartOfTwoCenturiesIsTheLibrarys)
{
    const auto rows = table().at("month_starts");
    ASSERT_EQ(rows.size(), 200u * 12u);
    int32_t year = 1300;
    uint32_t month = 1;
    for (const auto& row : rows) {
        // Consecutive months, none left out: a gap would hide a fault.
        ASSERT_EQ(row.at(0).get<int32_t>(), year);
        ASSERT_EQ(row.at(1).get<uint32_t>(), month);
        auto first = JalaliDate::make(year, month, 1);
        ASSERT_TRUE(first);
        EXPECT_EQ(iso(first->to_gregorian()), row.at(2).get<std::string>()) << year << "/" << month;
        if (++month == 13) {
            month = 1;
            ++year;
        }
    }
}

TEST(CalendarTable, PersianDateTextsAreTheLibrarys)
{
    const auto texts = table().at("texts");
    for (const auto& row : texts) {
        const auto g = row.at(0).get<std::string>();
        auto d = JalaliDate::from_gregorian(std::stoi(g.substr(0, 4)), std::stoul(g.substr(5, 2)),
                                            std::stoul(g.substr(8, 2)));
        ASSERT_TRUE(d) << g;
        EXPECT_EQ(digits::to_persian(d->format("%-d %B %Y")), row.at(1).get<std::string>()) << g;
    }
}
