#include "durizodod/validators.hpp"
#include "jalali/digits.hpp"
#include "jalali/utf8.hpp"

namespace pelunox::durizodod::validators {

std::string extract_digits(std::string_view text)
{
    namespace utf8 = jalali::utf8;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const utf8::Char c = utf8::decode(text, i);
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
