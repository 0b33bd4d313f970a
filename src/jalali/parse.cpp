// Reading a JalaliDate from "year<sep>month<sep>day" text.
#include <limits>
#include <optional>
#include <vector>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "jalali/date.hpp"
#include "jalali/digits.hpp"

namespace pelunox::jalali {

namespace parse {
Error invalid(std::string_view text) { return InvalidJalaliInput{std::string(text)}; }
}  // namespace parse

namespace {

// A decimal number with an optional leading sign ("-" only when signed);
// nothing for an empty text, a lone sign, any other character or overflow.
template <typename T>
std::optional<T> read_decimal(std::string_view s)
{
    bool negative = false;
    // For unsigned types a "-" is not stripped, so the digit check below refuses it. The emptiness
    // test follows the stripping in order to catch a lone sign as well.
    if (!s.empty() && (s[0] == '+' || (std::is_signed_v<T> && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9')
            return std::nullopt;
    int64_t value = 0;
    for (char c : s) {
        value = value * 10 + (c - '0');
        // Testing after each digit keeps value small enough that the next multiplication fits in
        // 64 bits. The negative side reaches one further: for int32_t, 2147483648 passes only with
        // a minus sign.
        if (value > int64_t{std::numeric_limits<T>::max()} + (negative ? 1 : 0))
            return std::nullopt;
    }
    return static_cast<T>(negative ? -value : value);
}

}  // namespace

Result<JalaliDate> JalaliDate::parse(std::string_view text, char32_t separator)
{
    const std::string mapped = digits::to_latin(text);
    const std::string sep = utf8_encode(separator);
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        // Empty pieces are kept, so "1403//25" still has three and fails on its empty month, while
        // "1403/9/25/" has four and fails the count. The pieces are views into mapped, which must
        // outlive them.
        const size_t at = mapped.find(sep, start);
        if (at == std::string::npos) {
            pieces.push_back(std::string_view(mapped).substr(start));
            break;
        }
        pieces.push_back(std::string_view(mapped).substr(start, at - start));
        start = at + sep.size();
    }
    if (pieces.size() != 3)
        return fail(parse::invalid(text));
    const auto year = read_decimal<int32_t>(unicode_trim(pieces[0]));
    const auto month = read_decimal<uint32_t>(unicode_trim(pieces[1]));
    const auto day = read_decimal<uint32_t>(unicode_trim(pieces[2]));
    if (!year || !month || !day)
        return fail(parse::invalid(text));
    return make(*year, *month, *day);
}

Result<JalaliDate> JalaliDate::from_str(std::string_view text)
{
    // The mapped copy serves only to find the separator; parse gets the original text, so its
    // errors quote what was typed. Looking for "/" first lets "-5/1/1" be split at the slashes,
    // with its dash read as the sign of the year.
    const std::string mapped = digits::to_latin(text);
    if (mapped.find('/') != std::string::npos)
        return parse(text, U'/');
    if (mapped.find('-') != std::string::npos)
        return parse(text, U'-');
    return fail(parse::invalid(text));
}

}  // namespace pelunox::jalali
