/*
 * Checks the readable lines made from a Jalali date: a Persian reading, an English one, and the
 * combined strings that join them to the numeric form. Dates come from D(), and local date-times
 * from at(). The strings are compared whole, so punctuation, Persian digits and zero-width
 * non-joiners in weekday names all count.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "jalali/persian.hpp"
#include "jalali/today.hpp"

using namespace pelunox;
using jalali::NaiveDateTime;
using jalali_test::D;

namespace {
// Fields are passed on without any check here, so a test can ask for a nanosecond count of a full
// second.
NaiveDateTime at(int y, unsigned m, unsigned d, uint32_t h, uint32_t mi, uint32_t s,
                 uint32_t ns = 0)
{
    using namespace std::chrono;
    return NaiveDateTime::from_fields(year_month_day{year{y}, month{m}, day{d}}, h, mi, s, ns);
}
}  // namespace

TEST(PersianDateLines, ReadingsInPersianAndEnglish)
{
    // The cases cover the four seasons, which follow from the month: 1 is spring, 4 summer, 9
    // autumn, 10 and 12 winter. The day has no leading zero in either language.
    const struct {
        jalali::JalaliDate date;
        const char* persian;
        const char* english;
    } cases[] = {
        {D(1403, 1, 5), "یک\u200cشنبه، ۵ فروردین ۱۴۰۳ (بهار)", "Sunday, 5 Farvardin 1403 (Spring)"},
        {D(1403, 12, 30), "پنج\u200cشنبه، ۳۰ اسفند ۱۴۰۳ (زمستان)",
         "Thursday, 30 Esfand 1403 (Winter)"},
        {D(1403, 9, 25), "یک\u200cشنبه، ۲۵ آذر ۱۴۰۳ (پاییز)", "Sunday, 25 Azar 1403 (Autumn)"},
        {D(1404, 4, 1), "یک\u200cشنبه، ۱ تیر ۱۴۰۴ (تابستان)", "Sunday, 1 Tir 1404 (Summer)"},
        {D(1402, 10, 16), "شنبه، ۱۶ دی ۱۴۰۲ (زمستان)", "Saturday, 16 Dey 1402 (Winter)"},
    };
    for (const auto& c : cases) {
        const jalali::DateReadings r = jalali::date_readings(c.date);
        EXPECT_EQ(r.persian, c.persian);
        EXPECT_EQ(r.english, c.english);
    }
    EXPECT_EQ(jalali::jalali_date_string(D(1403, 1, 5)),
              "1403/01/05 \u2014 یک\u200cشنبه، ۵ فروردین ۱۴۰۳ (بهار) [Sunday, 5 Farvardin 1403 "
              "(Spring)]");
}

TEST(PersianDateLines, TheJalaliLineOfALocalDateTime)
{
    EXPECT_EQ(jalali::jalali_from_datetime(at(2024, 12, 15, 9, 5, 7)),
              "Jalali (Persian): 1403/09/25 09:05:07 \u2014 یک\u200cشنبه، ۲۵ آذر ۱۴۰۳ (پاییز) "
              "[Sunday, 25 Azar 1403 (Autumn)]");
    // 1403 has 366 days, so the new year falls on 21 March 2025. The 999 nanoseconds do not appear
    // in the text.
    EXPECT_EQ(jalali::jalali_from_datetime(at(2025, 3, 21, 0, 0, 0, 999)),
              "Jalali (Persian): 1404/01/01 00:00:00 \u2014 جمعه، ۱ فروردین ۱۴۰۴ (بهار) "
              "[Friday, 1 Farvardin 1404 (Spring)]");
    // A time that cannot be converted still yields a line, with the reason in brackets in place of
    // the date.
    EXPECT_EQ(jalali::jalali_from_datetime(at(2024, 12, 31, 23, 59, 59, 1'000'000'000)),
              "Jalali (Persian): unavailable (invalid time 23:59:59)");
    // The current date has no fixed answer, so just the label and the century are checked, which
    // holds for the years 1400 to 1499.
    const std::string now = jalali::jalali_from_datetime(jalali::today::local_now());
    EXPECT_TRUE(now.starts_with("Jalali (Persian): 14")) << now;
}
