#include "core/text/timestamp.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace pelunox::timestamp {

namespace {

using namespace std::chrono;

// The last second of 9999-12-31, the largest moment RFC 3339 can write.
constexpr std::int64_t kLastSecond = 253'402'300'799;

std::optional<int> digits(std::string_view s, size_t at, size_t count)
{
    if (at + count > s.size())
        return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil civil(std::int64_t seconds)
{
    std::int64_t days = seconds / 86'400;
    std::int64_t rest = seconds % 86'400;
    if (rest < 0) {
        rest += 86'400;
        --days;
    }
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    return Civil{static_cast<int>(ymd.year()),          static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()),      static_cast<unsigned>(rest / 3600),
                 static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

}  // namespace

UtcStamp UtcStamp::of(system_clock::time_point t)
{
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        secs -= 1;
    }
    return UtcStamp{secs, static_cast<std::uint32_t>(frac)};
}

system_clock::time_point UtcStamp::time_point() const
{
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (seconds >= limit)
        return system_clock::time_point::max();
    if (seconds <= -limit)
        return system_clock::time_point::min();
    return system_clock::time_point(
        duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

std::optional<UtcStamp> parse_rfc3339(std::string_view s)
{
    auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || s.size() < 20 || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    size_t i = 19;
    std::uint32_t nanos = 0;
    if (s[i] == '.') {
        size_t start = ++i;
        std::uint32_t scale = 100'000'000;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
        }
        if (i == start)
            return std::nullopt;
    }
    std::int64_t offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
        if (!oh || !om || s[i + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        offset = (s[i] == '+' ? 1 : -1) * (*oh * 3600LL + *om * 60LL);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    std::int64_t days = sys_days{ymd}.time_since_epoch().count();
    return UtcStamp{days * 86'400 + *hour * 3600LL + *minute * 60LL + *second - offset, nanos};
}

std::string format_rfc3339(UtcStamp t, Fraction fraction, Offset offset)
{
    if (t.seconds > kLastSecond)
        t = UtcStamp{kLastSecond, 0};
    Civil c = civil(t.seconds);
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
    const std::uint32_t ns = t.nanos % 1'000'000'000;
    switch (fraction) {
    case Fraction::millis: out += fmt::format(".{:03}", ns / 1'000'000); break;
    case Fraction::shortest:
        if (ns % 1'000'000 == 0 && ns != 0)
            out += fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1'000 == 0 && ns != 0)
            out += fmt::format(".{:06}", ns / 1'000);
        else if (ns != 0)
            out += fmt::format(".{:09}", ns);
        break;
    case Fraction::none: break;
    }
    out += offset == Offset::zulu ? "Z" : "+00:00";
    return out;
}

std::string format_rfc3339(system_clock::time_point t, Fraction fraction, Offset offset)
{
    return format_rfc3339(UtcStamp::of(t), fraction, offset);
}

std::string format_http_date(std::int64_t seconds)
{
    static constexpr std::array<const char*, 7> kDays{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Civil c = civil(seconds);
    std::int64_t days = seconds / 86'400 - (seconds % 86'400 < 0 ? 1 : 0);
    std::int64_t weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[static_cast<size_t>(weekday)], c.day,
                       kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
}

}  // namespace pelunox::timestamp
