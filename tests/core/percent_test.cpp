// The percent decoders of the core and their two rules, and the encoder's
// sets.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/percent.hpp"

using namespace pelunox;

namespace {

struct DecodeCase {
    const char* in;
    const char* path;  // percent_decode
    const char* form;  // form_decode
    bool utf8;         // percent_decode_utf8 gives the path's result
};

}  // namespace

// "+" is a space only in a form; "%2F" gives a "/" inside the piece; an
// escape without two hex digits stands for itself; the UTF-8 reading
// refuses bytes that are no text, overlong forms and surrogates included.
TEST(Percent, DecodersAgreeButOnPlusAndText)
{
    const DecodeCase cases[] = {
        {"a+b", "a+b", "a b", true},
        {"a%20b", "a b", "a b", true},
        {"%2B", "+", "+", true},
        {"a%2Fb", "a/b", "a/b", true},
        {"a%2fb", "a/b", "a/b", true},
        {"100%", "100%", "100%", true},
        {"%4", "%4", "%4", true},
        {"%zz%41", "%zzA", "%zzA", true},
        {"%%41", "%A", "%A", true},
        {"%C3%A9", "\xC3\xA9", "\xC3\xA9", true},
        {"%FF", "\xFF", "\xFF", false},
        {"%C0%AF", "\xC0\xAF", "\xC0\xAF", false},             // overlong "/"
        {"%ED%A0%80", "\xED\xA0\x80", "\xED\xA0\x80", false},  // a surrogate
        {"%E2%82", "\xE2\x82", "\xE2\x82", false},             // cut short
        {"", "", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.path) << c.in;
        EXPECT_EQ(form_decode(c.in), c.form) << c.in;
        auto text = percent_decode_utf8(c.in);
        EXPECT_EQ(text.has_value(), c.utf8) << c.in;
        if (text && c.utf8)
            EXPECT_EQ(*text, c.path) << c.in;
    }
}

TEST(Percent, EncoderSets)
{
    struct Case {
        const char* in;
        PercentSet set;
        const char* out;
    };
    const Case cases[] = {
        {"a b/c?d=e&f+g~h.i_j-k", PercentSet::component, "a%20b%2Fc%3Fd%3De%26f%2Bg~h.i_j-k"},
        {"\xC3\xA9", PercentSet::component, "%C3%A9"},
        {"%41", PercentSet::component, "%2541"},
        {"/a b/c?d#e<f>`{g}\"", PercentSet::path, "/a%20b/c%3Fd%23e%3Cf%3E%60%7Bg%7D%22"},
        {"/a+b@c:d;e=f", PercentSet::path, "/a+b@c:d;e=f"},
        {"a b\x01\x7F\xC3\xA9", PercentSet::c0, "a b%01%7F%C3%A9"},
        {"a=%41 b#c\x01\x7F\xC3\xA9&d=\"<>?", PercentSet::passed_on, "a=%41%20b%23c%01%7F%C3%A9&d=\"<>?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.in, c.set), c.out) << c.in;
    // A component round-trips through either decoder, "+" and "%" included.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(percent_decode(percent_encode(all)), all);
    EXPECT_EQ(form_decode(percent_encode(all)), all);
}

// Query strings and form bodies: where a query starts and ends in a target,
// which pieces make pairs, and which pair a name finds.
TEST(Percent, QueryStringsAndForms)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* text;
        Pairs pairs;
    };
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
        {"q=a+b%20c&q=%26", {{"q", "a b c"}, {"q", "&"}}},
        {"%63ode=x%3Dy=z", {{"code", "x=y=z"}}},
        {"=v&k", {{"", "v"}, {"k", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_form(c.text), c.pairs) << c.text;
    EXPECT_EQ(form_value("a=1&code=x&code=y", "code"), "x");
    EXPECT_EQ(form_value("%63ode=x", "code"), "x");
    EXPECT_EQ(form_value("a=1", "code"), std::nullopt);
    EXPECT_EQ(form_value("code", "code"), "");

    EXPECT_EQ(query_of("/callback?code=1&state=2#frag"), "code=1&state=2");
    EXPECT_EQ(query_of("/callback#x?y"), "");
    EXPECT_EQ(query_of("/callback"), "");
    EXPECT_EQ(query_of("/a?b?c"), "b?c");
    EXPECT_EQ(query_of("pelunox://signin?code=1"), "code=1");
}
