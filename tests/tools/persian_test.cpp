/*
 * Checks the text answers of the Persian-language tools, called on an object without services, so
 * input goes in and a string comes out. Fixed answers are compared whole; longer ones by prefix,
 * by substring or by complete line, which leaves the rest of their wording free to change.
 */
#include <gtest/gtest.h>

#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

bool has_line(const std::string& text, const std::string& line)
{
    // The added newlines let the first and last lines match like inner ones and rule out partial
    // matches: "- bill:         invalid" is not found in a line that goes on with "[with pay_id:
    // invalid]".
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

Tools tools() { return Tools::make({}, nullptr, "s", "m"); }

TEST(PersianTools, BlankInputs)
{
    auto t = tools();
    EXPECT_EQ(t.persian_entities("  "), "persian_entities: provide non-empty `text`.");
    EXPECT_EQ(t.persian_finglish(" \n", "both"), "persian_finglish: provide non-empty `text`.");
    EXPECT_EQ(t.persian_validators("   ", ""), "persian_validators: provide a non-empty `value` to validate.");
    EXPECT_EQ(t.persian_date_convert(" ", ""), "persian_date_convert: provide a non-empty `date`.");
}

TEST(PersianTools, Validators)
{
    auto t = tools();
    // A mobile number in Persian digits.
    auto out = t.persian_validators("۰۹۱۲۱۲۳۴۵۶۷", "");
    // One value goes through several checks and the answer lists each verdict, so a valid phone
    // number still shows an invalid bank card. The number comes back in ASCII digits.
    EXPECT_TRUE(has_line(out, "- phone:        valid \u2192 09121234567 (MCI / همراه اول)")) << out;
    EXPECT_TRUE(has_line(out, "- bank_card:    invalid")) << out;
    EXPECT_TRUE(has_line(out, "- landline:     invalid")) << out;

    out = t.persian_validators("02112345678", "");
    EXPECT_TRUE(has_line(out, "- landline:     valid \u2192 Tehran (تهران)")) << out;

    out = t.persian_validators("0013542419", "");
    // The input has to stay text throughout: read as a number it would lose the leading zeros that
    // form the issuance prefix 001.
    EXPECT_TRUE(has_line(out, "Input: \"0013542419\"")) << out;
    EXPECT_TRUE(out.find("- national_id:  valid (issuance prefix 001)") != std::string::npos) << out;

    out = t.persian_validators("6037991234567893", "");
    // The Luhn sum of this card number is 80, a multiple of ten; changing a single digit would
    // turn the verdict.
    EXPECT_TRUE(out.find("- bank_card:    valid") != std::string::npos) << out;

    out = t.persian_validators("1234567892", "");
    EXPECT_TRUE(has_line(out, "- bill:         valid bill_id (type: Phone / تلفن ثابت)")) << out;
    out = t.persian_validators("1234567809", "");
    // Both bill ids start with 12345678 and differ only in their last two digits, which is enough
    // to change the type from Phone to Other.
    EXPECT_TRUE(has_line(out, "- bill:         valid bill_id (type: Other / سایر)")) << out;
    out = t.persian_validators("12345", "999");
    EXPECT_TRUE(has_line(out, "- bill:         invalid [with pay_id: invalid]")) << out;

    out = t.persian_validators("017, 0, 123456789", "");
    // Three parts separated by commas ask for a generated IBAN, with spaces around them ignored.
    // The same kind of input without commas, below, adds no such line.
    EXPECT_NE(out.find("\n- sheba_generate: IR"), std::string::npos) << out;
    out = t.persian_validators("017 0123456789", "");
    EXPECT_EQ(out.find("sheba_generate"), std::string::npos) << out;
}

TEST(PersianTools, DateConversionDirections)
{
    auto t = tools();
    // With an empty direction the date itself decides: 1402 is taken as Jalali, 2023 below as
    // Gregorian. `rfind(x, 0) == 0` is a prefix test.
    EXPECT_EQ(t.persian_date_convert("1402/05/17", "").rfind("Jalali 1402/05/17 \u2192 Gregorian 2023-08-08 "
                                                              "(Tuesday, August 08, 2023)",
                                                              0),
              0u);
    auto g = t.persian_date_convert("2023-08-08", "");
    EXPECT_EQ(g.rfind("Gregorian 2023-08-08 \u2192 Jalali 1402/05/17 \u2014 ", 0), 0u) << g;
    // The direction is trimmed and its case ignored. Twenty characters cover just "Gregorian
    // 2023-08-08", enough to tell which way the conversion went.
    EXPECT_EQ(t.persian_date_convert("2023-08-08", " G2J ").substr(0, 20), g.substr(0, 20));
    // A date that parses but does not exist gets its own message, with the numbers unpadded; text
    // that cannot be parsed gets the "could not parse" one below.
    EXPECT_EQ(t.persian_date_convert("2023-02-29", "g2j"),
              "Invalid Gregorian date \"2023-02-29\": invalid Gregorian date 2023/2/29");
    EXPECT_EQ(t.persian_date_convert("2024-02-29", "").rfind("Gregorian 2024-02-29 \u2192 Jalali 1402/12/10", 0), 0u);
    EXPECT_EQ(t.persian_date_convert("someday", "j2g"),
              "persian_date_convert: could not parse Jalali date \"someday\" (try YYYY/MM/DD, YYYY-MM-DD, or 'D "
              "MonthName YYYY').");
    // "to_jalali" reads its input as Gregorian, as "g2j" does, and a quote in the input is escaped
    // in the message.
    EXPECT_EQ(t.persian_date_convert("a\"b", "to_jalali"),
              "persian_date_convert: could not parse Gregorian date \"a\\\"b\" (try YYYY-MM-DD).");
}

TEST(PersianTools, EntitiesAndFinglish)
{
    auto t = tools();
    auto out = t.persian_entities("شماره من 09121234567 است");
    EXPECT_EQ(out.rfind("Recognized 1 entities:\n- PhoneNumber: \"09121234567\"", 0), 0u) << out;
    EXPECT_EQ(t.persian_entities("hello"), "No entities recognized.");
    auto both = t.persian_finglish("salam", "BOTH");
    EXPECT_EQ(both.rfind("Persian: ", 0), 0u);
    EXPECT_NE(both.find("\nLatin: "), std::string::npos);
    EXPECT_EQ(t.persian_finglish("سلام", "to_latin").rfind("Latin: ", 0), 0u);
    // An unknown mode falls back to Persian output instead of an error.
    EXPECT_EQ(t.persian_finglish("salam", "whatever").rfind("Persian: ", 0), 0u);
}

}  // namespace
}  // namespace pelunox::tools
