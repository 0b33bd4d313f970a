/*
 * Reduces a number typed in any of three digit scripts to ASCII digits, then chooses the
 * international form by length and first digit, so that different spellings compare equal.
 */
#include "models/mobile_number.hpp"

namespace pelunox::models {

std::string ascii_digits(std::string_view text)
{
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') {
            digits.push_back(static_cast<char>(c));
            continue;
        }
        // The other scripts need two bytes, so a last byte that is no ASCII digit is dropped.
        if (i + 1 >= text.size())
            continue;
        auto next = static_cast<unsigned char>(text[i + 1]);
        // U+0660..U+0669 (Arabic-Indic) are D9 A0..D9 A9 in UTF-8,
        // U+06F0..U+06F9 (Persian) are DB B0..DB B9.
        if (c == 0xD9 && next >= 0xA0 && next <= 0xA9) {
            digits.push_back(static_cast<char>('0' + (next - 0xA0)));
            ++i;
        } else if (c == 0xDB && next >= 0xB0 && next <= 0xB9) {
            digits.push_back(static_cast<char>('0' + (next - 0xB0)));
            ++i;
        }
    }
    return digits;
}

std::string normalize_mobile(std::string_view text)
{
    const std::string digits = ascii_digits(text);
    if (digits.empty())
        return {};
    if (digits.size() == 10 && digits.front() == '9')
        return "+98" + digits;
    // The leading 0 gives way to the country code: 09120000000 becomes +989120000000.
    if (digits.size() == 11 && digits.front() == '0')
        return "+98" + digits.substr(1);
    return "+" + digits;
}

}  // namespace pelunox::models
