#pragma once
// Names of the Jalali months, the weekdays (0 = Saturday) and the seasons,
// in Persian and in English.

#include <array>
#include <string_view>

namespace pelunox::jalali::names {

// Index month - 1.
inline constexpr std::array<std::string_view, 12> kPersianMonths{
    "فروردین", "اردیبهشت", "خرداد", "تیر",  "مرداد", "شهریور",
    "مهر",     "آبان",     "آذر",   "دی",   "بهمن",  "اسفند"};
inline constexpr std::array<std::string_view, 12> kEnglishMonths{
    "Farvardin", "Ordibehesht", "Khordad", "Tir", "Mordad", "Shahrivar",
    "Mehr",      "Aban",        "Azar",    "Dey", "Bahman", "Esfand"};

// Index weekday number. Sunday, Tuesday and Thursday hold a zero-width
// non-joiner (U+200C) between their two parts.
inline constexpr std::array<std::string_view, 7> kPersianWeekdays{
    "شنبه", "یک\u200cشنبه", "دوشنبه", "سه\u200cشنبه", "چهارشنبه", "پنج\u200cشنبه", "جمعه"};
inline constexpr std::array<std::string_view, 7> kPersianWeekdayLetters{"ش", "ی", "د", "س",
                                                                         "چ", "پ", "ج"};
inline constexpr std::array<std::string_view, 7> kEnglishWeekdays{
    "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday"};

// Index Season.
inline constexpr std::array<std::string_view, 4> kPersianSeasons{"بهار", "تابستان", "پاییز",
                                                                  "زمستان"};
inline constexpr std::array<std::string_view, 4> kEnglishSeasons{"Spring", "Summer", "Autumn",
                                                                  "Winter"};

}  // namespace pelunox::jalali::names
