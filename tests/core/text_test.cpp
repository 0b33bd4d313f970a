// The text helpers of the core: ASCII syntax inside UTF-8 text, UTF-8
// structure, decoding and character cuts, Unicode white space and trims.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

using namespace pelunox;

TEST(CoreText, AsciiHelpersLeaveOtherBytesAlone)
{
    EXPECT_EQ(ascii_trim(" \t\n\v\f\r x y \r\n"), "x y");
    EXPECT_EQ(ascii_trim("   "), "");
    // U+00A0 (no-break space) is not ASCII white space.
    EXPECT_EQ(ascii_trim("\xC2\xA0x "), "\xC2\xA0x");
    EXPECT_EQ(ascii_lower("AbZ-\xC3\x89"), "abz-\xC3\x89");

    const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                           {'F', 15}, {'g', -1}, {'/', -1}, {':', -1}, {'\xC3', -1}};
    for (auto [c, v] : digits)
        EXPECT_EQ(hex_digit_value(c), v) << c;
}

// The plain decimal numbers of headers and tables: the value for the forms
// a number takes, nothing for anything around or instead of one.
TEST(CoreText, DecimalNumbers)
{
    const std::pair<const char*, double> numbers[] = {
        {"0", 0.0},  {"42", 42.0}, {"-7", -7.0}, {"+3", 3.0},      {"1.5", 1.5},
        {".5", 0.5}, {"5.", 5.0},  {"2e3", 2e3}, {"2.5E-1", 0.25}, {"1e+2", 100.0},
    };
    for (const auto& [text, want] : numbers)
        EXPECT_EQ(parse_decimal(text), want) << '"' << text << '"';
    for (const char* text :
         {"", "+", ".", "-.", "1e", "1e+", "e5", " 1", "1 ", "0x10", "inf", "nan", "1,5", "1.2.3", "--1", "1e5x"})
        EXPECT_EQ(parse_decimal(text), std::nullopt) << '"' << text << '"';
}

TEST(CoreText, Utf8StructureAndCuts)
{
    const std::pair<std::string_view, bool> texts[] = {
        {"", true},
        {"plain", true},
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80", true},
        {"\x80", false},                  // continuation byte alone
        {"\xD8", false},                  // lead byte at the end
        {"\xE2\x82x", false},             // sequence cut by an ASCII byte
        {"\xF8\x80\x80\x80\x80", false},  // no such lead byte
    };
    for (auto [text, ok] : texts)
        EXPECT_EQ(utf8_well_formed(text), ok) << testing::PrintToString(std::string(text));

    EXPECT_EQ(utf8_first_chars("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 2), "\xD8\xB3\xD9\x84");
    EXPECT_EQ(utf8_first_chars("ab\xF0\x9F\x98\x80"
                               "c",
                               3),
              "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_first_chars("abc", 10), "abc");
    EXPECT_EQ(utf8_last_chars("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 2), "\xD8\xA7\xD9\x85");
    EXPECT_EQ(utf8_last_chars("a\xF0\x9F\x98\x80z", 2), "\xF0\x9F\x98\x80z");
    EXPECT_EQ(utf8_last_chars("abc", 10), "abc");
    EXPECT_EQ(utf8_last_chars("abc", 0), "");
    EXPECT_EQ(utf8_first_chars("abc", 0), "");
}

TEST(CoreText, Utf8ValidAgreesWithTheLossyReading)
{
    const std::pair<std::string, bool> texts[] = {
        {"", true},
        {"sixteen ascii ch", true},
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80 and more ascii after", true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"abcdefgh\xE2\x82", false},  // cut at the end
    };
    for (const auto& [text, ok] : texts) {
        EXPECT_EQ(utf8_valid(text), ok) << testing::PrintToString(text);
        EXPECT_EQ(utf8_lossy(text) == text, ok) << testing::PrintToString(text);
    }
    // A bad byte at every place of the eight-byte blocks is found.
    for (size_t at = 0; at < 24; ++at) {
        std::string text(24, 'x');
        text[at] = '\xFF';
        EXPECT_FALSE(utf8_valid(text)) << at;
    }
}

TEST(CoreText, AsciiTrimVariants)
{
    struct Case {
        std::string_view in, both, start, end, blanks_and_newlines;
    };
    const Case cases[] = {
        {"", "", "", "", ""},
        {" \t\r\n", "", "", "", ""},
        {"\f x \v", "x", "x \v", "\f x", "\f x \v"},  // \f and \v are kept by the line trim
        {"\r\nline\r\n", "line", "line\r\n", "\r\nline", "line"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(ascii_trim(c.in), c.both);
        EXPECT_EQ(ascii_trim_start(c.in), c.start);
        EXPECT_EQ(ascii_trim_end(c.in), c.end);
        EXPECT_EQ(trim_blanks_and_newlines(c.in), c.blanks_and_newlines);
        EXPECT_EQ(ascii_blank(c.in), c.both.empty());
    }
}

TEST(CoreText, UnicodeSpaceIsTheWhiteSpaceProperty)
{
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                               0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : spaces)
        EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<uint32_t>(c);
    // Zero-width space and joiners, the byte-order mark and U+180E are not White_Space.
    const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,  0x180E,
                               0x200B, 0x200D, 0x2027, 0x202A, 0x2060, 0xFEFF, 0xFFFD};
    for (char32_t c : others)
        EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(CoreText, UnicodeTrim)
{
    struct Case {
        std::string_view in, both, start, end;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {"\xC2\xA0\xE3\x80\x80", "", "", ""},  // no-break space, ideographic space
        {"\xE2\x80\x83x y\xE2\x80\xA8", "x y", "x y\xE2\x80\xA8", "\xE2\x80\x83x y"},
        {"\xC2\x85\xD8\xB3\xC2\x85", "\xD8\xB3", "\xD8\xB3\xC2\x85", "\xC2\x85\xD8\xB3"},
        // Zero-width space is no white space.
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
         "\xE2\x80\x8Bx\xE2\x80\x8B"},
        // Malformed bytes stop the trim and stay: a lone continuation byte, a
        // cut sequence, an overlong space.
        {" \x85 ", "\x85", "\x85 ", " \x85"},
        {" \xE3\x80 ", "\xE3\x80", "\xE3\x80 ", " \xE3\x80"},
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(unicode_trim(c.in), c.both);
        EXPECT_EQ(unicode_trim_start(c.in), c.start);
        EXPECT_EQ(unicode_trim_end(c.in), c.end);
        EXPECT_EQ(unicode_blank(c.in), c.both.empty());
    }
}

TEST(CoreText, Utf8DecodeAndEncode)
{
    struct Case {
        std::string_view in;
        char32_t code;
        size_t size;
        bool valid;
    };
    const Case cases[] = {
        {"a", U'a', 1, true},
        {"\xD8\xB3", 0x633, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\x80", 0xFFFD, 1, false},              // continuation byte alone
        {"\xC0\x80", 0xFFFD, 1, false},          // overlong NUL
        {"\xE0\x80\xA0", 0xFFFD, 1, false},      // overlong space
        {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
        {"\xE2\x82", 0xFFFD, 1, false},          // cut at the end
        {"\xE2\x82x", 0xFFFD, 1, false},         // cut by an ASCII byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        Utf8Char got = utf8_decode(c.in, 0);
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(got.size, c.size);
        EXPECT_EQ(got.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(utf8_encode(c.code), c.in);
        }
    }
    EXPECT_EQ(utf8_encode(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8_encode(0x110000), "\xEF\xBF\xBD");

    EXPECT_EQ(utf8_char_count("a\xD8\xB3\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(utf8_prefix_bytes("a\xD8\xB3\xF0\x9F\x98\x80", 2), 3u);
    EXPECT_EQ(utf8_prefix_bytes("a\xD8\xB3", 5), 3u);
}

// Every tail length decodes back to its bytes, and a bad digit anywhere in
// a long text is found at its offset.
TEST(Text, Base64RoundTripsAndFindsBadDigits)
{
    std::string bytes;
    for (int n = 0; n < 300; ++n) {
        auto decoded = base64_decode_checked(base64_encode(bytes));
        ASSERT_TRUE(decoded) << n;
        EXPECT_EQ(*decoded, bytes) << n;
        bytes.push_back(static_cast<char>(n * 37));
    }
    std::string text = base64_encode(bytes);
    text[201] = '-';
    auto bad = base64_decode_checked(text);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid symbol 45, offset 201.");
}

// Both alphabets, with padding and without: what each decoder takes and
// what it refuses (the other alphabet's digits, padding where it may not
// stand, bits past the data, white space).
TEST(Text, Base64AlphabetsAndPadding)
{
    using A = Base64Alphabet;
    using P = Base64Padding;
    EXPECT_EQ(base64_encode("\xFB\xFF", A::standard, true), "+/8=");
    EXPECT_EQ(base64_encode("\xFB\xFF", A::url_safe, true), "-_8=");
    EXPECT_EQ(base64_encode("\xFB\xFF", A::url_safe, false), "-_8");
    EXPECT_EQ(base64url_encode("a"), "YQ");
    EXPECT_EQ(base64_encode("a"), "YQ==");
    struct Case {
        const char* in;
        A alphabet;
        P padding;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"+/8=", A::standard, P::required, "\xFB\xFF"},
        {"-_8=", A::standard, P::required, std::nullopt},
        {"-_8=", A::url_safe, P::required, "\xFB\xFF"},
        {"+/8=", A::url_safe, P::required, std::nullopt},
        {"-_8", A::url_safe, P::required, std::nullopt},
        {"-_8", A::url_safe, P::optional, "\xFB\xFF"},
        {"-_8=", A::url_safe, P::optional, "\xFB\xFF"},
        {"-_8==", A::url_safe, P::optional, std::nullopt},
        {"-_8", A::url_safe, P::none, "\xFB\xFF"},
        {"-_8=", A::url_safe, P::none, std::nullopt},
        {"YQ==", A::standard, P::required, "a"},
        {"YR==", A::standard, P::required, std::nullopt},  // bits past the data
        {"YR", A::url_safe, P::none, std::nullopt},
        {"Y", A::url_safe, P::none, std::nullopt},
        {"YQ==YQ==", A::standard, P::required, std::nullopt},
        {"Y=Q=", A::standard, P::required, std::nullopt},
        {"YQ== ", A::standard, P::required, std::nullopt},
        {"", A::standard, P::required, ""},
        {"", A::url_safe, P::none, ""},
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.in, c.alphabet, c.padding);
        EXPECT_EQ(r.has_value(), c.out.has_value()) << c.in;
        if (r && c.out)
            EXPECT_EQ(*r, *c.out) << c.in;
    }
    std::string bytes;
    for (int n = 0; n < 64; ++n) {
        for (bool pad : {true, false}) {
            auto back = base64_decode(base64_encode(bytes, A::url_safe, pad), A::url_safe, pad ? P::required : P::none);
            ASSERT_TRUE(back) << n;
            EXPECT_EQ(*back, bytes) << n;
        }
        bytes.push_back(static_cast<char>(n * 53 + 7));
    }
}

// TOML's basic strings: each escape TOML has, \uXXXX for the other
// controls, and UTF-8 copied as it is.
TEST(CoreText, TomlBasicStringsReadBackAsWritten)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\""},
        {"t\tn\nr\rb\bf\f", "\"t\\tn\\nr\\rb\\bf\\f\""},
        {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001F\\u007F\""},
        {"\xD9\x81\xD8\xA7 \xE2\x82\xAC", "\"\xD9\x81\xD8\xA7 \xE2\x82\xAC\""},
    };
    for (const auto& [text, written] : cases)
        EXPECT_EQ(toml_basic_string(text), written);
}

// Quoted literals: the short escapes, every control character (C1 ones
// too, which are two bytes of UTF-8) as \u{hex}, the three ways with bytes
// that are not UTF-8, and the characters a caller adds.
TEST(CoreText, QuotedLiteralsEscapeControlsAndWhatTheRulesName)
{
    using Invalid = QuoteRules::Invalid;
    const QuoteRules hex{.invalid = Invalid::hex}, replaced{.invalid = Invalid::replaced};
    const QuoteRules no_break_space{.escaped = [](char32_t c) { return c == 0xA0; }};
    struct Case {
        std::string text;
        QuoteRules rules;
        std::string quoted;
    } cases[] = {
        {"plain", {}, "\"plain\""},
        {"a \"q\" \\ b", {}, "\"a \\\"q\\\" \\\\ b\""},
        {std::string("t\tn\nr\r\0", 7), {}, "\"t\\tn\\nr\\r\\0\""},
        {"\x1b[2J\x7f", {}, "\"\\u{1b}[2J\\u{7f}\""},
        {"c1 \xC2\x85 \xC2\x9F", {}, "\"c1 \\u{85} \\u{9f}\""},
        {"\xD9\x81\xD8\xA7 \xE2\x82\xAC", {}, "\"\xD9\x81\xD8\xA7 \xE2\x82\xAC\""},
        {"bad \xff\xC2", {}, "\"bad \xff\xC2\""},
        {"bad \xff\xC2", hex, "\"bad \\xff\\xc2\""},
        {"bad \xff\xC2", replaced, "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a\xC2\xA0"
         "b\xC2\xA9",
         no_break_space, "\"a\\u{a0}b\xC2\xA9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoted_literal(c.text, c.rules), c.quoted) << c.quoted;
}

namespace {

// What a real POSIX shell makes of `command`: its standard output.
std::string shell_output(const std::string& command)
{
    std::string out;
    FILE* sh = ::popen(command.c_str(), "r");  // /bin/sh -c command
    if (!sh)
        return "(no shell)";
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, sh)) > 0;)
        out.append(buf, n);
    ::pclose(sh);
    return out;
}

}  // namespace

// A quoted word put in a command line comes back as one argument holding
// the very bytes, whatever they are; a NUL, which no argument can carry, is
// refused.
TEST(CoreText, ShellQuotedWordsReachTheCommandAsTheyStand)
{
    const std::string words[] = {
        "",
        "plain",
        "-n",
        "--help=x",
        "it's",
        "''",
        "'",
        "a b\tc",
        "line\nbreak\n",
        "$(echo no) `echo no` $HOME ${x:-y}",
        "*?[a] ~ ~/x",
        "\"dq\" \\ \\'",
        "; rm -rf x && |& > < #",
        "\xD9\x81\xD8\xA7 \xE2\x82\xAC",
        "bad \xff\xC2",
        "\x1b[2J\r",
    };
    for (const std::string& word : words) {
        auto quoted = shell_quoted(word);
        ASSERT_TRUE(quoted) << word;
        // "$#" proves it stayed one word; printf %s gives its bytes back.
        EXPECT_EQ(shell_output("set -- " + *quoted + "; printf '%s|' \"$#\" \"$@\""), "1|" + word + "|") << word;
    }
    EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
    EXPECT_FALSE(shell_quoted(std::string("a\0b", 3)));
    EXPECT_FALSE(shell_quoted(std::string(1, '\0')));
}
