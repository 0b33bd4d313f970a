#pragma once
// The bilingual Jalali date line shown to the model and to users:
//   1403/09/25 — یکشنبه، ۲۵ آذر ۱۴۰۳ (پاییز) [Sunday, 25 Azar 1403 (Autumn)]

#include <string>

#include "jalali/date.hpp"
#include "jalali/naive.hpp"

namespace pelunox::jalali {

struct DateReadings {
    std::string persian;  // یکشنبه، ۲۵ آذر ۱۴۰۳ (پاییز)
    std::string english;  // Sunday, 25 Azar 1403 (Autumn)
};

DateReadings date_readings(const jalali::JalaliDate& date);

// "1403/09/25 — <Persian reading> [<English reading>]".
std::string jalali_date_string(const jalali::JalaliDate& date);

// "Jalali (Persian): 1403/09/25 09:05:07 — <Persian> [<English>]" for a local
// date-time, or "Jalali (Persian): unavailable (<error>)". Never fails.
std::string jalali_from_datetime(const jalali::NaiveDateTime& local);

}  // namespace pelunox::jalali
