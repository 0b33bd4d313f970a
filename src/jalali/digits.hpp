#pragma once
// Decimal digits in the three scripts the Persian library reads: ASCII,
// Arabic-Indic (U+0660..U+0669) and Extended Arabic-Indic, i.e. Persian
// (U+06F0..U+06F9). Every other character passes through unchanged.

#include <array>
#include <string>
#include <string_view>

namespace pelunox::jalali::digits {

using DigitSet = std::array<char32_t, 10>;

inline constexpr DigitSet kLatin{U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9'};
inline constexpr DigitSet kArabic{0x0660, 0x0661, 0x0662, 0x0663, 0x0664,
                                  0x0665, 0x0666, 0x0667, 0x0668, 0x0669};
inline constexpr DigitSet kPersian{0x06F0, 0x06F1, 0x06F2, 0x06F3, 0x06F4,
                                   0x06F5, 0x06F6, 0x06F7, 0x06F8, 0x06F9};

// ASCII and Arabic-Indic digits become Persian digits.
std::string to_persian(std::string_view text);
// Persian and Arabic-Indic digits become ASCII digits.
std::string to_latin(std::string_view text);
// ASCII and Persian digits become Arabic-Indic digits.
std::string to_arabic(std::string_view text);

// to[i] when c equals from[i] (first match), else c itself.
constexpr char32_t map_digit(char32_t c, const DigitSet& from, const DigitSet& to)
{
    for (size_t i = 0; i < from.size(); ++i)
        if (from[i] == c)
            return to[i];
    return c;
}

// The value 0..9 of a digit of any of the three scripts, or -1.
constexpr int digit_value(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= 0x0660 && c <= 0x0669)
        return static_cast<int>(c - 0x0660);
    if (c >= 0x06F0 && c <= 0x06F9)
        return static_cast<int>(c - 0x06F0);
    return -1;
}

}  // namespace pelunox::jalali::digits
