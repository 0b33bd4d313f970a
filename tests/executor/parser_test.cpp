/*
 * Feeds texts to the executor's parser and compares what comes back, tree or error, with an
 * expected text. dump writes an expression tree as one line; outline writes a statement list as
 * indented lines and calls dump for the expressions inside. parse and program wrap these two and
 * turn a failure into a text starting with "error: ", so one table column holds both outcomes. The
 * table tests go through the wrappers, while the tests of indentation, depth and random text call
 * the parser directly. A change to dump's format touches the expected texts of both tables, a
 * change to outline's only those of the statement table.
 */
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "executor/parser.hpp"

using namespace pelunox::executor;

namespace {

// Declared ahead because dump and dump_list call each other: a list's elements are expressions
// that may hold lists again.
std::string dump(const Expr& e);

std::string dump_list(const std::vector<Expr>& xs)
{
    // An empty out marks the first element, which gets no space before it. Elements 1 and 2 give
    // "1 2", and no elements give "", which is why the tuple case in dump adds its own space only
    // when there are elements.
    std::string out;
    for (const Expr& x : xs)
        out += (out.empty() ? "" : " ") + dump(x);
    return out;
}

// A compact S-expression of a tree: (+ 1 (* 2 3)), (call f 1 b=2), (. s strip).
std::string dump(const Expr& e)
{
    // The lambda is compiled once for each node type, and if constexpr drops the branches that
    // don't fit, so a branch may use fields that only its own type has. The recursion goes as deep
    // as the tree, so dump relies on the parser's depth limit.
    return std::visit(
        [](const auto& n) -> std::string {
            using T = std::decay_t<decltype(n)>;
            // The chain ends in a plain else that takes the conditional expression. A node type
            // added to the variant without a branch here would land in that else, and would fail
            // to compile unless it had cond, then and orelse.
            if constexpr (std::is_same_v<T, expr::Int>) return std::to_string(n.value);
            else if constexpr (std::is_same_v<T, expr::Float>) return float_debug(n.value);
            else if constexpr (std::is_same_v<T, expr::Str>) return debug_quote(n.value);
            else if constexpr (std::is_same_v<T, expr::FStr>) return "f" + debug_quote(n.value);
            else if constexpr (std::is_same_v<T, expr::Bool>) return n.value ? "True" : "False";
            else if constexpr (std::is_same_v<T, expr::None>) return "None";
            else if constexpr (std::is_same_v<T, expr::Name>) return n.id;
            else if constexpr (std::is_same_v<T, expr::List>) return "[" + dump_list(n.elements) + "]";
            else if constexpr (std::is_same_v<T, expr::Tuple>) return "(tuple" + std::string(n.elements.empty() ? "" : " ") + dump_list(n.elements) + ")";
            else if constexpr (std::is_same_v<T, expr::Dict>) {
                // The brace already makes out one character long, so the test for a separator is
                // size() > 1, not empty(). For {'a': 1, 2: [x]} the first entry follows the brace
                // directly and the second gets a space: {"a":1 2:[x]}.
                std::string out = "{";
                for (const auto& [k, v] : n.entries)
                    out += (out.size() > 1 ? " " : "") + dump(k) + ":" + dump(v);
                return out + "}";
            } else if constexpr (std::is_same_v<T, expr::Call>) {
                // Positional and keyword arguments sit in separate lists, so the text shows all
                // positional ones first, whatever their order in the source: f(1, b=2, 3) becomes
                // (call f 1 3 b=2).
                std::string out = "(call " + dump(*n.func);
                for (const auto& a : n.args)
                    out += " " + dump(a);
                for (const auto& [k, v] : n.kwargs)
                    out += " " + k + "=" + dump(v);
                return out + ")";
            } else if constexpr (std::is_same_v<T, expr::Attribute>) return "(. " + dump(*n.value) + " " + n.attr + ")";
            else if constexpr (std::is_same_v<T, expr::Index>) return "([] " + dump(*n.value) + " " + dump(*n.index) + ")";
            else if constexpr (std::is_same_v<T, expr::BinOp> || std::is_same_v<T, expr::Compare>)
                return "(" + n.op + " " + dump(*n.left) + " " + dump(*n.right) + ")";
            else if constexpr (std::is_same_v<T, expr::BoolOp>) return "(" + n.op + " " + dump(*n.left) + " " + dump(*n.right) + ")";
            else if constexpr (std::is_same_v<T, expr::UnaryOp>) return "(" + n.op + " " + dump(*n.operand) + ")";
            else return "(if " + dump(*n.cond) + " " + dump(*n.then) + " " + dump(*n.orelse) + ")";
        },
        e.node);
}

std::string parse(std::string_view text)
{
    // The result is tested before it is dereferenced; on failure only the message is used.
    auto e = parser::parse_expr_str(text);
    return e ? dump(*e) : "error: " + e.error().message();
}

// An outline of statements: one per line, nested blocks indented by two.
void outline(const StmtList& stmts, int indent, std::string& out)
{
    // The blanks are the outline's own nesting depth, not the indentation of the source, so a body
    // indented by one blank or by eight prints the same.
    std::string pad(static_cast<size_t>(indent), ' ');
    for (const Stmt& s : stmts) {
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                // AugAssign keeps its operator without the equals sign, which is put back here:
                // for x //= 2 the stored op is "//".
                if constexpr (std::is_same_v<T, stmt::Assign>) out += pad + n.target.name + " = " + dump(n.value) + "\n";
                else if constexpr (std::is_same_v<T, stmt::AugAssign>) out += pad + n.target.name + " " + n.op + "= " + dump(n.value) + "\n";
                else if constexpr (std::is_same_v<T, stmt::ExprStmt>) out += pad + dump(n.expr) + "\n";
                else if constexpr (std::is_same_v<T, stmt::If>) {
                    out += pad + "if " + dump(n.cond) + "\n";
                    outline(n.body, indent + 2, out);
                    // An If has no flag for its else, so an empty orelse prints nothing. An elif
                    // has no form of its own either: it shows up as an If nested in orelse, one
                    // level deeper for each elif.
                    if (!n.orelse.empty()) {
                        out += pad + "else\n";
                        outline(n.orelse, indent + 2, out);
                    }
                } else if constexpr (std::is_same_v<T, stmt::For>) {
                    // The loop target is stored as a single text, even for several names. The
                    // angle brackets show where it starts and ends, as in "for <k, v> in".
                    out += pad + "for <" + n.target.name + "> in " + dump(n.iter) + "\n";
                    outline(n.body, indent + 2, out);
                    // Here a flag decides, not the length of the block, so an else clause whose
                    // block is empty would still show in the outline.
                    if (n.has_else) {
                        out += pad + "for-else\n";
                        outline(n.orelse, indent + 2, out);
                    }
                } else if constexpr (std::is_same_v<T, stmt::Try>) {
                    out += pad + "try\n";
                    outline(n.body, indent + 2, out);
                    // Only the presence of a handler is printed. "except:" and "except ValueError
                    // as e:" therefore give the same outline, and the table can't tell them apart.
                    if (n.has_handler) {
                        out += pad + "except\n";
                        outline(n.handler, indent + 2, out);
                    }
                    if (n.has_else) {
                        out += pad + "try-else\n";
                        outline(n.orelse, indent + 2, out);
                    }
                    if (n.has_finally) {
                        out += pad + "finally\n";
                        outline(n.finalbody, indent + 2, out);
                    }
                } else if constexpr (std::is_same_v<T, stmt::Return>) out += pad + "return" + (n.value ? " " + dump(*n.value) : "") + "\n";
                else if constexpr (std::is_same_v<T, stmt::Import>) out += pad + "import " + fmt::format("{}", fmt::join(n.names, "|")) + "\n";
                else if constexpr (std::is_same_v<T, stmt::Pass>) out += pad + "pass\n";
                else if constexpr (std::is_same_v<T, stmt::Break>) out += pad + "break\n";
                else out += pad + "continue\n";
            },
            s.node);
    }
}

std::string program(std::string_view text)
{
    // Parsing is all or nothing here: one bad line makes the whole answer the error text, with no
    // outline of the statements before it.
    auto stmts = parser::parse_code(text);
    if (!stmts)
        return "error: " + stmts.error().message();
    std::string out;
    outline(*stmts, 0, out);
    return out;
}

}  // namespace

TEST(ExprParser, TreesAndErrors)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // The expected trees are this parser's own rules, which differ from Python's in places: -2 **
    // 2 groups as (** (- 2) 2), a < b < c nests to the left like a sum, and 2 ** 3 ** 2 is
    // refused. Check the executor before changing one of these rows.
    const Case cases[] = {
        {"x", "x"},
        {"True", "True"},
        {"None", "None"},
        {"and", "and"},
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"7 // 2 % 3", "(% (// 7 2) 3)"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"2 ** 3 ** 2", "error: Unexpected trailing tokens"},
        {"2 ** -1", "(** 2 (- 1))"},
        {"-2 ** 2", "(** (- 2) 2)"},
        {"+1", "error: Unexpected token in expression: Op(\"+\")"},
        {"not a == b", "(not (== a b))"},
        {"not not x", "(not (not x))"},
        {"a not in b", "error: Unexpected trailing tokens"},
        {"a in b", "(in a b)"},
        {"a < b < c", "(< (< a b) c)"},
        {"a or b and c", "(or a (and b c))"},
        {"x if c else y", "(if c x y)"},
        {"x if c", "x"},
        {"a if b else c if d else e", "error: Unexpected trailing tokens"},
        {"a if b else (c if d else e)", "(if b a (if d c e))"},
        {"()", "(tuple)"},
        {"(1)", "1"},
        {"(1,)", "(tuple 1)"},
        {"(1, 2,)", "(tuple 1 2)"},
        {"(1, 2 3)", "error: Expected RParen, got Int(3)"},
        {"(1", "error: Expected ')'"},
        {"[1, 2,]", "error: Unexpected token in expression: RBracket"},
        {"[1 2]", "error: Expected ',' or ']' in list"},
        {"{}", "{}"},
        {"{'a': 1, 2: [x]}", "{\"a\":1 2:[x]}"},
        {"{1, 2}", "error: Expected Colon, got Comma"},
        {"{1: 2", "error: Expected ',' or '}' in dict"},
        {"f(1, b=2, 3)", "(call f 1 3 b=2)"},
        {"f(a == b)", "(call f (== a b))"},
        {"f(1,)", "(call f 1)"},
        {"f(x=)", "error: Unexpected token in expression: RParen"},
        {"f(*xs)", "error: Unexpected token in expression: Op(\"*\")"},
        {"f(1 2)", "error: Expected ',' or ')' in call args"},
        {"s.strip().lower()", "(call (. (call (. s strip)) lower))"},
        {"a[0][1]", "([] ([] a 0) 1)"},
        {"a[1:2]", "error: Expected RBracket, got Colon"},
        {"a[1", "error: Expected RBracket, got end of input"},
        {"a.", "error: Expected attribute name"},
        {"a.1", "error: Expected attribute name, got Int(1)"},
        {"[x for x in y]", "error: Expected ',' or ']' in list"},
        {"lambda x: x", "error: Unexpected trailing tokens"},
        {"f'{a}'", "f\"{a}\""},
        {"'unterminated", "error: Unterminated string literal"},
        {"", "error: Unexpected end of expression"},
        {"  ", "error: Unexpected end of expression"},
        {"1 +", "error: Unexpected end of expression"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the rows that differ,
    // each with its text.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << "text: " << c.text;
}

TEST(StmtParser, ProgramsAndErrors)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // These rows also fix how lines are put together before parsing: open brackets, a trailing
    // backslash and triple quotes join lines, \r\n ends a line like \n, and a line holding only a
    // comment is dropped, even with an apostrophe in it. A comment after code isn't dropped and
    // gives an error.
    const Case cases[] = {
        {"", ""},
        {"\n  \n# only a comment\n", ""},
        {"x = 1\ny += 2\nprint(x)", "x = 1\ny += 2\n(call print x)\n"},
        {"  x = 1", "error: Unexpected indentation"},
        {"x = 1\n    y = 2", "error: Unexpected indentation"},
        {"if x:\ny = 1", "if x\ny = 1\n"},
        {"if a:\n  p()\nelif b:\n  q()\nelif c:\n  r()\nelse:\n  s()",
         "if a\n  (call p)\nelse\n  if b\n    (call q)\n  else\n    if c\n      (call r)\n    else\n      (call s)\n"},
        {"x = 1\nelif b:\n  q()", "error: elif without if"},
        {"if a:\n  p()\nelif (:\n  q()", "error: Unexpected token in expression: Colon"},
        {"for k, v in d.items():\n  print(k)", "for <k, v> in (call (. d items))\n  (call print k)\n"},
        {"for x:\n  pass", "error: Invalid for header: x"},
        {"while True:\n  pass", "error: while loops not supported"},
        {"def f():\n  pass", "error: function definitions not supported"},
        {"with open(p) as f:\n  pass", "error: Unsupported block header: with open(p) as f"},
        {"class C:\n  pass", "error: Unsupported block header: class C"},
        {"try:\n  a()\nexcept:\n  b()", "try\n  (call a)\nexcept\n  (call b)\n"},
        {"try:\n  a()\nexcept ValueError as e:\n  b()", "try\n  (call a)\nexcept\n  (call b)\n"},
        {"try:\n  a()\nfinally:\n  b()\nc()", "try\n  (call a)\nfinally\n  (call b)\n(call c)\n"},
        // Clauses after the body belong to their statement; nothing is dropped.
        {"try:\n  a()\nexcept:\n  b()\nfinally:\n  c()\nd()",
         "try\n  (call a)\nexcept\n  (call b)\nfinally\n  (call c)\n(call d)\n"},
        {"try:\n  a()\nexcept:\n  b()\nelse:\n  c()\nd()",
         "try\n  (call a)\nexcept\n  (call b)\ntry-else\n  (call c)\n(call d)\n"},
        {"for x in xs:\n  pass\nelse:\n  done()\nafter()",
         "for <x> in xs\n  pass\nfor-else\n  (call done)\n(call after)\n"},
        {"try:\n  a()\nexcept:\n  b()\nexcept:\n  c()", "error: multiple except clauses not supported"},
        {"x = 1\nelse:\n  y()", "error: Unexpected clause: else"},
        {"if a:\n  p()\nelse:\n  q()\nelse:\n  r()", "error: Unexpected clause: else"},
        {"x = 1\nfinally:\n  y()", "error: Unexpected clause: finally"},
        {"x = 1\nexcept KeyError:\n  y()", "error: Unexpected clause: except KeyError"},
        {"if a:\n  x = 1\n  except:\n    y()", "error: Unexpected clause: except"},
        {"a = 1\n# don't stop here\nb = 2", "a = 1\nb = 2\n"},
        {"x = foo(\n1)", "x = (call foo 1)\n"},
        {"x = 1 + \\\n  2", "x = (+ 1 2)\n"},
        {"s = '''a\n   b'''\nt = 1", "s = \"a\\n   b\"\nt = 1\n"},
        {"x = 1 # note", "error: Unexpected character: #"},
        {"if x: # note\n  pass", "error: Unexpected character: #"},
        {"x == 1", "(== x 1)\n"},
        {"x <= 1\nx != 1\nx >= 1", "(<= x 1)\n(!= x 1)\n(>= x 1)\n"},
        {"f(a=1)", "(call f a=1)\n"},
        {"y = x == 1", "y = (== x 1)\n"},
        {"d[k] = v", "error: Unexpected trailing tokens"},
        {"a, b = 1, 2", "error: Unexpected trailing tokens"},
        {"d[k] += 1", "error: Unexpected token in expression: Op(\"=\")"},
        {"x += 1\nx //= 2\nx **= 2\nx -= 1\nx %= 3\nx /= 4\nx *= 5",
         "x += 1\nx //= 2\nx **= 2\nx -= 1\nx %= 3\nx /= 4\nx *= 5\n"},
        {"returned = 1\nreturn\nreturn(x)\nreturn 5", "returned = 1\nreturn\nreturn x\nreturn 5\n"},
        {"import a.b, c\nfrom a.b import c\nimport numpy as np", "import a|c\nimport a\nimport numpy as np\n"},
        {"x =", "error: Unexpected end of expression"},
        {"pass\nbreak\ncontinue", "pass\nbreak\ncontinue\n"},
        {"x = 1\r\ny = 2\r\n", "x = 1\ny = 2\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program(c.text), c.expected) << "program:\n" << c.text;
}

TEST(StmtParser, LogicalLinesKeepIndentationInBytes)
{
    auto lines = parser::logical_lines("if a:\n\tb = 1\n\u3000c = 2\n");
    // Fatal on purpose: with fewer than three lines, the indexing below would read past the end of
    // the vector.
    ASSERT_EQ(lines.size(), 3u);
    // A tab counts as one, the same as a blank, and isn't widened to a tab stop.
    EXPECT_EQ(lines[1].indent, 1u);
    EXPECT_EQ(lines[2].indent, 3u);  // U+3000 is three bytes
}

// Nesting is bounded with an error text, so no text can exhaust the stack.
TEST(Parser, DeepNestingFailsWithAnError)
{
    const std::string deep_parens = std::string(20000, '(') + "1" + std::string(20000, ')');
    const std::string deep_lists = std::string(20000, '[') + std::string(20000, ']');
    const std::string minus_chain = std::string(20000, '-') + "1";
    // The lambda is called on the spot, so the text can be built in a loop and still be const.
    const std::string not_chain = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i)
            s += "not ";
        return s + "x";
    }();
    // Chains like this one nest without any brackets. As 1 - 2 - 3 gives (- (- 1 2) 3), each
    // further operator, attribute or call puts the tree so far one level deeper, and a recursive
    // walk over it needs as much stack as for real brackets.
    std::string plus_chain = "1";
    for (int i = 0; i < 5000; ++i)
        plus_chain += "+1";
    std::string attr_chain = "a";
    for (int i = 0; i < 5000; ++i)
        attr_chain += ".b";
    std::string call_chain = "f";
    for (int i = 0; i < 5000; ++i)
        call_chain += "()";
    // Holds pointers, so the long texts aren't copied; the strings above must outlive the list.
    const std::vector<const std::string*> texts = {&deep_parens, &deep_lists, &minus_chain, &not_chain,
                                                   &plus_chain, &attr_chain, &call_chain};
    for (const std::string* text : texts) {
        auto r = parser::parse_expr_str(*text);
        // If one of the texts parses, the test stops here, before error() is asked of a result
        // that holds a tree.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Expression nested too deeply");
    }
    // Well within the bounds, nesting still parses.
    EXPECT_TRUE(parser::parse_expr_str(std::string(150, '(') + "1" + std::string(150, ')')));
    // 900 additions must parse while the 5000 above must not, so the limit for chains has to stay
    // between the two.
    std::string long_sum = "1";
    for (int i = 0; i < 900; ++i)
        long_sum += "+1";
    EXPECT_TRUE(parser::parse_expr_str(long_sum));

    std::string deep_blocks;
    // Line i is indented by i blanks, so each header is the body of the one before it: 300 nested
    // ifs, with the pass at 300 blanks as the innermost body.
    for (int i = 0; i < 300; ++i)
        deep_blocks += std::string(static_cast<size_t>(i), ' ') + "if x:\n";
    deep_blocks += std::string(300, ' ') + "pass\n";
    auto r = parser::parse_code(deep_blocks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Blocks nested too deeply");
}

// The step parser runs parse_code on arbitrary model text: it must answer a
// value or an error for anything, including invalid UTF-8.
TEST(Parser, ArbitraryTextNeverCrashes)
{
    // The seed is fixed and the numbers are taken with % instead of a distribution. The standard
    // defines the output of mt19937 but not that of the distributions, so a failing round comes
    // back the same on the next run.
    std::mt19937 rng(12345);
    // Texts are drawn byte by byte, so keywords arise only by chance, and \xC3 and \xA9 form a
    // character only when drawn next to each other; \xFF is never valid UTF-8. The letter after
    // \x80 must not be a hex digit, or it would become part of the escape.
    const std::string alphabet = "()[]{}:,.'\"`\\#=+-*/%<>!fx1 \n\t\xC3\xA9\xFF\x80if else for in try except";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Lengths run from 0 to 199, so the empty text can occur as well.
        size_t len = rng() % 200;
        for (size_t i = 0; i < len; ++i)
            text += alphabet[rng() % alphabet.size()];
        (void)parser::parse_code(text);
    }
    // The results are thrown away because either outcome is fine. The test passes by getting here:
    // a crash would end the process and an escaping exception would fail the test.
    SUCCEED();
}
