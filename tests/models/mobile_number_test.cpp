#include <gtest/gtest.h>

#include "models/mobile_number.hpp"

using pelunox::models::normalize_mobile;

TEST(NormalizeMobile, Table)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"no digits here", ""},
        {"9121234567", "+989121234567"},            // 10 digits beginning with 9
        {"09121234567", "+989121234567"},           // 11 digits beginning with 0
        {"+98 912 123 4567", "+989121234567"},      // already international
        {"(0912) 123-4567", "+989121234567"},       // punctuation dropped
        {"۰۹۱۲۱۲۳۴۵۶۷", "+989121234567"},           // Persian digits
        {"٠٩١٢١٢٣٤٥٦٧", "+989121234567"},           // Arabic-Indic digits
        {"۰9١2 123 4567", "+989121234567"},         // mixed scripts
        {"8121234567", "+8121234567"},              // 10 digits not beginning with 9
        {"19121234567", "+19121234567"},            // 11 digits not beginning with 0
        {"091212345678", "+091212345678"},          // 12 digits beginning with 0
        {"12", "+12"},
        {"0", "+0"},
        {"१२३", ""},                                // other scripts' digits are not kept
        {"\xD9", ""},                               // truncated sequence
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_mobile(c.in), c.out) << c.in;
}
