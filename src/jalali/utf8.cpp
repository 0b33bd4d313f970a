#include "jalali/utf8.hpp"

#include <algorithm>

#include <unicode/uchar.h>

namespace pelunox::jalali::utf8 {

bool is_white_space(char32_t cp)
{
    if (cp < 0x80)
        return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

std::string_view trim(std::string_view text)
{
    size_t begin = text.size();
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        const Char c = decode(text, i);
        if (!c.valid || !is_white_space(c.code)) {
            begin = std::min(begin, i);
            end = i + c.size;
        }
        i += c.size;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace pelunox::jalali::utf8
