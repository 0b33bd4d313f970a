/*
 * Builds the bilingual date line from a JalaliDate. Both public string functions print an
 * ASCII-digit date through format_internal and append the same tail, which line_tail assembles
 * from the two readings of date_readings. A date-time that cannot be converted becomes a line of
 * text with the reason, not an error for the caller.
 */
#include "jalali/persian.hpp"

#include <fmt/format.h>

#include "jalali/datetime.hpp"
#include "jalali/digits.hpp"
#include "jalali/format.hpp"
#include "jalali/names.hpp"

namespace pelunox::jalali {

namespace {
constexpr std::string_view kEmDash = " \u2014 ";

std::string line_tail(const jalali::JalaliDate& date)
{
    const DateReadings r = date_readings(date);
    std::string out;
    // The 8 extra bytes are exact: 5 for the dash with its spaces, 2 for " [" and 1 for "]".
    out.reserve(r.persian.size() + r.english.size() + 8);
    out += kEmDash;
    out += r.persian;
    out += " [";
    out += r.english;
    out += ']';
    return out;
}
}  // namespace

DateReadings date_readings(const jalali::JalaliDate& date)
{
    const uint32_t w = date.weekday();
    const uint32_t m = date.month();
    // Guards the m - 1 indexes below: month 0 would wrap to a huge unsigned index.
    if (m < 1 || m > 12)
        jalali::detail::broken_invariant("month is validated 1..=12");
    const auto season = static_cast<size_t>(date.season());
    DateReadings r;
    r.persian = fmt::format(
        "{}\u060c {} ({})", names::kPersianWeekdays[w],
        jalali::digits::to_persian(
            fmt::format("{} {} {}", date.day(), names::kPersianMonths[m - 1], date.year())),
        names::kPersianSeasons[season]);
    r.english = fmt::format("{}, {} {} {} ({})", names::kEnglishWeekdays[w], date.day(),
                            names::kEnglishMonths[m - 1], date.year(),
                            names::kEnglishSeasons[season]);
    return r;
}

std::string jalali_date_string(const jalali::JalaliDate& date)
{
    return jalali::format::format_internal("%Y/%m/%d", date, std::nullopt) + line_tail(date);
}

std::string jalali_from_datetime(const jalali::NaiveDateTime& local)
{
    const auto dt = jalali::JalaliDateTime::from_naive_datetime(local);
    if (!dt)
        return "Jalali (Persian): unavailable (" + dt.error().to_string() + ")";
    return "Jalali (Persian): " +
           jalali::format::format_internal(
               "%Y/%m/%d %H:%M:%S", dt->date(),
               jalali::format::TimeOfDay{dt->hour(), dt->minute(), dt->second()}) +
           line_tail(dt->date());
}

}  // namespace pelunox::jalali
