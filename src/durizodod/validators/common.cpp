/*
 * Reduces free text to one ASCII byte per digit, in the original order, so that the checks can
 * index digits directly; undecodable bytes are skipped and text without digits gives an empty
 * string.
 */
#include "core/text/utf8.hpp"
#include "durizodod/validators.hpp"
#include "jalali/digits.hpp"

namespace pelunox::durizodod::validators {

std::string extract_digits(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        if (c.valid) {
            const int v = jalali::digits::digit_value(c.code);
            if (v >= 0)
                out += static_cast<char>('0' + v);
        }
        i += c.size;
    }
    return out;
}

}  // namespace pelunox::durizodod::validators
