// Tables of programs and their printed output or error text. Each row says
// how it relates to Python: Same rows are also run under python3, which must
// print exactly the same; Own rows are the language's own answer where it
// differs from Python on purpose; Err rows carry the error texts of the
// language. Longer programs against python3 are in oracle_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <span>

#include "executor/exec.hpp"
#include "python_oracle.hpp"

using namespace pelunox::executor;

namespace {

// The printed output, or "error: " + the error text.
std::string run(std::string_view code, ToolCallback callback = nullptr)
{
    PythonExecutor ex;
    auto r = ex.execute(code, std::move(callback));
    if (!r)
        return "error: " + r.error().message();
    return r->output;
}

enum class Py { Same, Own, Err };

struct Case {
    std::string_view code;
    std::string_view expected;
    Py py;
};

void run_table(std::span<const Case> cases)
{
    std::vector<std::string> same;
    std::vector<std::string_view> same_expected;
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << "program:\n" << c.code;
        if (c.py == Py::Same) {
            same.emplace_back(c.code);
            same_expected.push_back(c.expected);
        }
    }
    if (same.empty())
        return;
    if (oracle::python_command().empty())
        GTEST_SKIP() << "python3 is not installed; the CPython comparison is skipped";
    auto python = oracle::run_python(same);
    ASSERT_TRUE(python) << python.error().message();
    for (size_t i = 0; i < same.size(); ++i) {
        const auto& r = (*python)[i];
        EXPECT_TRUE(r.ok) << "python3 failed (" << r.error << ") on:\n" << same[i];
        EXPECT_EQ(r.output, same_expected[i]) << "python3 differs on:\n" << same[i];
    }
}

}  // namespace

TEST(Exec, OperatorsAndValues)
{
    const Case cases[] = {
        {"print(5 + 3, 7 / 2, 2.5 * 4, 0 or 'x', not [], '' or 0)", "8 3.5 10.0 x True 0", Py::Same},
        {"print('ab' * 0, 'ab' * -1, 2 * 'ab', 'a' + 'b')", "  abab ab", Py::Same},
        {"print(5 - 3, 2 ** 3, 7 // 2, -7 // 2, 7 % 3, -7 % 3)", "2.0 8.0 3.0 -4.0 1.0 -1.0", Py::Own},
        {"m = 9223372036854775807 + 1\nprint(-m, abs(m), -9223372036854775807 - 1)",
         "-9223372036854775808 -9223372036854775808 -9223372036854775808", Py::Own},
        {"print(1 == 1.0, [1] == [1], 1 < 2.5, 'a' < 'b', 2 != 2)", "True True True True False", Py::Same},
        {"print(1 in [1.0], [1] == [1.0])", "False False", Py::Own},
        {"print('k' in {'k': 1}, 2 in {'k': 2}, 'b' in 'abc')", "True False True", Py::Same},
        {"print(1 in 'a1b', 1 in 5)", "True False", Py::Own},
        {"print([1, 2][-1], 'héllo'[1], 'héllo'[-1])", "2 é o", Py::Same},
        {"print({'a': 1}['b'], {'a': 1, 'a': 2}, (1, 2), ())", "None {a: 1, a: 2} [1, 2] []", Py::Own},
        {"x = [1, 2]\ny = x.append(4)\nprint(x, y)", "[1, 2] [1, 2, 4]", Py::Own},
        {"x = [1]\nx = x.append(2)\nx = x.append()\nprint(x)", "[1, 2, None]", Py::Own},
        {"print(1.0 * 10000000000000000, 0.1 + 0.2, 1.0 / 3)", "10000000000000000 0.30000000000000004 0.3333333333333333", Py::Own},
        {"print(1 / 0)", "error: Code execution error: Division by zero", Py::Err},
        {"print(1 // 0)", "error: Code execution error: Division by zero", Py::Err},
        {"print(1 % 0)", "error: Code execution error: Modulo by zero", Py::Err},
        {"print('a' - 1)", "error: Code execution error: Operands must be numbers", Py::Err},
        {"print([1] * 2)", "error: Code execution error: Operands must be numbers", Py::Err},
        {"print([1] + 2)", "error: Code execution error: Unsupported + operands", Py::Err},
        {"print(-'a')", "error: Code execution error: Unary minus on non-number", Py::Err},
        {"print(1 < 2 < 3)", "error: Code execution error: Cannot compare values", Py::Err},
        {"print('a' < 1)", "error: Code execution error: Cannot compare values", Py::Err},
        {"print([1] < [2])", "error: Code execution error: Cannot compare values", Py::Err},
        {"print([1, 2][2])", "error: Code execution error: List index out of range", Py::Err},
        {"print('ab'[5])", "error: Code execution error: String index out of range", Py::Err},
        {"print('ab'['x'])", "error: Code execution error: String indices must be integers", Py::Err},
        {"print([1][0.0])", "error: Code execution error: List indices must be integers", Py::Err},
        {"print(5[0])", "error: Code execution error: Cannot index this value", Py::Err},
        {"print('abc'.upper)", "error: Code execution error: Attribute access requires call: .upper", Py::Err},
        {"print((5).real)", "error: Code execution error: Cannot access attribute 'real' on this value", Py::Err},
        {"print((1)(2))", "error: Code execution error: Cannot call non-function", Py::Err},
        {"print(len, 1)", "error: Code execution error: Name 'len' is not defined", Py::Err},
    };
    run_table(cases);
}

TEST(Exec, FStrings)
{
    const Case cases[] = {
        {"n = 3\nprint(f'n={n}, s={\"q\"}, b={True}, i={-4}, f={2.5}, none={None}')",
         "n=3, s=q, b=True, i=-4, f=2.5, none=None", Py::Same},
        {"print(f'a}}b{{ {{')", "a}}b{{ {{", Py::Own},
        {"n = 3\nprint(f'{{n}} {{{n}}}')", "n 3", Py::Own},
        {"name = 'ab'\nprint(f'{name.upper}')", "AB", Py::Own},
        {"print(f'{inf} {nan}')", "inf NaN", Py::Own},
        {"n = 3\nprint(f'{n + 1}')", "error: Code execution error: Cannot parse expression: n + 1", Py::Err},
        {"x = 1.5\nprint(f'{x:.2f}')", "error: Code execution error: Cannot parse expression: x:.2f", Py::Err},
        {"print(f\"{'}\")", "error: Code execution error: Cannot parse expression: '", Py::Err},
        {"print(f'{missing}')", "error: Code execution error: Name 'missing' is not defined", Py::Err},
        {"print(f'{}')", "error: Code execution error: Cannot parse expression: ", Py::Err},
        // The same template run again reads each field anew: changed values,
        // a name defined only later, fields of every kind side by side.
        {"out = []\nfor i in range(3):\n    out += [f'{i}:{i}.{2}{None}']\nprint(out)",
         "[0:0.2None, 1:1.2None, 2:2.2None]", Py::Own},
        {"for i in range(2):\n    if i == 1:\n        print(f'<{later}>')\n    later = 'x' * (i + 1)", "<x>", Py::Same},
        {"for i in range(2):\n    print(f'{w.upper} {w}')\n    w = 'b'",
         "error: Code execution error: Name 'w' is not defined", Py::Own},
        {"w = 'a'\nfor i in range(2):\n    print(f'{w.upper}{{{w}}}')\n    w = 'bc'", "Aa\nBCbc", Py::Own},
    };
    run_table(cases);
}

TEST(Exec, BuiltinsAndMethods)
{
    const Case cases[] = {
        {"print(len('héllo'), len({'a': 1}), len([]))", "5 1 0", Py::Same},
        {"print(int('  42 '), int(3.9), int(-3.9), int(True), float(' 2.5 '), float('-Infinity'), float(3))",
         "42 3 -3 1 2.5 -inf 3.0", Py::Same},
        {"print(int('3.9'), int('-3.9'), int('1e3'), int('nan'))", "3 -3 1000 0", Py::Own},
        {"print(list(range(3)), list(range(5, 0, -2)), list(range(1, 5, 10)), len(range(100)))", "[0, 1, 2] [5, 3, 1] [1] 100", Py::Same},
        {"print(range(3), range(1, 5, 0), range(2.9), len(range(10000000)))", "[0, 1, 2] [] [0, 1] 100001", Py::Own},
        {"print(round(2.567, 2), round(7), round(2.675, 1), abs(-7), abs(-2.5))", "2.57 7 2.7 7 2.5", Py::Same},
        {"print(round(2.5), round(-2.5), round(3.7))", "3.0 -3.0 4.0", Py::Own},
        {"print(sum([1.5, 2.5]), sum([0.5, 1, 2]))", "4.0 3.5", Py::Same},
        {"print(sum([1, 2, 3]), sum([1, 'a']), sum(5))", "6.0 1.0 0.0", Py::Own},
        {"print(max(3, 7), min(4, 2, 8), max([3, 9, 2]), min([2.5, 1]), max('b', 'a'))", "7 2 9 1 b", Py::Same},
        {"print(max([3, 'a', 7]), max([]), max(5))", "7 None 5", Py::Own},
        {"print(all([]), any([]), all([1, 0]), any([0, 'x']))", "True False False True", Py::Same},
        {"print(all(5), any(5))", "True False", Py::Own},
        {"print(sorted([10, 9, 100]), sorted([2, 1], reverse=True), sorted([2.5, 1, 3]), sorted([[2, 1], [1, 9]]))",
         "[9, 10, 100] [2, 1] [1, 2.5, 3] [[1, 9], [2, 1]]", Py::Same},
        {"print(sorted([1, 1.0], reverse=True), sorted([True, None, 3]), sorted('cab'))", "[1, 1.0] [3, None, True] [a, b, c]", Py::Own},
        {"print(list(reversed([1, 2])), list(enumerate([5])), list(zip([1, 2], [3])), [1, 2] + [3])",
         "[2, 1] [[0, 5]] [[1, 3]] [1, 2, 3]", Py::Own},
        {"print(reversed('ab'), reversed(5), enumerate(['a']), zip([1], 5), zip())", "[b, a] [] [[0, a]] [] []", Py::Own},
        {"print(set([1, 1.0, 1]), list(5), tuple(5), list('ab'), tuple([1]))", "[1, 1.0] [5] [] [a, b] [1]", Py::Own},
        {"print(str(12), bool(), bool('x'), str() == '')", "12 False True True", Py::Same},
        {"print(getattr('ab', 'upper'), type(1), repr([1, 'a']), print(1))", "AB type [1, a] None", Py::Own},
        {"print(len(5))", "error: Code execution error: len() argument has no len()", Py::Err},
        {"print(len())", "error: Code execution error: len needs argument", Py::Err},
        {"print(int('abc'))", "error: Code execution error: invalid literal for int(): 'abc'", Py::Err},
        {"print(int(' x '))", "error: Code execution error: invalid literal for int(): ' x '", Py::Err},
        {"print(int(None))", "error: Code execution error: Cannot convert to int", Py::Err},
        {"print(float(True))", "error: Code execution error: Cannot convert to float", Py::Err},
        {"print(float('x'))", "error: Code execution error: invalid literal for float(): 'x'", Py::Err},
        {"print(round('x'))", "error: Code execution error: round() argument must be a number", Py::Err},
        {"print(getattr('ab'))", "error: Code execution error: getattr needs attr", Py::Err},
        {"print(getattr())", "error: Code execution error: getattr needs argument", Py::Err},
        {"print(ord('a'))", "error: Code execution error: Builtin 'ord' not supported", Py::Err},
        {"print(foo())", "error: Code execution error: Tool 'foo' not defined", Py::Err},
        {"print(range())", "error: Code execution error: range needs argument", Py::Err},
        {"print('-'.join('a,,b'.split(',')), '+'.join(' a  b '.split()), len('ab'.split(',')))", "a--b a+b 1", Py::Same},
        {"print('ab'.split(''), 'a b'.split(5))", "[, a, b, ] [a, b]", Py::Own},
        {"print('-'.join([1, None, 'x']))", "1-None-x", Py::Own},
        {"print('-'.join('abc'))", "error: Code execution error: join argument must be a list", Py::Err},
        {"print('-'.join())", "error: Code execution error: join needs a list", Py::Err},
        {"print('héllo'.find('l'), 'abc'.find('z'), 'abc'.count(''), 'aaa'.count('aa'), 'héllo'.count('l'))", "2 -1 4 1 2", Py::Same},
        {"print('hELLO wORLD'.capitalize(), ''.capitalize() == '', 'ß'.upper(), 'ÉA'.lower())", "Hello world True SS éa", Py::Same},
        {"print('12'.isdigit(), ''.isdigit(), 'aXbX'.replace('X', '-'), 'ab'.replace('', '.'))", "True False a-b- .a.b.", Py::Same},
        {"print('١٢'.isdigit(), 'ab'.startswith(), 'abc'.find())", "False True 0", Py::Own},
        {"print('a'.replace('a'))", "error: Code execution error: replace needs new", Py::Err},
        {"print('a'.replace(1, 'b'))", "error: Code execution error: replace needs old", Py::Err},
        {"print('ab'.endswith('b'), '  x '.strip(), '  x '.lstrip() + '|', '|' + '  x '.rstrip())", "True x x | |  x", Py::Same},
        {"print([1, 2].pop(), [1, 2].pop(-2), [1, 2].extend([3]), [3, 1, 2].sort())", "2 1 [1, 2, 3] [1, 2, 3]", Py::Own},
        {"print([].pop())", "error: Code execution error: pop from empty list", Py::Err},
        {"print([1].pop(5))", "error: Code execution error: pop index out of range", Py::Err},
        {"print([1].pop('0'))", "error: Code execution error: pop index must be an integer", Py::Err},
        {"print([1].extend(2))", "error: Code execution error: extend argument must be a list", Py::Err},
        {"print([1].index(1))", "error: Code execution error: Unsupported method: list.index()", Py::Err},
        {"print((5).bit_length())", "error: Code execution error: Unsupported method: int.bit_length()", Py::Err},
        {"print(None.x())", "error: Code execution error: Unsupported method: None.x()", Py::Err},
        {"print('a'.format(1))", "error: Code execution error: Unsupported method: str.format()", Py::Err},
        {"print({'a': 1}.get('b', 0), {'a': 1}.get('a'), {'a': 1}.get('b'))", "0 1 None", Py::Same},
        {"print({'a': 1}.items(), {'a': 1}.keys(), {'a': 1}.values(), {'a': 1}.get())", "[[a, 1]] [a] [1] None", Py::Own},
    };
    run_table(cases);
}

// A loop over the parts of a split and a stripped text assigned to a
// variable take the paths of their own; they read their arguments and fail
// as the method calls do.
TEST(Exec, SplitLoopsAndStripAssignmentsAsTheMethods)
{
    const Case cases[] = {
        {"t = ' a  b '\nout = ''\nfor w in t.split(5):\n    out += w + '|'\nprint(out, '|'.join(t.split(5)))",
         "|a||b|| |a||b|", Py::Own},
        {"n = 5\nfor w in n.split(','):\n    pass", "error: Code execution error: Unsupported method: int.split()",
         Py::Err},
        {"n = 5\nm = n.lstrip()", "error: Code execution error: Unsupported method: int.lstrip()", Py::Err},
        {"for w in missing.split():\n    pass", "error: Code execution error: Name 'missing' is not defined", Py::Err},
    };
    run_table(cases);
}

// The list method answers a sorted copy of texts and leaves the list as it was.
TEST(Exec, SortOfTextsAnswersASortedCopy)
{
    EXPECT_EQ(run("xs = ['b', 'c', 'a', 'b', 'ab']\nys = xs.sort()\nprint(ys, xs, '-'.join(ys))"),
              "[a, ab, b, b, c] [b, c, a, b, ab] a-ab-b-b-c");
}

TEST(Exec, StatementsAndBlocks)
{
    const Case cases[] = {
        {"x = 1", "", Py::Same},
        {"print('a', 1, None)\nprint()\nprint('b')", "a 1 None\n\nb", Py::Same},
        {"print('a', sep='-')", "a -", Py::Own},
        {"1 + 1\nNone\n'x'", "2\nNone\nx", Py::Own},
        {"for ch in 'ab':\n  print(ch)\nfor k in {'a': 1}:\n  print(k)", "a\nb\na", Py::Same},
        {"for i in 5:\n  print(i)\nprint('no error')", "no error", Py::Own},
        {"for i in [1, 2, 3]:\n  if i == 2:\n    break\n  print(i)", "1", Py::Same},
        {"for i in [1, 2, 3]:\n  try:\n    x = undefined\n  except:\n    continue\n  print(i)\nprint('end')", "end", Py::Same},
        {"d = {'a': 1}\nfor k, v in d.items():\n  print(k)", "error: Code execution error: Name 'k' is not defined", Py::Err},
        {"print('a')\nreturn 5\nprint('still here')", "a\nstill here", Py::Own},
        {"try:\n  x = undefined_name\nexcept:\n  print('no')", "no", Py::Same},
        {"for i in [1]:\n  if True:\n    y = nope", "error: Code execution error: Name 'nope' is not defined", Py::Err},
        {"x += 1", "error: Code execution error: Name 'x' is not defined", Py::Err},
        {"x = 5\nx += 1\nprint(x)\ns = 'a'\ns += 'b'\nprint(s)", "6\nab", Py::Same},
        {"x = 5\nx -= 1\nprint(x)", "4.0", Py::Own},
        {"import os\nfrom json import loads\nprint('ok')", "ok", Py::Same},
        {"xs = [1, 2]\nfor x in xs:\n  xs = xs + [x]\nprint(xs)", "[1, 2, 1, 2]", Py::Same},
        {"s = 'a'\nt = s\ns = s + 'b' + 'c'\nprint(s, t)", "abc a", Py::Same},
        // finally always runs; a failure that no except clause handles goes on after it.
        {"try:\n  print('body')\nfinally:\n  print('cleanup')", "body\ncleanup", Py::Same},
        {"try:\n  x = nope\nfinally:\n  print('cleanup')", "error: Code execution error: Name 'nope' is not defined", Py::Err},
        {"for i in [1, 2]:\n  try:\n    break\n  finally:\n    print('f', i)", "f 1", Py::Same},
        {"try:\n  x = 1\nexcept:\n  print('no')\nelse:\n  print('else')\nfinally:\n  print('fin')", "else\nfin", Py::Same},
        {"for i in [1]:\n  pass\nelse:\n  print('done')\nfor i in [1]:\n  break\nelse:\n  print('not shown')", "done", Py::Same},
    };
    run_table(cases);
}

TEST(Exec, FinalAnswerStatusAndOutput)
{
    PythonExecutor ex;
    auto r = ex.execute("print('before')\nfinal_answer('done', status='partial')\nprint('after')", nullptr);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->output, "before");
    EXPECT_EQ(r->answer.to_display(), "done");
    EXPECT_EQ(r->status, "partial");
    EXPECT_TRUE(r->is_final);

    r = ex.execute("final_answer()", nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->answer.is_none());
    EXPECT_TRUE(r->is_final);
    EXPECT_FALSE(r->status);  // cleared by every run

    r = ex.execute("final_answer(extra=[1, 2], status=3)", nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->answer.to_display(), "[1, 2]");
    EXPECT_EQ(r->status, "3");

    r = ex.execute("x = 1\nif x:\n  final_answer(x)\nprint('not reached')", nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "");
    EXPECT_EQ(r->answer.to_display(), "1");

    r = ex.execute("print('lost')\ny = nope", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Code execution error: Name 'nope' is not defined");
}

TEST(Exec, VariablesLiveForOneRunAndPersistentOnesForAll)
{
    PythonExecutor ex;
    ASSERT_TRUE(ex.execute("x = 1", nullptr));
    auto r = ex.execute("print(x)", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Code execution error: Name 'x' is not defined");

    ex.set_variable("base", Value::integer(10));
    r = ex.execute("base += 5\nprint(base)", nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "15");
    EXPECT_EQ(ex.get_variable("base")->to_display(), "10");  // the run's copy changed, not the stored one
    EXPECT_FALSE(ex.get_variable("nothing"));
}

TEST(Exec, ToolGetsItsOwnCopyOfAVariable)
{
    PythonExecutor ex;
    auto r = ex.execute("xs = [1]\ny = mcp_x(xs)\nz = mcp_x(xs + [5])\nprint(xs, y, z, len(xs))",
                        [](const std::string&, std::vector<Value> args, KeywordArgs) -> pelunox::Result<Value> {
                            args.at(0).push_back(Value::integer(2));
                            return args[0];
                        });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->output, "[1] [1, 2] [1, 5, 2] 1");
}

TEST(Exec, ToolCallsReachTheCallback)
{
    struct Call {
        std::string name;
        std::string args;
    };
    auto calls = std::make_shared<std::vector<Call>>();
    auto make_callback = [calls]() -> ToolCallback {
        return [calls](const std::string& name, std::vector<Value> args, KeywordArgs kwargs) -> pelunox::Result<Value> {
        std::string shown = Value::list(std::move(args)).to_display();
        for (const auto& [k, v] : kwargs)
            shown += " " + k + "=" + v.to_display();
        calls->push_back({name, shown});
        if (name == "read_file")
            return pelunox::fail("Agent interrupted.");
        return Value::str("result of " + name);
        };
    };
    PythonExecutor ex;
    auto r = ex.execute("x = search_web('cats', limit=3)\nprint(x)\nmcp_github_list(1)\ny = final_answer('inner')\nprint(y)",
                        make_callback());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->output, "result of search_web\nresult of mcp_github_list\nresult of final_answer");
    EXPECT_FALSE(r->is_final);
    ASSERT_EQ(calls->size(), 3u);
    EXPECT_EQ((*calls)[0].name, "search_web");
    EXPECT_EQ((*calls)[0].args, "[cats] limit=3");
    EXPECT_EQ((*calls)[2].name, "final_answer");

    r = ex.execute("print('a')\nread_file('x')", make_callback());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Code execution error: Agent interrupted.");

    // The callback is released when a run ends, also after a failure.
    EXPECT_EQ(calls.use_count(), 2);  // this test's pointer and make_callback's

    r = ex.execute("web_fetch('u')", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Code execution error: Tool 'web_fetch' not available");
}

TEST(Exec, ParseErrorsComeBackUnchanged)
{
    EXPECT_EQ(run("x = (1"), "error: Expected ')'");
    EXPECT_EQ(run("while True:\n  pass"), "error: while loops not supported");
    EXPECT_EQ(run("print('a')\nx = 1 # c"), "error: Unexpected character: #");
}

TEST(ToolNames, FixedNamesMcpAndPlugins)
{
    for (std::string_view yes : {"mcp_", "mcp_github_x", "final_answer", "fs", "workspace_index_status", "search_web"})
        EXPECT_TRUE(exec::is_tool_name(yes)) << yes;
    for (std::string_view no : {"mcp", "MCP_x", "Final_answer", "readfile", "", "glob", "weather", "len"})
        EXPECT_FALSE(exec::is_tool_name(no)) << no;

    const PluginToolLookup plugins = [](std::string_view n) { return n == "weather" || n == "len"; };
    EXPECT_TRUE(exec::is_tool_name("weather", plugins));
    EXPECT_TRUE(exec::is_tool_name("len", plugins));
    EXPECT_FALSE(exec::is_tool_name("glob", plugins));
    auto from_plugin = [](const std::string&, std::vector<Value>, KeywordArgs) -> pelunox::Result<Value> {
        return Value::str("from plugin");
    };
    PythonExecutor ex;
    ex.set_plugin_tool_lookup(plugins);
    auto r = ex.execute("print(len('abc'))", from_plugin);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "from plugin");

    // The lookup belongs to that interpreter: another one keeps the builtin.
    PythonExecutor plain;
    r = plain.execute("print(len('abc'))", from_plugin);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "3");
    EXPECT_FALSE(exec::is_tool_name("weather"));
}
