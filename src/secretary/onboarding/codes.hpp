#pragma once
// Reading one-time codes out of texts: the digit mapping (Arabic-Indic and
// Persian digits count as ASCII), the code runs of a text, the code a sign-in
// text most likely carries, and the one pairing candidate a message offers.
// Pure functions of their inputs.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::secretary::login {

// The ASCII digit of a character: itself for "0".."9", the digit of the same
// value for U+0660..U+0669 and U+06F0..U+06F9; nothing for anything else.
std::optional<char> ascii_digit(char32_t c);

// The text with Arabic-Indic and Persian digits as ASCII; everything else
// unchanged.
std::string normalize_digits(std::string_view text);

// A run of 4 to 8 digits; `start` counts characters (not bytes) from 0.
struct CodeRun {
    std::size_t start = 0;
    std::string digits;  // ASCII

    bool operator==(const CodeRun&) const = default;
};

// The runs of 4 to 8 consecutive digits, in order; shorter and longer runs
// are dropped whole and separators are never bridged.
std::vector<CodeRun> code_runs(std::string_view text);

// Words that mark a text as carrying a code, matched as plain substrings of
// the lower-cased text.
inline constexpr std::array<std::string_view, 15> kCodeKeywords = {
    "code", "otp", "passcode", "one-time", "verification", "verify", "confirm", "کد",
    "رمز", "تایید", "تائید", "فعالسازی", "فعال سازی", "امنیتی", "یکبار"};

// Whether the lower-cased text contains one of the keywords.
bool mentions_code_keyword(std::string_view lowered);

// The code of a sign-in text: with a keyword, the run nearest after the
// first keyword (the nearest before it when none follows); without one, the
// only run. Nothing without runs, with several runs and no keyword, or when
// `plausible` is false.
std::optional<std::string> entry_code(std::string_view text, bool plausible);
// Every run entry_code could give, best first: the runs after the keyword,
// nearest first, then those before it, nearest first (so a caller that
// already tried the first can still reach the text's real code).
std::vector<std::string> entry_codes(std::string_view text, bool plausible);

}  // namespace pelunox::secretary::login

namespace pelunox::secretary::pairing {

using login::normalize_digits;

// The one pairing code a message offers: its only run of digits, or its two
// runs written together; a message with no digits or with three runs or
// more offers nothing. Any number of digits counts here (the caller compares
// lengths), so "123 456" offers "123456" and "99 123 456" nothing: a message
// listing many numbers cannot try many codes at once.
std::optional<std::string> pairing_candidate(std::string_view text);

// Whether the text offers exactly the code; an empty code is never carried.
bool text_carries_code(std::string_view text, std::string_view code);

}  // namespace pelunox::secretary::pairing
