/*
 * Rewrites the digits of two scripts into a third, one code point at a time, and copies the rest
 * through.
 */
#include "jalali/digits.hpp"

#include "core/text/utf8.hpp"


namespace pelunox::jalali::digits {

namespace {
std::string convert(std::string_view text, const DigitSet& from1, const DigitSet& from2,
                    const DigitSet& to)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        char32_t mapped = c.code;
        if (c.valid) {
            mapped = map_digit(c.code, from1, to);
            // The second set is tried only when the first found no match.
            if (mapped == c.code)
                mapped = map_digit(c.code, from2, to);
        }
        // Malformed bytes and unmapped characters are copied from the source as they are, since
        // re-encoding a decoded invalid sequence could change them.
        if (c.valid && mapped != c.code)
            utf8_append(out, mapped);
        else
            out.append(text.substr(i, c.size));
        i += c.size;
    }
    return out;
}
}  // namespace

std::string to_persian(std::string_view text) { return convert(text, kLatin, kArabic, kPersian); }
std::string to_latin(std::string_view text) { return convert(text, kPersian, kArabic, kLatin); }
std::string to_arabic(std::string_view text) { return convert(text, kLatin, kPersian, kArabic); }

}  // namespace pelunox::jalali::digits
