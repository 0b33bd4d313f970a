#pragma once
// Printing and reading Jalali dates and times through percent patterns:
// %Y %y %m %d %e %j %B %b %A %a %K %H %M %S %T %p %P and %%, with an
// optional "-" flag (%-m, %-d print without zero filling). Names are
// Persian, printed digits ASCII; the reader accepts Persian and
// Arabic-Indic digits too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jalali/date.hpp"

namespace pelunox::jalali::format {

struct TimeOfDay {
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
};

// What the reader found; a later token overwrites an earlier value.
struct ParsedFields {
    std::optional<int32_t> year;
    std::optional<uint32_t> month;
    std::optional<uint32_t> day;
    std::optional<uint32_t> hour;
    std::optional<uint32_t> minute;
    std::optional<uint32_t> second;
    friend bool operator==(const ParsedFields&, const ParsedFields&) = default;
};

// Date tokens print nothing without a date, time tokens nothing without a
// time; unknown tokens print as written. Never fails.
std::string format_internal(std::string_view pattern, const std::optional<JalaliDate>& date,
                            const std::optional<TimeOfDay>& time);

// Reads the text by the pattern (ParseMismatch or UnknownFormatToken).
Result<ParsedFields> parse_internal(std::string_view text, std::string_view pattern);

// The reader's input with a one-character look-ahead.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ >= text_.size(); }
    // The next character (U+FFFD for a stray byte); only when !at_end().
    char32_t peek() const;
    // The next character's text as written.
    std::string_view peek_text() const;
    void advance();

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Up to max ASCII digits as a number; 0, consuming nothing, when the next
// character is not a digit.
uint32_t read_int(Cursor& in, unsigned max);
// The longest run of U+0600..U+06FF, U+200C and U+200D (possibly empty).
std::string read_persian_word(Cursor& in);
// The month whose Persian name is exactly the word.
std::optional<uint32_t> month_from_name(std::string_view word);
// Consumes c or fails with ParseMismatch.
Result<void> expect_char(Cursor& in, char32_t c);

}  // namespace pelunox::jalali::format
