// Checks the Jalali arithmetic against ICU's Persian calendar, an
// independent implementation, for every day of the years 1300 to 1500.
#include <gtest/gtest.h>

#include <memory>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "jalali/date.hpp"

using namespace pelunox::jalali;

namespace {
// Julian day number of our day 1 (0001-01-01) is 1721426.
constexpr int64_t kJulianDayOfDayZero = 1721425;

// Returns null on failure, which the test checks before using either calendar. The caller owns the
// result.
std::unique_ptr<icu::Calendar> make_calendar(const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    // createInstance takes ownership of the zone it is given, while getGMT returns one that ICU
    // owns, hence the clone. GMT has no clock changes, so both calendars turn to a new day at the
    // same instant.
    std::unique_ptr<icu::Calendar> cal(
        icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), icu::Locale(locale), status));
    if (U_FAILURE(status))
        return nullptr;
    if (auto* greg = dynamic_cast<icu::GregorianCalendar*>(cal.get())) {
        // Proleptic Gregorian throughout, as our arithmetic is.
        greg->setGregorianChange(-1e300, status);
    }
    return cal;
}

// The calendar is taken by non-const reference because get() may recompute its fields. A failure
// is recorded but does not stop the test here.
int field(icu::Calendar& cal, UCalendarDateFields f)
{
    UErrorCode status = U_ZERO_ERROR;
    const int v = cal.get(f, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return v;
}
}  // namespace

TEST(IcuReference, EveryDayOf1300To1500AgreesBothWays)
{
    auto persian = make_calendar("fa_IR@calendar=persian");
    auto gregorian = make_calendar("en_US@calendar=gregorian");
    ASSERT_TRUE(persian && gregorian);
    // If the locale keyword had selected another calendar, the comparison below would mean
    // nothing.
    ASSERT_STREQ(persian->getType(), "persian");

    UErrorCode status = U_ZERO_ERROR;
    // A new calendar starts at the current time. Clearing it first makes the date set next begin
    // at midnight.
    persian->clear();
    persian->set(1300, 0, 1);  // 1 Farvardin 1300 (ICU months start at 0)
    int days = 0;
    int leap_years = 0;
    int failures = 0;
    while (true) {
        const int jy = field(*persian, UCAL_EXTENDED_YEAR);
        // The walk ends on the first day of 1501, so 1500 is covered completely.
        if (jy > 1500)
            break;
        const auto jm = static_cast<uint32_t>(field(*persian, UCAL_MONTH) + 1);
        const auto jd = static_cast<uint32_t>(field(*persian, UCAL_DATE));
        // The instant is what links the two calendars: the Gregorian one is set to the same moment
        // and asked for its own fields.
        const UDate instant = persian->getTime(status);
        gregorian->setTime(instant, status);
        const int gy = field(*gregorian, UCAL_EXTENDED_YEAR);
        const auto gm = static_cast<uint32_t>(field(*gregorian, UCAL_MONTH) + 1);
        const auto gd = static_cast<uint32_t>(field(*gregorian, UCAL_DATE));
        const int64_t julian_day = field(*persian, UCAL_JULIAN_DAY);
        ASSERT_TRUE(U_SUCCESS(status));

        // Jalali -> Gregorian.
        auto date = JalaliDate::make(jy, jm, jd);
        // An invalid date short-circuits to false, so a day that ICU has and make() refuses counts
        // as a failure.
        const bool ok_j2g = date && date->to_gregorian() == algorithm::Ymd{gy, gm, gd} &&
                            date->day_number() + kJulianDayOfDayZero == julian_day;
        // Gregorian -> Jalali.
        auto back = JalaliDate::from_gregorian(gy, gm, gd);
        const bool ok_g2j = back && back->year() == jy && back->month() == jm &&
                            back->day() == jd;
        // The counter rises only on a mismatch, because && stops before it otherwise. Ten failures
        // are printed in detail, and the rest still show in the final count.
        if ((!ok_j2g || !ok_g2j) && ++failures <= 10)
            ADD_FAILURE() << "ICU " << jy << "/" << jm << "/" << jd << " = " << gy << "-" << gm
                          << "-" << gd;
        // 30 Esfand exists only in leap years, so this adds one for each of them.
        if (jm == 12 && jd == 30)
            ++leap_years;
        // The month lengths agree too: ICU's last day of this month.
        if (jd == 1 && static_cast<uint32_t>(persian->getActualMaximum(UCAL_DATE, status)) !=
                           algorithm::month_length(jy, jm) &&
            ++failures <= 10)
            ADD_FAILURE() << "month length of " << jy << "/" << jm;

        persian->add(UCAL_DATE, 1, status);
        // This must end the test: if add() failed, the date would not advance and the loop would
        // never finish.
        ASSERT_TRUE(U_SUCCESS(status));
        ++days;
    }
    EXPECT_EQ(failures, 0);
    int expected_leaps = 0;
    for (int y = 1300; y <= 1500; ++y)
        expected_leaps += algorithm::is_leap_year(y);
    EXPECT_EQ(leap_years, expected_leaps);
    // 1300 to 1500 inclusive is 201 years, so the walk must take 73365 days plus one for each leap
    // year. A skipped or repeated day would show here.
    EXPECT_EQ(days, 201 * 365 + expected_leaps);
}
