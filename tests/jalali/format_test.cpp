/*
 * Checks the pattern language in both directions: printing dates and times, reading them back, and
 * the small cursor helpers under the reader. Most tests are tables of input, pattern and expected
 * text, with the pattern added to the failure message to identify the row. The printer and the
 * reader differ on malformed patterns: printing passes an unknown token through as text, while
 * reading returns an error. The last test ties the two together by printing and rereading each day
 * of a leap year.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "jalali/format.hpp"

using namespace pelunox::jalali;
using jalali_test::D;
using jalali_test::DT;
using jalali_test::shown;

// The width of %Y is four characters including the sign, so year -5 prints as -005. %y is the year
// modulo 100 rounded down, so -5 gives 95. %j counts days from 1: 1403/09/05 is 6 * 31 + 2 * 30 +
// 5 = 251.
TEST(JalaliFormat, PrintsDateTokens)
{
    const struct {
        JalaliDate date;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {D(1403, 9, 5), "%Y/%m/%d", "1403/09/05"},
        {D(1403, 9, 5), "%Y/%-m/%-d", "1403/9/5"},
        {D(1403, 9, 5), "%e", " 5"},
        {D(1403, 9, 15), "%e", "15"},
        {D(1403, 9, 5), "%j", "251"},
        {D(1403, 1, 2), "%j", "002"},
        {D(1403, 9, 5), "%y", "03"},
        {D(-5, 1, 1), "%y|%Y", "95|-005"},
        {D(1403, 9, 25), "%A", "یک\u200cشنبه"},
        {D(1403, 9, 25), "%a", "ی"},
        {D(1403, 9, 25), "%B", "آذر"},
        {D(1403, 9, 25), "%K", "پاییز"},
        {D(1403, 2, 1), "%b", "ارد"},
        {D(1403, 10, 1), "%b", "دی"},
        {D(1403, 12, 1), "%B %K", "اسفند زمستان"},
        {D(1403, 9, 25), "%d %B %Y", "25 آذر 1403"},
        // Time tokens print nothing for a date; literals still print.
        {D(1403, 9, 25), "[%H:%M:%S %T %p %P]", "[::   ]"},
        // Unknown tokens, flags on other tokens and a trailing % or %-.
        {D(1403, 9, 25), "%q", "%q"},
        {D(1403, 9, 25), "%-q", "%q"},
        {D(1403, 9, 25), "%-Y", "1403"},
        {D(1403, 9, 25), "100%", "100%"},
        {D(1403, 9, 25), "x%-", "x%"},
        {D(1403, 9, 25), "%%Y", "%Y"},
        {D(1403, 9, 25), "%ش", "%ش"},
        {D(1403, 9, 25), "سال %Y", "سال 1403"},
        {D(1403, 9, 25), "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.date.format(c.pattern), c.expected) << c.pattern;
}

TEST(JalaliFormat, PrintsTimeTokens)
{
    // %H stays on the 24-hour clock even beside %p. The half-day changes at 12:00:00, so 11:59:59
    // is AM and noon is PM.
    const struct {
        JalaliDateTime dt;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {DT(1403, 9, 25, 0, 5, 7), "%H:%M:%S %p %P", "00:05:07 AM am"},
        {DT(1403, 9, 25, 11, 59, 59), "%p", "AM"},
        {DT(1403, 9, 25, 12, 0, 0), "%p %P", "PM pm"},
        {DT(1403, 9, 25, 23, 1, 2), "%T", "23:01:02"},
        {DT(1403, 9, 25, 9, 5, 7), "%Y/%m/%d %H:%M:%S", "1403/09/25 09:05:07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.dt.format(c.pattern), c.expected) << c.pattern;
    // With neither a date nor a time, both tokens print nothing and the literals remain: two
    // spaces and the x.
    EXPECT_EQ(format::format_internal("%Y %H x", std::nullopt, std::nullopt), "  x");
}

// Numeric tokens take at most their own width, which lets 14030925 split into 1403, 09 and 25
// without separators, while shorter numbers such as 9 are accepted too. ASCII, Persian and
// Arabic-Indic digits read alike, and input left over after the pattern ends is ignored. A literal
// must match exactly, so two spaces in the pattern need two in the text.
TEST(JalaliFormat, ReadsDatesByPattern)
{
    // %j is turned into a month and day: 186 is the last day of the six 31-day months, 187 is 7/1,
    // and 366 is 12/30, which is then refused in the common year 1402. A number with no digits
    // reads as 0, so an empty month fails as an invalid date and not as a mismatch. When the
    // pattern never supplies a year, month or day, the error names that field and quotes the whole
    // input.
    const struct {
        const char* text;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"25 آذر 1403", "%d %B %Y", "1403/09/25"},
        {"۲۵ آذر ۱۴۰۳", "%d %B %Y", "1403/09/25"},
        {"٢٥ آذر ١٤٠٣", "%d %B %Y", "1403/09/25"},
        {"5 آذر 1403", "%-d %B %Y", "1403/09/05"},
        {"1403 آذر 25", "%Y %B %d", "1403/09/25"},
        {"12 آب 1403", "%d %b %Y", "1403/08/12"},
        {"12 آبان 1403", "%d %b %Y", "1403/08/12"},
        {"12 اسف 1403", "%d %b %Y", "1403/12/12"},
        {"14030925", "%Y%m%d", "1403/09/25"},
        {"1403/9/5", "%Y/%m/%d", "1403/09/05"},
        {"   7/1/1403", "%e/%m/%Y", "1403/01/07"},
        {"03-01-02", "%y-%m-%d", "1403/01/02"},
        {"99-01-02", "%y-%m-%d", "1399/01/02"},
        {"1403 251", "%Y %j", "1403/09/05"},
        {"1403 187", "%Y %j", "1403/07/01"},
        {"1403 186", "%Y %j", "1403/06/31"},
        {"1403 366", "%Y %j", "1403/12/30"},
        {"1402 366", "%Y %j", "error: invalid Jalali date 1402/12/30"},
        {"1403 000", "%Y %j", "error: invalid Jalali date 1403/1/0"},
        {"یکشنبه 25 آذر 1403 پاییز", "%A %d %B %Y %K", "1403/09/25"},
        {"1403/09/25 garbage", "%Y/%m/%d", "1403/09/25"},
        {"100% 1403/1/1", "100%% %Y/%m/%d", "1403/01/01"},
        // Failures.
        {"25 xyz 1403", "%d %B %Y", R"(error: parse mismatch: expected Persian month name, found "")"},
        {"25 آذرماه 1403", "%d %B %Y",
         R"(error: parse mismatch: expected Persian month name, found "آذرماه")"},
        {"12 زز 1403", "%d %b %Y", R"(error: parse mismatch: expected Persian month name, found "زز")"},
        {"12 xyz 1403", "%d %b %Y", R"(error: parse mismatch: expected Persian month name, found "")"},
        {"1403/9", "%Y/%m/%d", R"(error: parse mismatch: expected /, found "<end of input>")"},
        {"1403-09-25", "%Y/%m/%d", R"(error: parse mismatch: expected /, found "-")"},
        {"1403/09", "%Y/%m", R"(error: parse mismatch: expected day, found "1403/09")"},
        {"۱۴۰۳/۰۹", "%Y/%m", R"(error: parse mismatch: expected day, found "۱۴۰۳/۰۹")"},
        {"09/25", "%m/%d", R"(error: parse mismatch: expected year, found "09/25")"},
        {"1403/25", "%Y/%d", R"(error: parse mismatch: expected month, found "1403/25")"},
        {"1403/13/01", "%Y/%m/%d", "error: invalid Jalali date 1403/13/1"},
        {"1403//01", "%Y/%m/%d", "error: invalid Jalali date 1403/0/1"},
        {"1403 2 3", "%Y  %m %d", R"(error: parse mismatch: expected  , found "2")"},
        {"1403/09/25", "%Z", "error: unknown format token %Z"},
        {"1403", "%Y%", "error: unknown format token %%"},
        {"1403", "%Y%-", "error: unknown format token %%"},
        {"x", "%%", R"(error: parse mismatch: expected %, found "x")"},
    };
    // Both the text and the pattern go into the message, since several rows share one or the
    // other.
    for (const auto& c : cases)
        EXPECT_EQ(shown(JalaliDate::parse_format(c.text, c.pattern)), c.expected)
            << c.text << " | " << c.pattern;
}

// A PM marker adds 12 to hours below 12, so 02 becomes 14 while 12 stays 12; with AM, 12 becomes
// 0. Letter case does not matter. The marker acts on an hour already read, so %p placed before %H
// leaves 02 as it is, and so does an incomplete marker. Time fields absent from the pattern become
// 0.
TEST(JalaliFormat, ReadsTimesAndHalfDays)
{
    const struct {
        const char* text;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"1403/09/25 02:30 PM", "%Y/%m/%d %H:%M %p", "1403/09/25 14:30:00"},
        {"1403/09/25 12:05 am", "%Y/%m/%d %H:%M %P", "1403/09/25 00:05:00"},
        {"1403/09/25 12:05 PM", "%Y/%m/%d %H:%M %p", "1403/09/25 12:05:00"},
        {"1403/09/25 11:05 Pm", "%Y/%m/%d %H:%M %p", "1403/09/25 23:05:00"},
        {"1403/09/25 PM 02", "%Y/%m/%d %p %H", "1403/09/25 02:00:00"},
        {"1403/09/25 02 P", "%Y/%m/%d %H %p", "1403/09/25 02:00:00"},
        {"1403/09/25 ۰۹:۰۵:۰۷", "%Y/%m/%d %T", "1403/09/25 09:05:07"},
        {"1403/09/25", "%Y/%m/%d", "1403/09/25 00:00:00"},
        {"1403/09/25 09-05", "%Y/%m/%d %T", R"(error: parse mismatch: expected :, found "-")"},
        {"1403/09/25 09:05", "%Y/%m/%d %T",
         R"(error: parse mismatch: expected :, found "<end of input>")"},
        {"1403/09/25 24:00:00", "%Y/%m/%d %T", "error: invalid time 24:00:00"},
        {"1402/12/30 25:00:00", "%Y/%m/%d %T", "error: invalid Jalali date 1402/12/30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(JalaliDateTime::parse_format(c.text, c.pattern)), c.expected)
            << c.text << " | " << c.pattern;

    // The raw fields already hold the hour after the half-day is applied, 2 + 12 = 14. A field
    // with no token in the pattern stays unset, which is how the callers can tell a missing year
    // from a year of 0.
    auto fields = format::parse_internal("02:30 PM", "%H:%M %p");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->hour, 14u);
    EXPECT_EQ(fields->minute, 30u);
    EXPECT_FALSE(fields->year);
}

TEST(JalaliFormat, ReaderHelpers)
{
    // The second argument is a maximum digit count: two digits give 12, then a limit of four stops
    // early at the letter and gives 345. A result of 0 can therefore mean either a zero or no
    // digits, and the cursor position tells them apart.
    format::Cursor in("12345ab");
    EXPECT_EQ(format::read_int(in, 2), 12u);
    EXPECT_EQ(format::read_int(in, 4), 345u);
    EXPECT_EQ(format::read_int(in, 4), 0u);  // no digit: nothing consumed
    EXPECT_EQ(in.peek(), U'a');

    // The zero-width non-joiner belongs to the word, so it does not end it. The space does, and
    // the second read returns an empty string because the cursor still stands on that space.
    // expect_char then steps over it, leaving x as the next character.
    format::Cursor word("می\u200cروم x");
    EXPECT_EQ(format::read_persian_word(word), "می\u200cروم");
    EXPECT_EQ(format::read_persian_word(word), "");
    EXPECT_TRUE(format::expect_char(word, U' '));
    EXPECT_FALSE(format::expect_char(word, U'y'));

    // The whole word has to be a month name; a name with a suffix attached is no match.
    EXPECT_EQ(format::month_from_name("دی"), 10u);
    EXPECT_EQ(format::month_from_name("دیماه"), std::nullopt);
}

TEST(JalaliFormat, FormatAndReadAgreeOnEveryDayOfAYear)
{
    JalaliDate d = D(1403, 1, 1);
    // 1403 is a leap year, so 366 steps reach 30 Esfand, the one day that common years lack.
    for (int i = 0; i < 366; ++i, d = d.add_days(1)) {
        // Each pattern fixes the year, month and day, directly or through %j. The one with %y also
        // relies on 03 being read back as 1403.
        for (const char* pattern : {"%Y/%m/%d", "%d %B %Y", "%A %-d %b %Y", "%Y %j", "%y%m%d"}) {
            auto back = JalaliDate::parse_format(d.format(pattern), pattern);
            // The message is built just when the assertion fails, so back.error() is reached only
            // when there is an error to print.
            ASSERT_TRUE(back) << d << " " << pattern << ": " << back.error().to_string();
            EXPECT_EQ(*back, d) << pattern;
        }
    }
}
