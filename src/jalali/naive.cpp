// Conversions between the Jalali values and the standard calendar types.
#include "jalali/naive.hpp"

#include "jalali/datetime.hpp"

namespace pelunox::jalali {

using namespace std::chrono;

NaiveDateTime NaiveDateTime::from_local_time(local_time<nanoseconds> t)
{
    // floor rounds towards the past, which keeps in_day between 0 and just under 24 hours even
    // before 1970. One nanosecond before the epoch gives 1969-12-31 with 86399 seconds and
    // 999,999,999 nanoseconds; rounding towards zero would give a negative remainder.
    const local_days day = floor<days>(t);
    const nanoseconds in_day = t - day;
    const auto secs = duration_cast<seconds>(in_day);
    return NaiveDateTime{year_month_day{day}, static_cast<uint32_t>(secs.count()),
                         static_cast<uint32_t>((in_day - secs).count())};
}

NaiveDateTime NaiveDateTime::from_fields(year_month_day date, uint32_t hour, uint32_t minute,
                                         uint32_t second, uint32_t nanosecond)
{
    // Fields are combined without a range check: 09:05:07 becomes 32400 + 300 + 7 = 32707.
    return NaiveDateTime{date, hour * 3600 + minute * 60 + second, nanosecond};
}

Result<JalaliDate> JalaliDate::from_naive_date(year_month_day date)
{
    return from_gregorian(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                          static_cast<unsigned>(date.day()));
}

Result<year_month_day> JalaliDate::to_naive_date() const
{
    const algorithm::Ymd g = to_gregorian();
    const year_month_day ymd{std::chrono::year{g.year}, std::chrono::month{g.month},
                             std::chrono::day{g.day}};
    // The range is tested on the plain integer because std::chrono::year holds only -32767 to
    // 32767. A year outside that leaves an unspecified value in ymd, so ok() alone could accept a
    // wrong date.
    if (g.year < static_cast<int>(std::chrono::year::min()) ||
        g.year > static_cast<int>(std::chrono::year::max()) ||
        !ymd.ok())
        return fail(InvalidGregorianDate{g.year, g.month, g.day});
    return ymd;
}

namespace datetime {

Result<JalaliDateTime> JalaliDateTime::from_naive_datetime(const NaiveDateTime& dt)
{
    const int gy = static_cast<int>(dt.date.year());
    const unsigned gm = static_cast<unsigned>(dt.date.month());
    const unsigned gd = static_cast<unsigned>(dt.date.day());
    auto date = JalaliDate::from_gregorian(gy, gm, gd);
    if (!date)
        return fail(date.error());
    const uint32_t secs = dt.seconds_of_day;
    // A leap second, carried as a fraction of 1,000,000,000 or more, is refused here, and the
    // error then shows second 59. Past this test the divisions stay in range: 86399 splits into
    // 23, 59 and 59.
    if (secs >= 86400 || dt.nanosecond >= 1'000'000'000)
        return fail(InvalidTime{secs / 3600, (secs / 60) % 60, secs % 60});
    return JalaliDateTime(*date, secs / 3600, (secs / 60) % 60, secs % 60, dt.nanosecond);
}

Result<NaiveDateTime> JalaliDateTime::to_naive_datetime() const
{
    auto date = date_.to_naive_date();
    if (!date)
        return fail(date.error());
    return NaiveDateTime::from_fields(*date, hour_, minute_, second_, nanosecond_);
}

}  // namespace datetime

}  // namespace pelunox::jalali
