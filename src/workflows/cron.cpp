#include "workflows/cron.hpp"

#include <time.h>

#include <algorithm>
#include <limits>

#include "core/text/unicode.hpp"
#include "stores/ids.hpp"

namespace pelunox::workflows::scheduler {

namespace {

using Clock = std::chrono::system_clock;

constexpr std::int64_t kSearchMinutes = 527040;  // 366 days

// One or more ASCII digits after an optional "+", fitting 32 bits.
std::optional<std::uint32_t> cr_number(std::string_view s)
{
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
        if (v > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

bool cr_has(const CronField& f, int v) { return std::binary_search(f.values.begin(), f.values.end(), std::uint32_t(v)); }

struct LocalMinute {
    int month, day, weekday, hour, minute;
    long offset;  // seconds east of UTC
};

LocalMinute cr_local(Clock::time_point t)
{
    time_t secs = Clock::to_time_t(t);
    // to_time_t may round; floor keeps a fraction inside its own second.
    if (Clock::from_time_t(secs) > t)
        --secs;
    struct tm tm {};
    localtime_r(&secs, &tm);
    return {tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_gmtoff};
}

}  // namespace

CronField parse_field(std::string_view text, std::uint32_t min, std::uint32_t max)
{
    CronField out;
    std::string_view rest = text;
    while (true) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        std::uint64_t step = 1;
        std::string_view range = item;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            range = item.substr(0, slash);
            if (auto s = cr_number(item.substr(slash + 1)); s && *s > 1)
                step = *s;
        }
        std::uint32_t start, end;
        if (range == "*") {
            start = min, end = max;
        } else if (auto dash = range.find('-'); dash != std::string_view::npos) {
            start = cr_number(range.substr(0, dash)).value_or(min);
            end = std::min(cr_number(range.substr(dash + 1)).value_or(max), max);
            end = std::max(end, start);
            start = std::min(start, max);
        } else {
            start = end = std::min(cr_number(range).value_or(min), max);
        }
        for (std::uint64_t v = start; v <= end; v += step)
            out.values.push_back(static_cast<std::uint32_t>(v));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    std::sort(out.values.begin(), out.values.end());
    out.values.erase(std::unique(out.values.begin(), out.values.end()), out.values.end());
    bool every = out.values.size() == std::size_t(max - min + 1) && out.values.front() == min && out.values.back() == max;
    out.whole_range = text == "*" || every;
    return out;
}

std::optional<Cron> parse_cron(std::string_view expr)
{
    std::vector<std::string_view> fields;
    std::string_view rest = unicode_trim(expr);
    while (!rest.empty()) {
        std::string_view tail = unicode_trim_start(rest);
        // The field runs up to the first white space (or the end).
        std::size_t len = 0;
        while (len < tail.size() && unicode_trim_start(tail.substr(len)).size() == tail.size() - len)
            ++len;
        fields.push_back(tail.substr(0, len));
        rest = unicode_trim_start(tail.substr(len));
    }
    if (fields.size() != 5)
        return std::nullopt;
    Cron c;
    c.minute = parse_field(fields[0], 0, 59);
    c.hour = parse_field(fields[1], 0, 23);
    c.day_of_month = parse_field(fields[2], 1, 31);
    c.month = parse_field(fields[3], 1, 12);
    // Day of week: 0-7, where 7 is Sunday as in every cron.
    CronField dow = parse_field(fields[4], 0, 7);
    for (auto& v : dow.values)
        if (v == 7)
            v = 0;
    std::sort(dow.values.begin(), dow.values.end());
    dow.values.erase(std::unique(dow.values.begin(), dow.values.end()), dow.values.end());
    dow.whole_range = fields[4] == "*" || (dow.values.size() == 7 && dow.values.front() == 0 && dow.values.back() == 6);
    c.day_of_week = std::move(dow);
    return c;
}

namespace {

bool cr_day_matches(const Cron& c, int month, int day, int weekday)
{
    if (!cr_has(c.month, month))
        return false;
    bool dom = cr_has(c.day_of_month, day);
    bool dow = cr_has(c.day_of_week, weekday);
    if (!c.day_of_month.whole_range && !c.day_of_week.whole_range)
        return dom || dow;
    return (dom || c.day_of_month.whole_range) && (dow || c.day_of_week.whole_range);
}

}  // namespace

bool cron_matches(const Cron& c, int month, int day, int weekday, int hour, int minute)
{
    return cr_day_matches(c, month, day, weekday) && cr_has(c.hour, hour) && cr_has(c.minute, minute);
}

std::optional<Clock::time_point> next_fire(std::string_view expr, Clock::time_point after)
{
    auto cron = parse_cron(expr);
    if (!cron)
        return std::nullopt;
    // Candidates are after + 1..527040 minutes. Whole local days, hours and
    // minute runs that cannot match are skipped at once, but only when the
    // UTC offset is the same at both ends of the skip, so around a
    // daylight-saving change the search falls back to single minutes and
    // gives exactly the answers of a plain minute-by-minute search.
    // A job fires at the start of its minute: the search runs over whole
    // minutes after the one that holds `after`.
    const Clock::time_point minute = std::chrono::floor<std::chrono::minutes>(after);
    std::int64_t index = 1;
    while (index <= kSearchMinutes) {
        Clock::time_point t = minute + std::chrono::minutes(index);
        LocalMinute lt = cr_local(t);
        std::int64_t skip;
        if (!cr_day_matches(*cron, lt.month, lt.day, lt.weekday)) {
            skip = 1440 - (lt.hour * 60 + lt.minute);
        } else if (!cr_has(cron->hour, lt.hour)) {
            skip = 60 - lt.minute;
        } else if (!cr_has(cron->minute, lt.minute)) {
            auto next = std::upper_bound(cron->minute.values.begin(), cron->minute.values.end(),
                                         std::uint32_t(lt.minute));
            skip = (next != cron->minute.values.end() && *next < 60) ? int(*next) - lt.minute : 60 - lt.minute;
        } else {
            return t;
        }
        if (skip > 1 && cr_local(t + std::chrono::minutes(skip)).offset != lt.offset)
            skip = 1;
        index += skip;
    }
    return std::nullopt;
}

std::optional<std::string> next_fire_iso(std::string_view expr, Clock::time_point after)
{
    auto t = next_fire(expr, after);
    if (!t)
        return std::nullopt;
    return stores::format_iso(*t);
}

}  // namespace pelunox::workflows::scheduler
