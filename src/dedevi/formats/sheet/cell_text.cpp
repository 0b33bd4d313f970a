/*
 * Turns cell values into text, with cell_text choosing the form by the value's kind. Floats are
 * rounded to 15 significant digits in format_float and then spelled out by shortest_plain. Date
 * serials go through serial_to_datetime to a calendar date, and one that has no such date falls
 * back to the plain number. sheet_texts applies this to a whole sheet and carries its range over
 * unchanged.
 */
#include "dedevi/formats/sheet/cell_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::sheet {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMillisPerDay = kSecondsPerDay * 1000;

// The shortest digits that read back to `value`, written positionally:
// never an exponent, no trailing zeros after the point.
std::string shortest_plain(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc())
        return fmt::format("{}", value);
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    std::string out;
    if (sci.starts_with('-')) {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a "+" after the "e" has to be stepped
    // over.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    // One digit is kept, so zero comes out as "0" and not as an empty string.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The point sits after digit number exponent + 1.
    const long point = long(exponent) + 1;
    // With the digits "15", 1.5e-3 has point -2 and gives "0." + "00" + "15"; 1.5e3 has point 4
    // and gives "15" + "00". 1.25e1 has point 2, inside its digits, and gives "12.5".
    if (point <= 0) {
        out += "0.";
        out.append(size_t(-point), '0');
        out += digits;
    } else if (size_t(point) >= digits.size()) {
        out += digits;
        out.append(size_t(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, size_t(point));
        out.push_back('.');
        out += digits.substr(size_t(point));
    }
    return out;
}

// |value| x 86400 rounded to whole seconds, halves away from zero,
// saturating at 0 and at the largest count.
uint64_t whole_seconds(double value)
{
    const double seconds = std::round(std::fabs(value) * double(kSecondsPerDay));
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(seconds > 0))
        return 0;
    // The bound is 2^64. Casting a double that large to uint64_t would be undefined behaviour, so
    // it is caught before the cast.
    if (seconds >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(seconds);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Shifts day 0 to 0000-03-01. Years then start in March, which puts the leap day at the end of
    // a year, and 400-year eras of 146097 days all have the same layout. For z = 0 this gives era
    // 4, year of era 369 and day of year 306, which is 1 January of 1970 once the year is stepped
    // up below.
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down; the day of
    // the era then stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

std::string error_name(CellError error)
{
    switch (error) {
    case CellError::Div0:
        return "Div0";
    case CellError::NA:
        return "NA";
    case CellError::Name:
        return "Name";
    case CellError::Null:
        return "Null";
    case CellError::Num:
        return "Num";
    case CellError::Ref:
        return "Ref";
    case CellError::Value:
        return "Value";
    case CellError::GettingData:
        return "GettingData";
    }
    return "Value";
}

std::string duration_text(double value)
{
    // The hours are not wrapped at 24: 1.5 is 129600 seconds and gives "36:00:00". The sign is
    // written separately because whole_seconds drops it.
    const uint64_t s = whole_seconds(value);
    return fmt::format("{}{}:{:02}:{:02}", value < 0 ? "-" : "", s / 3600, (s % 3600) / 60, s % 60);
}

std::string date_text(double serial, bool date1904)
{
    // A serial within one day of zero is a time without a date: 0.75 gives "18:00:00". The
    // remainder wraps a value that rounds up to a full day, such as 0.999999, to "00:00:00"
    // instead of "24:00:00".
    if (std::fabs(serial) < 1) {
        const uint64_t s = whole_seconds(serial) % kSecondsPerDay;
        return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
    }
    auto dt = serial_to_datetime(serial, date1904);
    if (!dt)
        return format_float(serial);
    // Midnight is written as a date alone: in the 1900 system 45000 gives "2023-03-15" and 45000.5
    // gives "2023-03-15 12:00:00".
    if (dt->hour == 0 && dt->minute == 0 && dt->second == 0)
        return fmt::format("{:04}-{:02}-{:02}", dt->year, dt->month, dt->day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", dt->year, dt->month, dt->day, dt->hour, dt->minute,
                       dt->second);
}

}  // namespace

std::string format_float(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return shortest_plain(value);
    // Whole numbers of at most 15 digits are their own rounding ("-0" stays).
    if (std::fabs(value) < 1e15 && std::trunc(value) == value && !(value == 0 && std::signbit(value)))
        return fmt::format("{}", static_cast<int64_t>(value));
    char scientific[64];
    // 14 digits after the point make 15 significant ones. Reading them back and printing the
    // shortest form drops binary noise: 0.30000000000000004 becomes 3.00000000000000e-01 and then
    // "0.3".
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific, 14);
    if (written.ec != std::errc())
        return shortest_plain(value);
    double rounded = 0;
    const auto read = std::from_chars(scientific, written.ptr, rounded);
    if (read.ec != std::errc() || read.ptr != written.ptr)  // rounding past the largest double
        return shortest_plain(value);
    return shortest_plain(rounded);
}

bool is_own_float_text(std::string_view text)
{
    // Distinct decimals of up to 15 significant digits read as distinct
    // doubles, so the shortest digits of the double are these digits; a
    // short text keeps far from the subnormal numbers.
    if (text.starts_with('-'))
        text.remove_prefix(1);
    if (text.empty() || text.size() > 24)
        return false;
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    // Refuses ".5" and "007" but lets "0.5" through.
    if (whole.empty() || (whole.size() > 1 && whole[0] == '0'))
        return false;
    // Zeros before the first other digit do not count, so "0.0012" has two significant digits;
    // zeros after it do, so "1000" has four.
    size_t significant = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return false;
        if (significant > 0 || c != '0')
            ++significant;
    }
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        if (fraction.empty() || fraction.back() == '0')
            return false;
        for (char c : fraction) {
            if (c < '0' || c > '9')
                return false;
            if (significant > 0 || c != '0')
                ++significant;
        }
    }
    return significant <= 15;
}

std::optional<DateTime> serial_to_datetime(double serial, bool date1904)
{
    // The bound also keeps the product in milliseconds below 1e15, far inside int64_t.
    if (!std::isfinite(serial) || std::fabs(serial) > 1e7)
        return std::nullopt;
    // Day 0 of the 1900 system is 1899-12-31 below the serial 60; from 60
    // on it is 1899-12-30, as the 1900 system counts a 29 February 1900
    // that never was (60 itself reads as the 28th). The 1904 system counts
    // from 1904-01-01.
    constexpr int64_t k18991230 = -25569;  // days from 1970-01-01
    constexpr int64_t k19040101 = -24107;
    // Both 59 and 60 come out as 1900-02-28, and 61 as 1900-03-01.
    int64_t epoch = date1904 ? k19040101 : (serial < 60 ? k18991230 + 1 : k18991230);
    // Rounding to milliseconds first keeps a time stored slightly below a whole second from losing
    // that second in the cut below.
    const int64_t millis = std::llround(serial * double(kMillisPerDay));
    int64_t days = millis / kMillisPerDay;
    int64_t rest = millis % kMillisPerDay;
    // Makes the time of day count forward from midnight for negative serials: -1.25 splits into
    // day -1 and -6 hours, which becomes day -2 at 18:00.
    if (rest < 0) {
        rest += kMillisPerDay;
        --days;
    }
    DateTime dt;
    civil_from_days(epoch + days, dt.year, dt.month, dt.day);
    if (dt.year < 1 || dt.year > 9999)
        return std::nullopt;
    const int64_t seconds = rest / 1000;  // fractions of a second are cut, not rounded
    dt.hour = static_cast<unsigned>(seconds / 3600);
    dt.minute = static_cast<unsigned>((seconds % 3600) / 60);
    dt.second = static_cast<unsigned>(seconds % 60);
    return dt;
}

std::string cell_text(const CellValue& value)
{
    switch (value.kind) {
    case CellValue::Kind::Empty:
        return {};
    case CellValue::Kind::Integer:
        return fmt::format("{}", value.integer);
    case CellValue::Kind::Float:
        return format_float(value.number);
    case CellValue::Kind::String:
        return text::clean_text(value.text);
    case CellValue::Kind::Boolean:
        return value.boolean ? "TRUE" : "FALSE";
    case CellValue::Kind::DateTime:
        return value.duration ? duration_text(value.number) : date_text(value.number, value.date1904);
    // ISO values are already text and pass through as they are.
    case CellValue::Kind::IsoDateTime:
    case CellValue::Kind::IsoDuration:
        return value.text;
    case CellValue::Kind::Error:
        return "#" + error_name(value.error);
    }
    return {};
}

SheetTexts sheet_texts(const SheetCells& cells)
{
    SheetTexts out;
    out.cells.reserve(cells.cells.size());
    for (const PlacedCell& cell : cells.cells)
        out.add(cell.row, cell.col, cell_text(cell.value));
    out.first_row = cells.first_row;
    out.first_col = cells.first_col;
    out.last_row = cells.last_row;
    out.last_col = cells.last_col;
    return out;
}

}  // namespace pelunox::dedevi::sheet
