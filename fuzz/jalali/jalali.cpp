// Jalali dates read and written. The first line of the input is a format
// pattern, the rest a date text. A date that reads from "y/m/d" writes a
// text that reads back to it; any date in range formats under any pattern,
// and the clock arithmetic stays in range.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "jalali/date.hpp"
#include "jalali/datetime.hpp"
#include "jalali/digits.hpp"
#include "jalali/persian.hpp"

namespace jalali = pelunox::jalali;
namespace fuzz = pelunox::fuzz;

namespace {

int64_t number_from(std::string_view text)
{
    int64_t n = 0;
    std::memcpy(&n, text.data(), std::min(sizeof n, text.size()));
    return n;
}

void round_trip(const jalali::JalaliDate& date)
{
    auto back = jalali::JalaliDate::from_str(date.to_string());
    fuzz::check(back && *back == date, "a date's text reads back to the date");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    std::string_view pattern = in.until('\n');
    std::string_view text = in.rest();

    if (auto date = jalali::JalaliDate::from_str(text)) {
        round_trip(*date);
        (void)date->format(pattern);
        (void)jalali::jalali_date_string(*date);
    }
    if (auto date = jalali::JalaliDate::parse_format(text, pattern))
        (void)date->format(pattern);
    if (auto moment = jalali::JalaliDateTime::parse_format(text, pattern))
        (void)moment->format(pattern);
    (void)jalali::digits::to_persian(text);
    (void)jalali::digits::to_latin(text);
    (void)jalali::digits::to_arabic(text);

    // The text's first bytes as a day number and as a Unix time.
    int64_t n = number_from(text);
    if (auto date = jalali::JalaliDate::from_day_number(n)) {
        round_trip(*date);
        (void)date->format(pattern);
        round_trip(date->add_days(static_cast<int32_t>(n)));
        round_trip(date->add_months(static_cast<int32_t>(n >> 8)));
        round_trip(date->add_years(static_cast<int32_t>(n >> 16)));
        (void)date->week_of_year();
        (void)date->last_day_of_season();
        (void)jalali::date_readings(*date);
    }
    if (auto moment = jalali::JalaliDateTime::from_unix_timestamp(n)) {
        (void)moment->format(pattern);
        (void)moment->add_seconds(n);
        (void)moment->add_months(static_cast<int32_t>(n));
        (void)moment->to_naive_datetime();
    }
    return 0;
}
