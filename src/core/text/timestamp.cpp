/*
 * Converts between date text and seconds since 1970 in UTC; the RFC 3339 side carries nanoseconds
 * beside them. Both writers get their calendar fields from civil(), which rounds down, so moments
 * before 1970 come out right. The readers work the other way: they check the shape and ranges of
 * the fields, let year_month_day refuse dates that do not exist, turn the date into days and
 * subtract the zone's offset. Clock time points enter and leave through UtcStamp.
 */
#include "core/text/timestamp.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace pelunox::timestamp {

namespace {

using namespace std::chrono;

// The last second of 9999-12-31, the largest moment RFC 3339 can write.
constexpr std::int64_t kLastSecond = 253'402'300'799;

// Exactly `count` digits at a fixed place; a sign, a space or the end of the text gives nothing.
// Callers can therefore ask for a field before they have checked the text's length.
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

// The UTC calendar fields of one second. The month counts from 1, so a lookup in a table of names
// subtracts one.
struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil civil(std::int64_t seconds)
{
    std::int64_t days = seconds / 86'400;
    std::int64_t rest = seconds % 86'400;
    // Integer division rounds towards zero, but a day must start at its midnight. Second -1 gives
    // day 0 and rest -1, corrected here to day -1 and rest 86399: 1969-12-31 23:59:59.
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
    // The nanoseconds count forward from the second, before 1970 too: half a second before it is
    // -1 second and 500,000,000 nanoseconds, not 0 and a negative fraction that the unsigned field
    // could not hold.
    if (frac < 0) {
        frac += 1'000'000'000;
        secs -= 1;
    }
    return UtcStamp{secs, static_cast<std::uint32_t>(frac)};
}

system_clock::time_point UtcStamp::time_point() const
{
    // The sum below is formed in 64-bit nanoseconds, which reach about 9,223,372,036 seconds
    // either way. The one second taken off leaves room for the nanos, so the ends are returned
    // before the sum could overflow.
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
    // The second's digits end at byte 19, so a text of 19 bytes has all its fields but no offset.
    // Asking for 20 also makes s[19] readable below. The length is tested before the separators
    // are indexed.
    if (!year || !month || !day || !hour || !minute || !second || s.size() < 20 || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
    // ok() knows the month lengths and leap years. Second 60 is accepted in any minute and carries
    // over in the final sum: 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    size_t i = 19;
    std::uint32_t nanos = 0;
    if (s[i] == '.') {
        size_t start = ++i;
        // The first digit is worth a tenth of a second, so ".5" gives 500,000,000. After nine
        // digits the scale has reached 0 and further digits add nothing.
        std::uint32_t scale = 100'000'000;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
        }
        // A dot needs at least one digit after it.
        if (i == start)
            return std::nullopt;
    }
    std::int64_t offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
        // Once both digit pairs are found, the text is known to reach i + 6, so reading the colon
        // at i + 3 stays inside it.
        if (!oh || !om || s[i + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        // Local time is ahead of UTC when the sign is "+", so the offset is subtracted at the end:
        // 12:00 at +02:00 gives 7200 and reads as 10:00 UTC.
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
    // The clamp comes before civil(), and drops the nanos as well.
    if (t.seconds > kLastSecond)
        t = UtcStamp{kLastSecond, 0};
    Civil c = civil(t.seconds);
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
    // Keeps the fraction within the nine digits written below.
    const std::uint32_t ns = t.nanos % 1'000'000'000;
    switch (fraction) {
    case Fraction::millis: out += fmt::format(".{:03}", ns / 1'000'000); break;
    // Takes the shortest group of three that loses nothing: 120,000,000 is ".120", 500,000 is
    // ".000500" and 1,500 needs all nine, ".000001500". By contrast, `millis` cuts off what lies
    // below a millisecond and does not round.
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
    // Starts at Thursday so that day 0 is index 0.
    static constexpr std::array<const char*, 7> kDays{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Civil c = civil(seconds);
    // Rounds down as civil() does, so that weekday and date agree. Second -1 is day -1, which the
    // next line turns into index 6, Wednesday.
    std::int64_t days = seconds / 86'400 - (seconds % 86'400 < 0 ? 1 : 0);
    std::int64_t weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[static_cast<size_t>(weekday)], c.day,
                       kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
}

// The lambdas share the cursor `i`, and each piece moves it past what it took, so the steps must
// run in the order of the fields. Ranges are checked only after the whole text has been read.
std::optional<std::int64_t> parse_http_date(std::string_view s)
{
    // [ddd ","] d[d] Mon yyyy hh:mm[:ss] zone
    size_t i = 0;
    auto skip_ws = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    };
    auto read_word = [&] {
        size_t start = i;
        while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z')))
            ++i;
        return s.substr(start, i - start);
    };
    // Stops at max_digits and leaves further digits to the next step, which then refuses them or
    // reads them as its own field.
    auto read_number = [&](size_t min_digits, size_t max_digits) -> std::optional<int> {
        size_t start = i;
        int v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < max_digits)
            v = v * 10 + (s[i++] - '0');
        if (i - start < min_digits)
            return std::nullopt;
        return v;
    };
    static constexpr std::array<std::string_view, 7> kDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};

    skip_ws();
    if (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) {
        std::string day = ascii_lower(read_word());
        // The first three letters decide, so "Tue" and "Tuesday" both pass. The weekday is not
        // compared with the date.
        if (day.size() < 3 || std::find(kDays.begin(), kDays.end(), day.substr(0, 3)) == kDays.end())
            return std::nullopt;
        skip_ws();
        if (i >= s.size() || s[i] != ',')
            return std::nullopt;
        ++i;
        skip_ws();
    }
    auto day = read_number(1, 2);
    if (!day)
        return std::nullopt;
    skip_ws();
    std::string mon = ascii_lower(read_word());
    auto mit = std::find(kMonths.begin(), kMonths.end(), mon);
    if (mit == kMonths.end())
        return std::nullopt;
    unsigned month = static_cast<unsigned>(mit - kMonths.begin()) + 1;
    skip_ws();
    size_t year_start = i;
    auto year = read_number(2, 4);
    if (!year)
        return std::nullopt;
    size_t year_digits = i - year_start;
    // The number of digits decides, not the value: "49" is 2049, "50" is 1950 and "126" is 2026,
    // while "0049" stays year 49.
    if (year_digits == 2)
        *year += *year < 50 ? 2000 : 1900;
    else if (year_digits == 3)
        *year += 1900;
    skip_ws();
    auto hour = read_number(2, 2);
    if (!hour || i >= s.size() || s[i] != ':')
        return std::nullopt;
    ++i;
    auto minute = read_number(2, 2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        auto sec = read_number(2, 2);
        if (!sec)
            return std::nullopt;
        second = *sec;
    }
    skip_ws();
    int offset_minutes = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int sign = s[i] == '-' ? -1 : 1;
        ++i;
        auto hhmm = read_number(4, 4);
        if (!hhmm)
            return std::nullopt;
        // The four digits were read as one number: "+0230" is 230, split into 2 hours and 30
        // minutes, thus 150.
        offset_minutes = sign * ((*hhmm / 100) * 60 + *hhmm % 100);
    } else {
        std::string zone = ascii_lower(read_word());
        static const std::array<std::pair<std::string_view, int>, 11> kZones{{
            {"gmt", 0},
            {"ut", 0},
            {"utc", 0},
            {"z", 0},
            {"edt", -4 * 60},
            {"est", -5 * 60},
            {"cdt", -5 * 60},
            {"cst", -6 * 60},
            {"mdt", -6 * 60},
            {"mst", -7 * 60},
            {"pdt", -7 * 60},
        }};
        bool found = false;
        for (const auto& [name, off] : kZones)
            if (zone == name) {
                offset_minutes = off;
                found = true;
            }
        if (zone == "pst") {
            offset_minutes = -8 * 60;
            found = true;
        }
        if (!found && zone.size() == 1)  // military zones read as -0000
            found = true;
        // A text without a zone ends here too, since its empty word matches no name.
        if (!found)
            return std::nullopt;
    }
    skip_ws();
    if (i != s.size())
        return std::nullopt;
    // The day is checked before its cast to unsigned; date.ok() then refuses a day the month does
    // not have.
    if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || second > 60)
        return std::nullopt;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{month},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok())
        return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    // Zones west of Greenwich are negative, so subtracting moves the time forward: 10:00 EST is
    // -300 minutes and gives 15:00 UTC.
    return days * 86'400 + *hour * 3600 + *minute * 60 + second - offset_minutes * 60;
}

}  // namespace pelunox::timestamp
