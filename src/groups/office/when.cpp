#include "groups/office/when.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/text/timestamp.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::groups::office {

namespace {

// Reads `n` ASCII digits at `pos`.
std::optional<int> digits_at(std::string_view s, size_t pos, size_t n)
{
    if (pos + n > s.size())
        return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

struct Civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool valid_date(const Civil& c)
{
    if (c.month < 1 || c.month > 12 || c.day < 1)
        return false;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (c.day > kDays[c.month - 1])
        return false;
    if (c.month == 2 && c.day == 29) {
        bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
        if (!leap)
            return false;
    }
    return c.hour <= 23 && c.minute <= 59 && c.second <= 60;
}

// "YYYY-MM-DD" at the start; the date fields, or nothing.
std::optional<Civil> read_date(std::string_view s)
{
    auto y = digits_at(s, 0, 4);
    auto m = digits_at(s, 5, 2);
    auto d = digits_at(s, 8, 2);
    if (!y || !m || !d || s.size() < 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    return Civil{*y, *m, *d};
}

// Seconds since 1970 (and a fraction) as an instant; times past what an
// instant holds (about the years 1677 and 2262) stand at its ends, so they
// still sort and compare as far past or far future instead of wrapping.
Instant saturated(std::chrono::seconds since_epoch, std::chrono::nanoseconds frac = {})
{
    using namespace std::chrono;
    constexpr auto top = duration_cast<seconds>(Instant::duration::max()) - seconds(1);
    constexpr auto bottom = duration_cast<seconds>(Instant::duration::min()) + seconds(1);
    if (since_epoch > top)
        return Instant::max();
    if (since_epoch < bottom)
        return Instant::min();
    return Instant(duration_cast<Instant::duration>(since_epoch) + duration_cast<Instant::duration>(frac));
}

bool at_an_end(Instant t) { return t == Instant::max() || t == Instant::min(); }

// The one instant whose local time is `c`; none in a gap or an overlap.
std::optional<Instant> convert_local(const Civil& c);

// Local conversions asked for again and again (a briefing reads every due
// time of the office) are remembered per thread, for as long as the zone
// stays the same: the TZ variable and the time of the last change of
// /etc/localtime are part of the key, so a change of either starts afresh.
std::optional<Instant> local_instant(const Civil& c)
{
    struct Cache {
        std::optional<std::string> zone;
        std::unordered_map<std::int64_t, std::optional<Instant>> seen;
    };
    // Process-wide by nature: it holds only what this process's time zone, part of the key, makes of a time.
    thread_local Cache cache;
    std::string zone = zone_key();
    if (zone != cache.zone) {
        cache.zone = std::move(zone);
        cache.seen.clear();
    }
    const std::int64_t key =
        ((((std::int64_t(c.year) * 13 + c.month) * 32 + c.day) * 25 + c.hour) * 60 + c.minute) * 61 + c.second;
    if (auto it = cache.seen.find(key); it != cache.seen.end())
        return it->second;
    auto found = convert_local(c);
    if (cache.seen.size() >= 65536)
        cache.seen.clear();
    cache.seen.emplace(key, found);
    return found;
}

std::optional<Instant> convert_local(const Civil& c)
{
    std::vector<std::time_t> found;
    for (int dst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        tm.tm_isdst = dst;
        std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1))
            continue;
        std::tm back{};
        localtime_r(&t, &back);
        if (back.tm_year == c.year - 1900 && back.tm_mon == c.month - 1 && back.tm_mday == c.day &&
            back.tm_hour == c.hour && back.tm_min == c.minute && back.tm_sec == c.second) {
            bool seen = false;
            for (auto f : found)
                seen = seen || f == t;
            if (!seen)
                found.push_back(t);
        }
    }
    if (found.size() != 1)
        return std::nullopt;
    return saturated(std::chrono::seconds(found.front()));
}

std::tm local_tm(Instant t)
{
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    // to_time_t truncates toward zero; step back for instants before 1970
    // that carry a fraction.
    if (std::chrono::system_clock::from_time_t(secs) > t)
        --secs;
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

}  // namespace

std::string zone_key()
{
    const char* tz_env = std::getenv("TZ");
    std::string key = tz_env ? std::string("=") + tz_env : std::string();
    struct stat st {};
    if (::stat("/etc/localtime", &st) == 0)
        key += fmt::format("@{}.{}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return key;
}

std::optional<Instant> parse_rfc3339(std::string_view s)
{
    auto t = timestamp::parse_rfc3339(s);
    if (!t)
        return std::nullopt;
    return t->time_point();
}

std::optional<Instant> parse_when(std::string_view text)
{
    std::string_view s = unicode_trim(text);
    if (s.empty())
        return std::nullopt;
    if (auto t = parse_rfc3339(s))
        return t;
    auto date = read_date(s);
    if (!date)
        return std::nullopt;
    Civil c = *date;
    if (s.size() == 10) {
        if (!valid_date(c))
            return std::nullopt;
        return local_instant(c);
    }
    if (s[10] != 'T')
        return std::nullopt;
    auto hh = digits_at(s, 11, 2);
    auto mm = digits_at(s, 14, 2);
    if (!hh || !mm || s.size() < 16 || s[13] != ':')
        return std::nullopt;
    c.hour = *hh;
    c.minute = *mm;
    if (s.size() == 19) {
        auto ss = digits_at(s, 17, 2);
        if (!ss || s[16] != ':')
            return std::nullopt;
        c.second = *ss;
    } else if (s.size() != 16) {
        return std::nullopt;
    }
    if (!valid_date(c) || c.second > 59)
        return std::nullopt;
    return local_instant(c);
}

std::string local_date_of(std::string_view text)
{
    if (auto t = parse_when(text); t && !at_an_end(*t))
        return local_date(*t);
    return utf8_first_chars(text, 10);
}

std::string local_date(Instant t)
{
    std::tm tm = local_tm(t);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string local_clock(Instant t)
{
    std::tm tm = local_tm(t);
    return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

std::string local_month(Instant t)
{
    std::tm tm = local_tm(t);
    return fmt::format("{:04}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1);
}

std::string local_minute_stamp(Instant t) { return local_date(t) + " " + local_clock(t); }

}  // namespace pelunox::groups::office
