#include <gtest/gtest.h>

#include "executor/lexer.hpp"
#include "executor/unicode.hpp"

using namespace pelunox::executor;

namespace {

// The debug forms of the tokens of a text joined by blanks, or "error: " + message.
std::string lex(std::string_view text)
{
    auto toks = lexer::tokenize(text);
    if (!toks)
        return "error: " + toks.error().message();
    std::string out;
    for (const Tok& t : *toks) {
        if (!out.empty())
            out += ' ';
        out += t.debug();
    }
    return out;
}

}  // namespace

TEST(Lexer, TokensAndErrors)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"a<=b", "Name(\"a\") Op(\"<=\") Name(\"b\")"},
        {"a=<b", "Name(\"a\") Op(\"=\") Op(\"<\") Name(\"b\")"},
        {"x.y(1)", "Name(\"x\") Dot Name(\"y\") LParen Int(1) RParen"},
        {"[{}]:,", "LBracket LBrace RBrace RBracket Colon Comma"},
        {"a**b//c != d == e >= f", "Name(\"a\") Op(\"**\") Name(\"b\") Op(\"//\") Name(\"c\") Op(\"!=\") "
                                   "Name(\"d\") Op(\"==\") Name(\"e\") Op(\">=\") Name(\"f\")"},
        {"x += 1", "Name(\"x\") Op(\"+\") Op(\"=\") Int(1)"},
        {"! % * / -", "Op(\"!\") Op(\"%\") Op(\"*\") Op(\"/\") Op(\"-\")"},
        {"9223372036854775807", "Int(9223372036854775807)"},
        {"9223372036854775808", "error: Bad int"},
        {"1.5 1.", "Float(1.5) Float(1.0)"},
        {"1.2.3", "error: Bad float"},
        {"1..2", "error: Bad float"},
        {"1e3", "Int(1) Name(\"e3\")"},
        {".5", "Dot Int(5)"},
        {"10000000000000000.0 0.00001 0.25", "Float(1e16) Float(1e-5) Float(0.25)"},
        {"f'a{b}' F\"c\"", "FStr(\"a{b}\") FStr(\"c\")"},
        {"r'\\n'", "Str(\"\\\\n\")"},
        {"rb'x'", "Name(\"rb\") Str(\"x\")"},
        {"f`x`", "Name(\"f\") Str(\"x\")"},
        {"`tick`", "Str(\"tick\")"},
        {"'''a'b'''", "Str(\"a'b\")"},
        {"'''a''''", "error: Unterminated string literal"},
        {"\"a\\\"b\"", "Str(\"a\\\"b\")"},
        {"'line\nbreak'", "Str(\"line\\nbreak\")"},
        {"'open", "error: Unterminated string literal"},
        {"x # note", "error: Unexpected character: #"},
        {"a; b", "error: Unexpected character: ;"},
        {"a & b", "error: Unexpected character: &"},
        {"نام_۱ = 2", "Name(\"نام_۱\") Op(\"=\") Int(2)"},
        {"۱", "error: Unexpected character: ۱"},
        {"x\u3000y", "Name(\"x\") Name(\"y\")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lex(c.text), c.expected) << "text: " << c.text;
}

TEST(Lexer, StringEscapes)
{
    struct Case {
        std::string_view literal;
        std::string_view decoded;
    };
    const Case cases[] = {
        {R"('\u00e9')", "é"},
        {R"('\ud83d\ude00')", "\U0001F600"},
        {R"('\ud83d')", R"(\ud83d)"},
        {R"('\ude00')", R"(\ude00)"},
        {R"('\ud83dx\ude00')", R"(\ud83dx\ude00)"},
        {R"('\u00')", R"(\u00)"},
        {R"('\x41\x4')", R"(A\x4)"},
        {R"('\x4g')", R"(\x4g)"},
        {R"('\q\a\b\f\v\U0001')", R"(\q\a\b\f\v\U0001)"},
        {R"('\n\r\t\\\'\"')", "\n\r\t\\'\""},
        {R"('a\0b')", std::string_view("a\0b", 3)},
        {R"(r"a\"b")", R"(a\"b)"},
        {R"(R'\u00e9')", R"(\u00e9)"},
        {R"(f'\x41{x}')", "A{x}"},
        {R"(`a\`b`)", R"(a\`b)"},
        {R"('')", ""},
        {R"("""x""")", "x"},
    };
    for (const auto& c : cases) {
        std::u32string chars = unicode::decode(c.literal);
        auto r = read_string(chars, 0);
        ASSERT_TRUE(r) << c.literal << ": " << r.error().message();
        EXPECT_EQ(r->text, c.decoded) << c.literal;
        EXPECT_EQ(r->end, chars.size()) << c.literal;
    }
}

TEST(Lexer, ReadStringPositionsAndErrors)
{
    std::u32string chars = unicode::decode("x = f'é{a}' + 1");
    auto r = read_string(chars, 4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "é{a}");
    EXPECT_TRUE(r->is_fstring);
    EXPECT_EQ(r->end, 11u);  // characters, not bytes

    EXPECT_EQ(read_string(chars, 0).error().message(), "Expected string quote");
    EXPECT_EQ(read_string(chars, 100).error().message(), "Expected string quote");
    std::u32string open = unicode::decode("'abc\\");
    EXPECT_EQ(read_string(open, 0).error().message(), "Unterminated string literal");
}

TEST(Lexer, Identifiers)
{
    for (std::string_view yes : {"_", "a1", "نام", "x۱", "Straße", "_x_"})
        EXPECT_TRUE(lexer::is_identifier(yes)) << yes;
    for (std::string_view no : {"", "1a", "a-b", "a b", "۱x", "a.b"})
        EXPECT_FALSE(lexer::is_identifier(no)) << no;
}
