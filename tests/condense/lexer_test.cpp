/*
 * Checks three readings of a shell command line: splitting it into plain words, cutting it into
 * tokens with kind and offset, and deciding whether it holds a construct that must be refused.
 * Splitting removes quotes, whereas tokens keep them as written. The cases are tables of lines and
 * expected results, and a failing row of a table prints its line.
 */
#include <gtest/gtest.h>

#include "condense/src/discover/lexer.hpp"

namespace lx = pelunox::condense::lexer;
using lx::TokenKind;

TEST(ShellSplit, QuotesEscapesAndSeparators)
{
    // Quotes and backslashes disappear from the words, even in "x\n", which gives xn. An empty
    // pair of quotes yields no word, and a newline does not separate words. An open quote or a
    // final backslash is accepted.
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"git commit -m 'fix: a b'", {"git", "commit", "-m", "fix: a b"}},
        {R"('a'"'"'b')", {"a'b"}},
        {R"(a\ b c)", {"a b", "c"}},
        {R"(a "" b)", {"a", "b"}},
        {R"("x\n")", {"xn"}},
        {"a\tb", {"a", "b"}},
        {"a\nb", {"a\nb"}},
        {"'unterminated x", {"unterminated x"}},
        {"trailing\\", {"trailing"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lx::shell_split(c.line), c.words) << c.line;
}

TEST(TokenizeInner, KindsValuesAndOffsets)
{
    auto t = lx::tokenize_inner("go test 2>&1 | tail -5", false);
    std::vector<std::tuple<TokenKind, std::string, size_t>> got;
    for (const auto& k : t)
        got.emplace_back(k.kind, k.value, k.offset);
    // Offsets are byte positions in the line: "go test " takes eight bytes, so the redirect starts
    // at 8. The digit before ">" belongs to the redirect.
    std::vector<std::tuple<TokenKind, std::string, size_t>> want = {
        {TokenKind::Arg, "go", 0},       {TokenKind::Arg, "test", 3}, {TokenKind::Redirect, "2>&1", 8},
        {TokenKind::Pipe, "|", 13},      {TokenKind::Arg, "tail", 15}, {TokenKind::Arg, "-5", 20}};
    EXPECT_EQ(got, want);

    auto values = [](const char* line) {
        std::vector<std::pair<TokenKind, std::string>> out;
        for (const auto& k : lx::tokenize_inner(line, false))
            out.emplace_back(k.kind, k.value);
        return out;
    };
    using V = std::vector<std::pair<TokenKind, std::string>>;
    // Redirects need no blanks around them. Their target is a separate Arg, except for descriptor
    // forms such as "1>&-", which form one token.
    EXPECT_EQ(values("a>b"), (V{{TokenKind::Arg, "a"}, {TokenKind::Redirect, ">"}, {TokenKind::Arg, "b"}}));
    EXPECT_EQ(values("10>>log"), (V{{TokenKind::Redirect, "10>>"}, {TokenKind::Arg, "log"}}));
    EXPECT_EQ(values("foo$BAR"), (V{{TokenKind::Arg, "foo"}, {TokenKind::Arg, "$BAR"}}));
    EXPECT_EQ(values("a |& b || c && d; e &"),
              (V{{TokenKind::Arg, "a"}, {TokenKind::PipeStderr, "|&"}, {TokenKind::Arg, "b"},
                 {TokenKind::Operator, "||"}, {TokenKind::Arg, "c"}, {TokenKind::Operator, "&&"},
                 {TokenKind::Arg, "d"}, {TokenKind::Operator, ";"}, {TokenKind::Arg, "e"},
                 {TokenKind::Special, "&"}}));
    EXPECT_EQ(values("x &>> f 1>&- <<EOF"),
              (V{{TokenKind::Arg, "x"}, {TokenKind::Redirect, "&>>"}, {TokenKind::Arg, "f"},
                 {TokenKind::Redirect, "1>&-"}, {TokenKind::Redirect, "<<"}, {TokenKind::Arg, "EOF"}}));
    EXPECT_EQ(values(R"(echo "a | b" \; 'c')"),
              (V{{TokenKind::Arg, "echo"}, {TokenKind::Arg, "\"a | b\""}, {TokenKind::Arg, "\\;"},
                 {TokenKind::Arg, "'c'"}}));
    // Newlines as operators, a carriage return standing for one.
    auto nl = lx::tokenize_inner("a\r\nb", true);
    // The carriage return and the newline each give an operator, so there are four tokens, not
    // three.
    ASSERT_EQ(nl.size(), 4u);
    EXPECT_EQ(nl[1].kind, TokenKind::Operator);
    EXPECT_EQ(nl[1].value, "\n");
    EXPECT_TRUE(lx::tokenize_inner("", false).empty());
}

TEST(UnattestableConstruct, Table)
{
    // Single quotes or a backslash disarm "$(", but double quotes do not, although they do disarm
    // "<(". Redirects to a file or from one are refused, while those to /dev/null or between
    // descriptors pass. Arithmetic is refused too, whereas plain variables are not.
    struct Case {
        const char* line;
        bool refused;
    } cases[] = {
        {"echo \"$(date)\"", true},
        {"echo `date`", true},
        {"echo '$(date)'", false},
        {"echo \\$(date)", false},
        {"diff <(a) <(b)", true},
        {"echo \"<(a)\"", false},
        {"cargo test > out.txt", true},
        {"sort < in.txt", true},
        {"cat <<EOF", true},
        {"cargo test 2>&1", false},
        {"cargo test 2>/dev/null", false},
        {"cargo test >/dev/null 2>&1", false},
        {"cargo test &> /dev/null", false},
        {"cargo test 2>&-", false},
        {"echo $((1+2))", true},
        {"echo $HOME ${PATH}", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lx::contains_unattestable_construct(c.line), c.refused) << c.line;
}
