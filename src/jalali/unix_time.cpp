// JalaliDate and Unix time (seconds since 1970-01-01T00:00:00Z, read as UTC).
#include "jalali/date.hpp"
#include "jalali/today.hpp"

namespace pelunox::jalali {

int64_t JalaliDate::to_unix_timestamp() const
{
    // The result is the midnight UTC that opens the day. Widening comes before the multiplication
    // because seconds outgrow 32 bits after 24855 days.
    return (int64_t{day_number()} - algorithm::kUnixEpochDay) * 86400;
}

Result<JalaliDate> JalaliDate::from_unix_timestamp(int64_t seconds)
{
    const int64_t days = algorithm::floor_div(seconds, 86400);
    return from_day_number(days + algorithm::kUnixEpochDay);
}

JalaliDate JalaliDate::today()
{
    // Uses the UTC day, which can differ from the local date around midnight.
    const int64_t days = algorithm::floor_div(today::now_unix_seconds(), 86400);
    return from_clamped_day_number(days + algorithm::kUnixEpochDay);
}

}  // namespace pelunox::jalali
