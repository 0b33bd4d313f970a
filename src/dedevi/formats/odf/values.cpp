// Typed cell values of OpenDocument tables: numbers, percentages,
// currencies, dates, durations, booleans and strings as the text a cell
// shows when it holds no paragraph text of its own.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "dedevi/formats/odf/names.hpp"
#include "dedevi/formats/odf/table.hpp"
#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::odf::table {

namespace {

// Plain range checks keep the answer independent of the locale, and a char with a negative value
// is simply not a digit.
bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// Digits and at most one point, with a digit on at least one side.
bool is_decimal_mantissa(std::string_view s)
{
    size_t digits = 0, points = 0;
    for (char c : s) {
        if (is_digit_char(c))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    // Accepts "5.", ".5" and "12", and rejects "." (no digit), "1.2.3" (two points) and the empty
    // string.
    return digits > 0 && points <= 1;
}

// Checks the whole spelling before parse_double converts it, since from_chars alone would also
// take words such as "inf" and would stop quietly at the "e" of "1e". Expects any leading sign to
// be stripped already.
bool is_decimal_number(std::string_view s)
{
    const size_t e = s.find_first_of("eE");
    // Without an exponent `e` is npos and substr takes the whole text. With "e5" the mantissa is
    // empty, so the text is refused.
    if (!is_decimal_mantissa(s.substr(0, e)))
        return false;
    if (e == std::string_view::npos)
        return true;
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-'))
        exponent.remove_prefix(1);
    // An "e" needs digits after it: "1e" and "1e+" are not numbers.
    if (exponent.empty())
        return false;
    for (char c : exponent)
        if (!is_digit_char(c))
            return false;
    return true;
}

// The buffer of duration_text as a number; 0 when it does not parse.
double duration_buffer(std::string_view digits)
{
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

// Parses and prints the attribute again, so that different spellings of a number show alike:
// "1.50E2" becomes "150". A missing attribute and a malformed one both give nullopt.
std::optional<std::string> number_attr(const Element& cell, std::string_view local)
{
    auto text = cell.attr(kOffice, local);
    if (!text)
        return std::nullopt;
    auto value = parse_double(*text);
    if (!value)
        return std::nullopt;
    return shortest_decimal(*value);
}

}  // namespace

std::optional<double> parse_double(std::string_view text)
{
    bool negative = false;
    std::string_view s = text;
    // from_chars takes no leading plus, so the sign is read here and applied at the end. Only one
    // is removed: "+-5" leaves "-5", which is_decimal_number refuses.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    double value = 0;
    if (dedevi::text::iequals_ascii(s, "inf") || dedevi::text::iequals_ascii(s, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (dedevi::text::iequals_ascii(s, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        if (!is_decimal_number(s))
            return std::nullopt;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (end != s.data() + s.size())
            return std::nullopt;
        // On this error from_chars has still moved `end` past the number but left `value`
        // untouched, so the value has to be computed another way.
        if (ec == std::errc::result_out_of_range) {
            // Too large is infinite, too small is zero or subnormal, as
            // strtod rounds it (the text is known to be plain ASCII digits).
            value = std::strtod(std::string(s).c_str(), nullptr);
        } else if (ec != std::errc()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

// Writes the fewest digits that read back as the same double, never with an exponent: 0.1 gives
// "0.1" and 1e21 a 1 with 21 zeros.
std::string shortest_decimal(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest ones take over 320 characters.
    char buffer[1200];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return fmt::format("{}", value);
    return std::string(buffer, end);
}

// Adds the parts up in seconds, each number being buffered until its unit letter arrives.
// "PT1H30M" totals 5400 and gives "1:30:00".
std::string duration_text(std::string_view text)
{
    std::string digits;
    double total = 0;
    bool time_part = false, negative = false;
    for (char c : text) {
        if (is_digit_char(c) || c == '.') {
            digits += c;
            continue;
        }
        const double n = duration_buffer(digits);
        switch (c) {
        case '-':
            // The sign counts only ahead of any amount. It is kept apart from `total`, which stays
            // non-negative.
            if (total == 0 && digits.empty())
                negative = true;
            break;
        case 'P':
            continue;  // keeps the buffer
        case 'T':
            time_part = true;
            break;
        case 'D':
            if (!time_part)
                total += n * 86400;
            break;
        case 'W':
            if (!time_part)
                total += n * 604800;
            break;
        case 'Y':
            // A year or a month has no fixed length in seconds, so a nonzero one returns the text
            // unchanged, while "P0Y0M1D" still converts.
            if (!time_part && n != 0)
                return std::string(text);
            break;
        // The letter means months before the "T" and minutes after it.
        case 'M':
            if (time_part)
                total += n * 60;
            else if (n != 0)
                return std::string(text);
            break;
        case 'H':
            if (time_part)
                total += n * 3600;
            break;
        case 'S':
            if (time_part)
                total += n;
            break;
        default:
            break;
        }
        // Each unit letter uses up its number, so the next one starts from an empty buffer.
        digits.clear();
    }
    // Rounding before the split lets a carry reach the minutes: 59.9996 seconds become 60000 ms
    // and show as "0:01:00", not with 60 in the seconds.
    const double ms = std::round(total * 1000);
    // Keeps the cast below defined: infinity and totals too large for the integer fall back to the
    // original text.
    if (!(ms >= 0 && ms < 1e18))
        return std::string(text);
    const auto millis = static_cast<uint64_t>(ms);
    std::string out = negative ? "-" : "";
    // Hours are not wrapped into days: "P1DT2H" shows as "26:00:00".
    const uint64_t hours = millis / 3600000, minutes = millis / 60000 % 60, rest = millis % 60000;
    out += fmt::format("{}:{:02}:", hours, minutes);
    if (rest % 1000 == 0)
        out += fmt::format("{:02}", rest / 1000);
    else
        out += fmt::format("{:06.3f}", static_cast<double>(rest) / 1000);
    return out;
}

// Picks the attribute that goes with the declared type. Returns nullopt for a missing or unknown
// type, a missing value or a number that does not parse.
std::optional<std::string> typed_value_text(const Element& cell)
{
    auto type = cell.attr(kOffice, "value-type");
    if (!type)
        return std::nullopt;
    if (*type == "float")
        return number_attr(cell, "value");
    if (*type == "percentage") {
        auto text = cell.attr(kOffice, "value");
        auto value = text ? parse_double(*text) : std::nullopt;
        if (!value)
            return std::nullopt;
        // Rounded to 15 significant digits as workbook cells are: 0.07
        // shows as 7%, not as the product's binary tail.
        return sheet::format_float(*value * 100) + "%";
    }
    if (*type == "currency") {
        auto number = number_attr(cell, "value");
        if (!number)
            return std::nullopt;
        // The code follows the number, as in "12.5 USD"; without one, or with an empty one, the
        // number stands alone.
        if (auto currency = cell.attr(kOffice, "currency"); currency && !currency->empty())
            return *number + " " + std::string(*currency);
        return number;
    }
    if (*type == "date") {
        // The date is passed on as written, neither checked nor reformatted.
        if (auto date = cell.attr(kOffice, "date-value"))
            return std::string(*date);
        return std::nullopt;
    }
    if (*type == "time") {
        if (auto time = cell.attr(kOffice, "time-value"))
            return duration_text(*time);
        return std::nullopt;
    }
    if (*type == "boolean") {
        if (auto value = cell.attr(kOffice, "boolean-value"))
            return std::string(*value == "true" ? "TRUE" : "FALSE");
        return std::nullopt;
    }
    // An attribute that is present but empty gives an empty string, which callers can tell from
    // nullopt.
    if (*type == "string") {
        if (auto value = cell.attr(kOffice, "string-value"))
            return std::string(*value);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace pelunox::dedevi::formats::odf::table
