// Reading codes out of texts: sign-in codes (runs, keyword distance, Persian
// and Arabic digits) and the one pairing candidate a message may offer.

#include <gtest/gtest.h>

#include "secretary/onboarding/codes.hpp"

namespace pelunox::secretary {
namespace {

using login::code_runs;
using login::CodeRun;
using login::entry_code;

TEST(CodeRuns, KeepsRunsOfFourToEightCountingCharacters)
{
    EXPECT_EQ(code_runs("Your code: 12 345678 9"), (std::vector<CodeRun>{{14, "345678"}}));
    // Persian digits are read as ASCII; positions count characters, not bytes.
    EXPECT_EQ(code_runs("code ۱۲۳۴۵"), (std::vector<CodeRun>{{5, "12345"}}));
    EXPECT_EQ(code_runs("کد: ٤٤٤٤ x 1234"), (std::vector<CodeRun>{{4, "4444"}, {11, "1234"}}));
    // A run of ten digits is not cut into a code; three plus three is not bridged.
    EXPECT_TRUE(code_runs("1234567890").empty());
    EXPECT_TRUE(code_runs("123 456").empty());
}

TEST(EntryCode, PicksTheRunNearestAfterTheKeyword)
{
    struct Case {
        const char* text;
        bool plausible;
        std::optional<std::string> code;
    } cases[] = {
        {"Your verification code is 918273. Order 5521 shipped.", true, "918273"},
        // An order number ahead of the keyword is not the code, though nearer.
        {"Order 5521 shipped. Your verification code is 918273", true, "918273"},
        // Without a run after the keyword, the nearest before it.
        {"Order 5521: 4821 is your code", true, "4821"},
        {"Code 1111, then order 2222, then 3333", true, "1111"},
        {"Use 4821 to sign in", true, "4821"},
        {"Use 4821 to sign in", false, std::nullopt},
        {"Meet at 1030 in room 2201", true, std::nullopt},
        {"کد ورود شما: ۷۳۸۲۹۱", true, "738291"},
        {"CODE 1111 or 2222222", true, "1111"},  // keywords match whatever the case
        {"no digits here", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_code(c.text, c.plausible), c.code) << c.text;
}

// A message offers one candidate at most, so one message cannot try a list
// of codes (a fix: reading every run and every pair of neighbours would let
// one message try hundreds).
TEST(PairingCode, AMessageOffersOneCandidateAtMost)
{
    struct Case {
        const char* text;
        bool carries;
    } cases[] = {
        {"123456", true},
        {"My code is 123 456", true},
        {"123-456", true},
        {"۱۲۳۴۵۶", true},
        {"١٢٣٤٥٦", true},
        {"code:123456!", true},
        {"1234567", false},
        {"12 34 56", false},
        {"12345", false},
        {"0123456", false},
        {"99 123 456", false},
        {"111111 222222 123456 333333", false},
        {"111111\n123456", false},  // two runs joined: "111111123456"
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pairing::text_carries_code(c.text, "123456"), c.carries) << c.text;
    EXPECT_FALSE(pairing::text_carries_code("anything", ""));
    EXPECT_EQ(pairing::pairing_candidate("99 123"), "99123");
    EXPECT_EQ(pairing::pairing_candidate("hello"), std::nullopt);
}

}  // namespace
}  // namespace pelunox::secretary
