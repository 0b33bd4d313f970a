/*
 * Turns Jalali dates and times into text and back by walking a percent pattern one UTF-8 character
 * at a time. Printing copies literals and appends the value of each known token to one string.
 * Reading first maps the input's digits to ASCII, then moves a Cursor through it in step with the
 * pattern and gathers optional fields, so the order of tokens matters where one builds on another.
 * The format and parse_format methods at the end are thin wrappers: date_of demands year, month
 * and day, and the make functions receive the numbers, which the reader itself does not
 * range-check.
 */
#include "jalali/format.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "jalali/datetime.hpp"
#include "jalali/digits.hpp"
#include "jalali/names.hpp"

namespace pelunox::jalali::format {

namespace {

constexpr std::string_view kEndOfInput = "<end of input>";

// The first `count` characters of a text.
std::string_view prefix_chars(std::string_view text, size_t count)
{
    // Counts decoded characters, not bytes, so the cut never lands inside a character. Persian
    // letters take two bytes each in UTF-8, so three of them give at = 6. A text shorter than
    // count comes back whole.
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); ++n)
        at += utf8_decode(text, at).size;
    return text.substr(0, at);
}

// Two digits is a minimum width: 7 prints as "07", or as "7" with no_fill, while 12 is the same
// both ways.
void print_number(std::string& out, uint32_t n, bool no_fill)
{
    if (no_fill)
        fmt::format_to(std::back_inserter(out), "{}", n);
    else
        fmt::format_to(std::back_inserter(out), "{:02}", n);
}

// Only %m and %d honour no_fill; the other tokens keep their fixed layout even when the pattern
// carries the "-" flag.
void print_date_token(std::string& out, char32_t token, bool no_fill, const JalaliDate& d)
{
    switch (token) {
    case U'Y': fmt::format_to(std::back_inserter(out), "{:04}", d.year()); break;
    case U'y':
        fmt::format_to(std::back_inserter(out), "{:02}",
                       algorithm::floor_mod(d.year(), 100));
        break;
    case U'm': print_number(out, d.month(), no_fill); break;
    case U'd': print_number(out, d.day(), no_fill); break;
    case U'e': fmt::format_to(std::back_inserter(out), "{:>2}", d.day()); break;
    case U'j': fmt::format_to(std::back_inserter(out), "{:03}", d.ordinal()); break;
    case U'B': out += names::kPersianMonths[d.month() - 1]; break;
    // Three letters are enough to tell the twelve names apart, which lets the reader's prefix
    // search find the month again. Names of three letters or fewer print in full.
    case U'b': out += prefix_chars(names::kPersianMonths[d.month() - 1], 3); break;
    case U'A': out += names::kPersianWeekdays[d.weekday()]; break;
    case U'a': out += names::kPersianWeekdayLetters[d.weekday()]; break;
    case U'K': out += names::kPersianSeasons[static_cast<size_t>(d.season())]; break;
    default: break;
    }
}

void print_time_token(std::string& out, char32_t token, const TimeOfDay& t)
{
    switch (token) {
    case U'H': fmt::format_to(std::back_inserter(out), "{:02}", t.hour); break;
    case U'M': fmt::format_to(std::back_inserter(out), "{:02}", t.minute); break;
    case U'S': fmt::format_to(std::back_inserter(out), "{:02}", t.second); break;
    case U'T':
        fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
        break;
    // The hour itself stays on the 24-hour clock, so 15:00 under "%H %p" prints "15 PM". Hours 0
    // to 11 count as AM, 12 and later as PM.
    case U'p': out += t.hour < 12 ? "AM" : "PM"; break;
    case U'P': out += t.hour < 12 ? "am" : "pm"; break;
    default: break;
    }
}

// Must list the same letters as the cases of print_date_token. A letter only here would print
// nothing, and one only there would be echoed as an unknown token.
constexpr bool is_date_token(char32_t c)
{
    return c == U'Y' || c == U'y' || c == U'm' || c == U'd' || c == U'e' || c == U'j' ||
           c == U'B' || c == U'b' || c == U'A' || c == U'a' || c == U'K';
}

constexpr bool is_time_token(char32_t c)
{
    return c == U'H' || c == U'M' || c == U'S' || c == U'T' || c == U'p' || c == U'P';
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

std::string found_text(const Cursor& in)
{
    return in.at_end() ? std::string(kEndOfInput) : std::string(in.peek_text());
}

}  // namespace

char32_t Cursor::peek() const { return utf8_decode(text_, pos_).code; }

std::string_view Cursor::peek_text() const
{
    // The view points into the text the Cursor was built on, so it stays valid after advance() but
    // not beyond the life of that text.
    return text_.substr(pos_, utf8_decode(text_, pos_).size);
}

void Cursor::advance()
{
    if (!at_end())
        pos_ += utf8_decode(text_, pos_).size;
}

// The digit limit is what separates fields that touch: "%Y%m%d" reads "14030925" as 1403, 9 and
// 25. Callers here pass at most 4, so the value stays below 10000 and cannot overflow.
uint32_t read_int(Cursor& in, unsigned max)
{
    uint32_t value = 0;
    for (unsigned n = 0; n < max && !in.at_end(); ++n) {
        const char32_t c = in.peek();
        if (c < U'0' || c > U'9')
            break;
        value = value * 10 + static_cast<uint32_t>(c - U'0');
        in.advance();
    }
    return value;
}

std::string read_persian_word(Cursor& in)
{
    std::string word;
    while (!in.at_end()) {
        const char32_t c = in.peek();
        // U+200C has to count as part of the word, since weekday names such as Sunday's hold one
        // in the middle. A space ends the word.
        if (!((c >= 0x0600 && c <= 0x06FF) || c == 0x200C || c == 0x200D))
            break;
        word += in.peek_text();
        in.advance();
    }
    return word;
}

std::optional<uint32_t> month_from_name(std::string_view word)
{
    for (size_t i = 0; i < names::kPersianMonths.size(); ++i)
        if (names::kPersianMonths[i] == word)
            return static_cast<uint32_t>(i + 1);
    return std::nullopt;
}

Result<void> expect_char(Cursor& in, char32_t c)
{
    // On a mismatch the cursor stays where it is. The end test comes first because peek() needs a
    // character to look at.
    if (in.at_end() || in.peek() != c)
        return fail(ParseMismatch{utf8_encode(c), found_text(in)});
    in.advance();
    return {};
}

std::string format_internal(std::string_view pattern, const std::optional<JalaliDate>& date,
                            const std::optional<TimeOfDay>& time)
{
    std::string out;
    out.reserve(pattern.size() + 16);
    size_t i = 0;
    while (i < pattern.size()) {
        const Utf8Char c = utf8_decode(pattern, i);
        // Stray bytes take the literal path too and are copied by their own size, so they reach
        // the output unchanged.
        if (!c.valid || c.code != U'%') {
            out.append(pattern.substr(i, c.size));
            i += c.size;
            continue;
        }
        i += c.size;
        if (i >= pattern.size()) {
            out += '%';
            break;
        }
        Utf8Char token = utf8_decode(pattern, i);
        bool no_fill = false;
        if (token.valid && token.code == U'-') {
            no_fill = true;
            i += token.size;
            if (i >= pattern.size()) {
                out += '%';
                break;
            }
            token = utf8_decode(pattern, i);
        }
        const std::string_view token_text = pattern.substr(i, token.size);
        i += token.size;
        if (!token.valid) {
            out += '%';
            out.append(token_text);
        } else if (token.code == U'%') {
            out += '%';
        } else if (is_date_token(token.code)) {
            // The token is consumed even when there is no date, and the literals around it remain:
            // "%Y/%m" without a date prints "/".
            if (date)
                print_date_token(out, token.code, no_fill, *date);
        } else if (is_time_token(token.code)) {
            if (time)
                print_time_token(out, token.code, *time);
        } else {
            out += '%';
            out.append(token_text);
        }
    }
    return out;
}

Result<ParsedFields> parse_internal(std::string_view text, std::string_view pattern)
{
    // The Cursor keeps only a view, so this string must live as long as the reading does. Mismatch
    // errors built from the cursor therefore show the mapped digits.
    const std::string mapped = digits::to_latin(text);
    Cursor in(mapped);
    ParsedFields f;
    size_t i = 0;
    while (i < pattern.size()) {
        const Utf8Char c = utf8_decode(pattern, i);
        if (!c.valid || c.code != U'%') {
            // A literal: the next input character must be the same.
            const std::string_view literal = pattern.substr(i, c.size);
            if (in.at_end())
                return fail(ParseMismatch{std::string(literal), std::string(kEndOfInput)});
            if (in.peek_text() != literal)
                return fail(ParseMismatch{std::string(literal), std::string(in.peek_text())});
            in.advance();
            i += c.size;
            continue;
        }
        i += c.size;
        // The "-" flag makes no difference when reading, since read_int takes "9" and "09" alike.
        // A pattern that stops after "%" or "%-" is refused just below.
        if (i < pattern.size() && pattern[i] == '-')
            ++i;
        if (i >= pattern.size())
            return fail(UnknownFormatToken{U'%'});
        const Utf8Char token = utf8_decode(pattern, i);
        i += token.size;
        switch (token.code) {
        case U'%': {
            auto r = expect_char(in, U'%');
            if (!r)
                return fail(r.error());
            break;
        }
        case U'Y': f.year = static_cast<int32_t>(read_int(in, 4)); break;
        case U'y': {
            const uint32_t v = read_int(in, 2);
            // Two-digit years fall in 1370 to 1469: 70 to 99 belong to the 1300s and 0 to 69 to
            // the 1400s, so 99 gives 1399 and 03 gives 1403.
            f.year = static_cast<int32_t>(1300 + v + (v < 70 ? 100 : 0));
            break;
        }
        case U'm': f.month = read_int(in, 2); break;
        case U'd': f.day = read_int(in, 2); break;
        case U'e':
            // Skips the padding that %e prints before a one-digit day, as in " 5".
            while (!in.at_end() && in.peek() == U' ')
                in.advance();
            f.day = read_int(in, 2);
            break;
        case U'j': {
            const uint32_t n = read_int(in, 3);
            if (n == 0) {
                // No day 0 of the year: reported by the date check as day 0.
                f.month = 1;
                f.day = 0;
            } else if (n > 186) {
                f.month = 7 + (n - 187) / 30;
                f.day = 1 + (n - 187) % 30;
            } else {
                f.month = 1 + (n - 1) / 31;
                f.day = 1 + (n - 1) % 31;
            }
            break;
        }
        case U'B':
        case U'b': {
            const std::string word = read_persian_word(in);
            std::optional<uint32_t> month = month_from_name(word);
            // Only %b accepts a shortened name, after the exact match has failed. The empty word
            // is kept out because every name starts with it, which would yield month 1. The first
            // match in calendar order wins, so a lone "م" means month 5, not 7.
            if (!month && token.code == U'b' && !word.empty()) {
                for (size_t m = 0; m < names::kPersianMonths.size(); ++m) {
                    if (names::kPersianMonths[m].starts_with(word)) {
                        month = static_cast<uint32_t>(m + 1);
                        break;
                    }
                }
            }
            if (!month)
                return fail(ParseMismatch{"Persian month name", word});
            f.month = month;
            break;
        }
        case U'A':
        case U'a':
        // Weekday and season words are skipped without being compared with the date, and a missing
        // word is accepted.
        case U'K': read_persian_word(in); break;
        case U'H': f.hour = read_int(in, 2); break;
        case U'M': f.minute = read_int(in, 2); break;
        case U'S': f.second = read_int(in, 2); break;
        case U'T': {
            f.hour = read_int(in, 2);
            if (auto r = expect_char(in, U':'); !r)
                return fail(r.error());
            f.minute = read_int(in, 2);
            if (auto r = expect_char(in, U':'); !r)
                return fail(r.error());
            f.second = read_int(in, 2);
            break;
        }
        case U'p':
        case U'P': {
            std::string letters;
            if (!in.at_end() && is_ascii_letter(in.peek())) {
                // Setting bit 0x20 lower-cases an ASCII letter, so "PM", "Pm" and "pm" compare
                // equal.
                letters += static_cast<char>(in.peek() | 0x20);
                in.advance();
                if (!in.at_end() && is_ascii_letter(in.peek())) {
                    letters += static_cast<char>(in.peek() | 0x20);
                    in.advance();
                }
            }
            // Adjusts an hour that has already been read, so %p takes effect only after %H or %T
            // in the pattern. 3 pm becomes 15 and 12 am becomes 0, while 12 pm and 15 pm stay as
            // they are.
            if (letters.size() == 2 && f.hour) {
                if (letters == "pm" && *f.hour <= 11)
                    *f.hour += 12;
                else if (letters == "am" && *f.hour == 12)
                    f.hour = 0;
            }
            break;
        }
        default:
            return fail(UnknownFormatToken{token.valid ? token.code : char32_t{0xFFFD}});
        }
    }
    return f;
}

}  // namespace pelunox::jalali::format

namespace pelunox::jalali {

namespace {
// The date of parsed fields: year, month and day must all be present.
Result<JalaliDate> date_of(const format::ParsedFields& f, std::string_view text)
{
    // Checks presence only, in the order year, month, day, and reports the first one absent. A %Y
    // that met no digit still counts as present, with year 0.
    if (!f.year)
        return fail(ParseMismatch{"year", std::string(text)});
    if (!f.month)
        return fail(ParseMismatch{"month", std::string(text)});
    if (!f.day)
        return fail(ParseMismatch{"day", std::string(text)});
    return JalaliDate::make(*f.year, *f.month, *f.day);
}
}  // namespace

std::string JalaliDate::format(std::string_view pattern) const
{
    return format::format_internal(pattern, *this, std::nullopt);
}

Result<JalaliDate> JalaliDate::parse_format(std::string_view text, std::string_view pattern)
{
    // Time tokens in the pattern are read and must match, but their values are dropped here.
    auto fields = format::parse_internal(text, pattern);
    if (!fields)
        return fail(fields.error());
    return date_of(*fields, text);
}

namespace datetime {

std::string JalaliDateTime::format(std::string_view pattern) const
{
    return format::format_internal(pattern, date_,
                                   format::TimeOfDay{hour_, minute_, second_});
}

Result<JalaliDateTime> JalaliDateTime::parse_format(std::string_view text,
                                                    std::string_view pattern)
{
    auto fields = format::parse_internal(text, pattern);
    if (!fields)
        return fail(fields.error());
    auto date = date_of(*fields, text);
    if (!date)
        return fail(date.error());
    // A pattern without time tokens gives midnight, because absent time fields become 0. The date
    // has no such default.
    return make(date->year(), date->month(), date->day(), fields->hour.value_or(0),
                fields->minute.value_or(0), fields->second.value_or(0));
}

}  // namespace datetime

}  // namespace pelunox::jalali
