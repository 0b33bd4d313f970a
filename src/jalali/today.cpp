#include "jalali/today.hpp"

#include <time.h>

#include "jalali/naive.hpp"

namespace pelunox::jalali::today {

int64_t now_unix_seconds()
{
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec);
}

NaiveDateTime local_now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t secs = ts.tv_sec;
    if (localtime_r(&secs, &local) == nullptr)
        gmtime_r(&secs, &local);
    using namespace std::chrono;
    // tm_sec can read 60 during a leap second; it is carried as the
    // fraction of second 59, as the zone-less type marks leap seconds.
    uint32_t sec = static_cast<uint32_t>(local.tm_sec);
    uint32_t nanos = static_cast<uint32_t>(ts.tv_nsec);
    if (sec >= 60) {
        sec = 59;
        nanos += 1'000'000'000;
    }
    return NaiveDateTime{
        year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                       day{static_cast<unsigned>(local.tm_mday)}},
        static_cast<uint32_t>(local.tm_hour) * 3600 + static_cast<uint32_t>(local.tm_min) * 60 +
            sec,
        nanos};
}

}  // namespace pelunox::jalali::today
