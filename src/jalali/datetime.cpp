/*
 * Combines a JalaliDate with a time of day and converts the pair to and from Unix seconds. Clock
 * shifts go through those seconds and are clamped to the supported range; calendar shifts move the
 * date and carry the time over unchanged. Nanoseconds take no part in the arithmetic.
 */
#include "jalali/datetime.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "jalali/today.hpp"

namespace pelunox::jalali::datetime {

namespace {
// 00:00:00 of the first supported day and, below, 23:59:59 of the last. from_unix_timestamp
// succeeds for every value between them, so a clamped value can be dereferenced without a check.
constexpr int64_t kMinSecond = (algorithm::kMinDayNumber - algorithm::kUnixEpochDay) * 86400;
constexpr int64_t kMaxSecond =
    (algorithm::kMaxDayNumber - algorithm::kUnixEpochDay) * 86400 + 86399;
}  // namespace

Result<JalaliDateTime> JalaliDateTime::make(int32_t year, uint32_t month, uint32_t day,
                                            uint32_t hour, uint32_t minute, uint32_t second)
{
    return with_nanos(year, month, day, hour, minute, second, 0);
}

Result<JalaliDateTime> JalaliDateTime::with_nanos(int32_t year, uint32_t month, uint32_t day,
                                                  uint32_t hour, uint32_t minute, uint32_t second,
                                                  uint32_t nanosecond)
{
    auto date = JalaliDate::make(year, month, day);
    if (!date)
        return fail(date.error());
    if (hour >= 24 || minute >= 60 || second >= 60 || nanosecond >= 1'000'000'000)
        return fail(InvalidTime{hour, minute, second});
    return JalaliDateTime(*date, hour, minute, second, nanosecond);
}

Result<JalaliDateTime> JalaliDateTime::from_unix_timestamp(int64_t seconds)
{
    // Floor division keeps the second of the day non-negative before 1970: -1 gives day -1 and
    // second 86399, that is 1348/10/10 23:59:59.
    const int64_t days = algorithm::floor_div(seconds, 86400);
    const auto s = static_cast<uint32_t>(algorithm::floor_mod(seconds, 86400));
    auto date = JalaliDate::from_day_number(days + algorithm::kUnixEpochDay);
    if (!date)
        return fail(date.error());
    return JalaliDateTime(*date, s / 3600, (s / 60) % 60, s % 60, 0);
}

JalaliDateTime JalaliDateTime::now()
{
    const int64_t secs = std::clamp(today::now_unix_seconds(), kMinSecond, kMaxSecond);
    return *from_unix_timestamp(secs);
}

int64_t JalaliDateTime::to_unix_timestamp() const
{
    return date_.to_unix_timestamp() + int64_t{hour_} * 3600 + int64_t{minute_} * 60 + second_;
}

JalaliDateTime JalaliDateTime::add_seconds(int64_t n) const
{
    int64_t t = 0;
    // The sum can only overflow in the direction of n, so the sign of n picks the bound.
    if (__builtin_add_overflow(to_unix_timestamp(), n, &t))
        t = n < 0 ? kMinSecond : kMaxSecond;
    t = std::clamp(t, kMinSecond, kMaxSecond);
    JalaliDateTime moved = *from_unix_timestamp(t);
    // from_unix_timestamp sets the nanosecond to 0, so this value's own is put back.
    moved.nanosecond_ = nanosecond_;
    return moved;
}

JalaliDateTime JalaliDateTime::add_days(int32_t n) const { return with_date(date_.add_days(n)); }
JalaliDateTime JalaliDateTime::add_months(int32_t n) const
{
    return with_date(date_.add_months(n));
}
JalaliDateTime JalaliDateTime::add_years(int32_t n) const
{
    return with_date(date_.add_years(n));
}

int64_t JalaliDateTime::seconds_until(const JalaliDateTime& other) const
{
    return other.to_unix_timestamp() - to_unix_timestamp();
}

int32_t JalaliDateTime::days_until(const JalaliDateTime& other) const
{
    // Counts date changes, not full days: 23:59 to 00:01 the next day is 1 here but 120 in
    // seconds_until.
    return date_.days_until(other.date_);
}

std::string JalaliDateTime::to_string() const
{
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", date_.year(), date_.month(),
                       date_.day(), hour_, minute_, second_);
}

std::ostream& operator<<(std::ostream& os, const JalaliDateTime& dt)
{
    return os << dt.to_string();
}

}  // namespace pelunox::jalali::datetime
