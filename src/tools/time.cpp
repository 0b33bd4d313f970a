/*
 * Recognises and reads dates of the Jalali and Gregorian calendars, and renders Unix seconds as
 * text in the process's local time zone. Gregorian input passes through two stages, first the
 * shape of the text and then the length of the month, while Jalali input is left to the calendar
 * library. The Tools methods at the end take the current time from the system clock on each call
 * and send their patterns through one strftime wrapper, which grows its buffer as needed. No state
 * is kept between calls.
 */
#include "tools/time.hpp"

#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "jalali/naive.hpp"
#include "jalali/persian.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace time {

namespace {

// Searched as raw UTF-8 bytes by looks_jalali, for which the order of the names does not matter.
constexpr std::array<std::string_view, 12> kMonths = {"فروردین", "اردیبهشت", "خرداد", "تیر",
                                                      "مرداد",   "شهریور",   "مهر",   "آبان",
                                                      "آذر",     "دی",       "بهمن",  "اسفند"};

std::string strftime_tm(const std::tm& tm, std::string_view pattern)
{
    if (pattern.empty())
        return {};
    // A trailing blank tells an empty result from a too-small buffer.
    std::string fmt_str(pattern);
    fmt_str += ' ';
    // A first guess that fits ordinary patterns: "%Y" plus the blank is 3 bytes and gets 256 + 12
    // = 268.
    std::string buf(256 + fmt_str.size() * 4, '\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        size_t n = std::strftime(buf.data(), buf.size(), fmt_str.c_str(), &tm);
        if (n > 0) {
            // strftime's count leaves out the terminating NUL, so n - 1 removes just the added
            // blank.
            buf.resize(n - 1);
            return buf;
        }
        // With the blank in place, zero can only mean that the text did not fit, so the buffer is
        // made four times larger and the call repeated.
        buf.assign(buf.size() * 4, '\0');
    }
    // After eight failed sizes the caller gets the pattern itself, unformatted.
    return std::string(pattern);
}

}  // namespace

// Any one of three signs is enough: a Persian or Arabic-Indic digit, a Jalali month name, or a
// leading four-digit year from 1300 to 1499. This is only a guess at the calendar; the date itself
// is not checked.
bool looks_jalali(std::string_view text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        auto a = static_cast<unsigned char>(text[i]);
        auto b = static_cast<unsigned char>(text[i + 1]);
        // In UTF-8, DB B0 to DB B9 are the digits U+06F0 to U+06F9, and D9 A0 to D9 A9 are U+0660
        // to U+0669.
        if ((a == 0xDB && b >= 0xB0 && b <= 0xB9) || (a == 0xD9 && b >= 0xA0 && b <= 0xA9))
            return true;
    }
    for (auto m : kMonths)
        if (text.find(m) != std::string_view::npos)
            return true;
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    // Exactly four digits must lead the text: "1403-05-12" counts 4 and passes, "14030512" counts
    // 8 and does not. It also keeps stoi within range.
    if (n != 4)
        return false;
    int year = std::stoi(std::string(text.substr(0, 4)));
    return year >= 1300 && year <= 1499;
}

std::optional<jalali::JalaliDate> parse_jalali(std::string_view text)
{
    std::string_view t = ascii_trim(text);
    if (auto d = jalali::JalaliDate::from_str(t))
        return *d;
    // Tried in order after the library's own form has failed; the first pattern that reads the
    // text wins.
    for (std::string_view pattern : {"%d %B %Y", "%-d %B %Y", "%Y %B %d"})
        if (auto d = jalali::JalaliDate::parse_format(t, pattern))
            return *d;
    return std::nullopt;
}

bool gregorian_valid(int32_t year, uint32_t month, uint32_t day)
{
    // Must come before the table lookup, which indexes with month - 1.
    if (month < 1 || month > 12 || day < 1)
        return false;
    static constexpr uint32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    uint32_t len = month == 2 && leap ? 29 : lengths[month - 1];
    return day <= len;
}

// Checks shape and coarse ranges only, so "2023-02-30" yields fields here and is turned down by
// parse_gregorian.
std::optional<GregorianDate> read_gregorian_fields(std::string_view text)
{
    std::string_view t = ascii_trim(text);
    // Both separators must be the same character, so each one gets a full pass: "2024/5/1" is read
    // on the second, "2024-05/01" on none.
    for (char sep : {'-', '/', '.'}) {
        size_t a = 0;
        std::string_view s = t;
        bool neg = false;
        // The sign is taken off first, so a leading '-' is not mistaken for a separator:
        // "-44-03-15" gives the year -44.
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            neg = s[0] == '-';
            a = 1;
        }
        size_t y_end = a;
        while (y_end < s.size() && std::isdigit(static_cast<unsigned char>(s[y_end])))
            ++y_end;
        // At most nine year digits keeps the value, up to 999,999,999, inside int32_t.
        if (y_end == a || y_end - a > 9 || y_end >= s.size() || s[y_end] != sep)
            continue;
        size_t m_start = y_end + 1, m_end = m_start;
        while (m_end < s.size() && m_end - m_start < 2 && std::isdigit(static_cast<unsigned char>(s[m_end])))
            ++m_end;
        if (m_end == m_start || m_end >= s.size() || s[m_end] != sep)
            continue;
        size_t d_start = m_end + 1, d_end = d_start;
        while (d_end < s.size() && d_end - d_start < 2 && std::isdigit(static_cast<unsigned char>(s[d_end])))
            ++d_end;
        // The day must end the text, so a date followed by a time is refused.
        if (d_end == d_start || d_end != s.size())
            continue;
        long long y = std::stoll(std::string(s.substr(a, y_end - a)));
        if (neg)
            y = -y;
        if (y < INT32_MIN || y > INT32_MAX)
            continue;
        auto m = static_cast<uint32_t>(std::stoul(std::string(s.substr(m_start, m_end - m_start))));
        auto d = static_cast<uint32_t>(std::stoul(std::string(s.substr(d_start, d_end - d_start))));
        if (m < 1 || m > 12 || d < 1 || d > 31)
            continue;
        return GregorianDate{static_cast<int32_t>(y), m, d};
    }
    return std::nullopt;
}

std::optional<GregorianDate> parse_gregorian(std::string_view text)
{
    auto g = read_gregorian_fields(text);
    if (!g || !gregorian_valid(g->year, g->month, g->day))
        return std::nullopt;
    return g;
}

std::string format_local(int64_t secs, std::string_view pattern)
{
    std::tm tm{};
    std::time_t t = static_cast<std::time_t>(secs);
    // localtime_r fails when the year does not fit in std::tm; the current time is then formatted
    // instead.
    if (!localtime_r(&t, &tm)) {
        std::time_t now = std::time(nullptr);
        localtime_r(&now, &tm);
    }
    return strftime_tm(tm, pattern);
}

}  // namespace time

static int64_t unix_now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string Tools::datetime() const
{
    // The clock is read once, so every line of the answer describes the same instant.
    auto now = std::chrono::system_clock::now();
    auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    int64_t secs = ns_total / 1'000'000'000;
    auto nanos = static_cast<uint32_t>(ns_total % 1'000'000'000);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    // Splitting the absolute value keeps the minutes positive: -12600 seconds becomes "-03:30".
    long a = off < 0 ? -off : off;
    std::string offset = fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
    std::string frac;
    // The shortest of three, six or nine digits that loses nothing: 250,000,000 ns gives ".250",
    // 1,500,000 ns gives ".001500", and a whole second gives no fraction.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            frac = fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            frac = fmt::format(".{:06}", nanos / 1'000);
        else
            frac = fmt::format(".{:09}", nanos);
    }
    std::string iso = time::format_local(secs, "%Y-%m-%dT%H:%M:%S") + frac + offset;
    // std::tm counts years from 1900 and months from 0. The local date is used, so the Jalali day
    // changes at local midnight.
    auto ymd = std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    // tm_sec may be 60 in a leap second, hence the cap at 59.
    auto local = jalali::NaiveDateTime::from_fields(ymd, static_cast<uint32_t>(tm.tm_hour),
                                                    static_cast<uint32_t>(tm.tm_min),
                                                    static_cast<uint32_t>(std::min(tm.tm_sec, 59)), nanos);
    return fmt::format("Current date and time: {}\nISO 8601: {}\nDay of week: {}\nTimezone: {}\n{}",
                       time::format_local(secs, "%Y-%m-%d %H:%M:%S (%A, %B %d)"), iso,
                       time::format_local(secs, "%A"), offset, jalali::jalali_from_datetime(local));
}

std::string Tools::time_now(const std::optional<std::string>& format) const
{
    // Trimming serves only the blank test; the pattern is used with its own spaces. A missing or
    // blank one gives plain Unix seconds.
    if (format && !ascii_trim(*format).empty())
        return time::format_local(unix_now(), *format);
    return std::to_string(unix_now());
}

std::string Tools::time_format(int64_t secs, const std::optional<std::string>& format) const
{
    // Beyond the years the calendar arithmetic holds, the current time.
    constexpr int64_t kLimit = 253'402'300'799;  // 9999-12-31T23:59:59Z
    if (secs > kLimit || secs < -kLimit)
        secs = unix_now();
    // Only a missing format selects the default; an empty one gives an empty text.
    return time::format_local(secs, format ? std::string_view(*format) : std::string_view("%Y-%m-%d %H:%M:%S"));
}

std::string Tools::time_relative(int64_t secs) const
{
    int64_t now = unix_now();
    int64_t elapsed = 0;
    // A time at or after now leaves elapsed at 0 and reads "0s". The checked subtraction covers
    // very negative inputs, whose distance would overflow.
    if (secs < now && __builtin_sub_overflow(now, secs, &elapsed))
        elapsed = INT64_MAX;
    // Only the largest whole unit is shown, rounded down: 7,260 seconds gives "2h" and 90,000
    // gives "1d".
    if (elapsed >= 86400)
        return fmt::format("{}d", elapsed / 86400);
    if (elapsed >= 3600)
        return fmt::format("{}h", elapsed / 3600);
    if (elapsed >= 60)
        return fmt::format("{}m", elapsed / 60);
    return fmt::format("{}s", elapsed);
}

}  // namespace pelunox::tools
