// Tool arguments as models write them: parsing with repair and unwrapping,
// the member readers, the failure judge, the escape decoders and the
// interpreter's values as JSON.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/exec/args_parse.hpp"
#include "executor/value.hpp"

namespace pelunox::agent::args {
namespace {

// A text a model sent and what it reads as.
struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;  // compact JSON; nothing: refused
};

TEST(ExecArgs, ParseAndRepairTable)
{
    const std::vector<Case> cases = {
        {"empty text", "", "{}"},
        {"white space alone", " \n\t\u00A0 ", "{}"},
        {"a number is a value too", "42", "42"},
        {"raw line feed and tab inside a string", "{\"command\":\"echo a\nb\tc\"}", R"({"command":"echo a\nb\tc"})"},
        {"raw control character", "{\"q\":\"a\x07z\"}", R"({"q":"a\u0007z"})"},
        {"object sent as a JSON string", R"("{\"path\":\"a.txt\"}")", R"({"path":"a.txt"})"},
        {"two layers of strings stay a string", R"("\"{\\\"path\\\":1}\"")", R"("\"{\\\"path\\\":1}\"")"},
        {"member holding an object's text", R"({"inputs":"{\"k\": 1}"})", R"({"inputs":{"k":1}})"},
        {"member holding an array of padded strings", R"({"paths":"[\" a \", \"b \"]"})", R"({"paths":["a","b"]})"},
        {"broken bracket text stays a trimmed string", R"({"query":"  [not json "})", R"({"query":"[not json"})"},
        {"identifiers are trimmed", "{\"path\":\"  notes.txt\\n\"}", R"({"path":"notes.txt"})"},
        {"content keeps its bytes", R"({"content":"  a\n","text":" x ","body":"\n"})",
         R"({"content":"  a\n","text":" x ","body":"\n"})"},
        {"content holding JSON text stays text", R"({"path":"c.json","content":"{\"k\": [1, 2]}\n"})",
         R"({"path":"c.json","content":"{\"k\": [1, 2]}\n"})"},
        {"edit strings keep their bytes", R"({"old_string":" [x] ","new_string":"{\"y\":1}"})",
         R"({"old_string":" [x] ","new_string":"{\"y\":1}"})"},
        {"key order is the model's", R"({"z":1,"a":2})", R"({"z":1,"a":2})"},
        {"trailing comma is not repaired", R"({"a":1,})", std::nullopt},
        {"unbalanced quote", R"({"a":"b)", std::nullopt},
        {"escaped raw line feed still fails", "{\"a\":\"x\\\ny\"}", std::nullopt},
        {"text after the value", R"({"a":1} x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_tool_args(c.text);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value()) << got->dump();
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->dump(), *c.expected);
    }
    // Numbers keep their kind.
    auto n = parse_tool_args(R"({"k":5.0,"j":5})");
    EXPECT_TRUE(n->at("k").is_number_float());
    EXPECT_TRUE(n->at("j").is_number_integer());
}

TEST(ExecArgs, RepairControlCharacters)
{
    EXPECT_EQ(repair_json_control_chars(""), "");
    // Between tokens a raw line feed stays; inside a string it is escaped.
    EXPECT_EQ(repair_json_control_chars("{\n\"a\":\"x\ny\"}"), "{\n\"a\":\"x\\ny\"}");
    EXPECT_EQ(repair_json_control_chars("\"\x1b\r\""), "\"\\u001b\\r\"");
    // An escaped quote does not end the string.
    EXPECT_EQ(repair_json_control_chars("\"a\\\"\tb\""), "\"a\\\"\\tb\"");
    // DEL and non-ASCII are copied.
    EXPECT_EQ(repair_json_control_chars("\"\x7f\xC3\xA9\""), "\"\x7f\xC3\xA9\"");
}

// The reading the stream uses for a call's arguments as they arrive: the
// same repairs, the values left as the model wrote them.
TEST(ExecArgs, ModelJsonIsReadAsWrittenOrRepaired)
{
    const std::vector<Case> cases = {
        {"strict JSON as it is", R"({"path":" a.txt ","n":1})", R"({"path":" a.txt ","n":1})"},
        {"a nested JSON text stays a string", R"({"q":"{\"a\":1}"})", R"({"q":"{\"a\":1}"})"},
        {"raw line feed, carriage return and tab", "{\"c\":\"a\nb\rc\td\"}", R"({"c":"a\nb\rc\td"})"},
        {"another control character", "{\"c\":\"\x01\"}", R"({"c":"\u0001"})"},
        {"line breaks between members stay", "{\n\"a\":\"x\ny\",\n\"b\":2\n}", R"({"a":"x\ny","b":2})"},
        {"an escaped quote keeps the string open", "{\"a\":\"say \\\"hi\\\"\n\"}", R"({"a":"say \"hi\"\n"})"},
        {"an escaped backslash closes its escape", "{\"a\":\"C:\\\\\n\"}", R"({"a":"C:\\\n"})"},
        {"empty text is no value", "", std::nullopt},
        {"truncated JSON", "{\"a\":\"b", std::nullopt},
        {"prose", "not json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_model_json(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got)
            EXPECT_EQ(got->dump(), *c.expected) << c.name;
    }
}

TEST(ExecArgs, MemberReaders)
{
    Json a = Json::parse(R"({"s":"x","n":7,"f":5.0,"b":true,"bs":"true","big":18446744073709551615,"neg":-3,
                             "arr":[1],"obj":{"k":[1]},"num":12,"null":null})");
    EXPECT_EQ(get_tool_arg(a, "s"), "x");
    for (const char* k : {"n", "b", "arr", "obj", "null", "missing"})
        EXPECT_EQ(get_tool_arg(a, k), "") << k;
    EXPECT_EQ(get_tool_arg(Json::array({"s"}), "s"), "");

    EXPECT_EQ(opt_tool_arg(a, "s"), "x");
    EXPECT_EQ(opt_tool_arg(Json{{"e", ""}}, "e"), "");
    EXPECT_EQ(opt_tool_arg(a, "n"), std::nullopt);

    EXPECT_EQ(int_tool_arg(a, "n"), 7);
    EXPECT_EQ(int_tool_arg(a, "neg"), -3);
    EXPECT_EQ(int_tool_arg(a, "f"), std::nullopt);
    EXPECT_EQ(int_tool_arg(a, "big"), std::nullopt);
    EXPECT_EQ(int_tool_arg(a, "s"), std::nullopt);

    EXPECT_TRUE(bool_tool_arg(a, "b"));
    EXPECT_FALSE(bool_tool_arg(a, "bs"));

    // Content that arrived as JSON is never lost.
    EXPECT_EQ(content_tool_arg(a, "s"), "x");
    EXPECT_EQ(content_tool_arg(a, "obj"), "{\n  \"k\": [\n    1\n  ]\n}");
    EXPECT_EQ(content_tool_arg(a, "num"), "12");
    EXPECT_EQ(content_tool_arg(a, "null"), "");

    auto s = read_slice_args(Json::parse(R"({"offset":-3,"limit":2.0,"toc":"true"})"));
    EXPECT_EQ(s.offset, 0u);
    EXPECT_EQ(s.limit, 0u);
    EXPECT_FALSE(s.toc);
    s = read_slice_args(Json::parse(R"({"offset":10,"limit":50,"toc":true})"));
    EXPECT_EQ(s.offset, 10u);
    EXPECT_EQ(s.limit, 50u);
    EXPECT_TRUE(s.toc);
    s = read_slice_args(Json::parse(R"({"offset":"10"})"));
    EXPECT_EQ(s.offset, 0u);
}

TEST(ExecArgs, FailureJudgeTable)
{
    struct Case {
        std::string text;
        bool failed;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"   \n", false},
        {"  Error: no such file", true},
        {"error: lower case", false},
        {"Done. Error: later in the text", false},
        {"The tool call `x` was NOT executed: ...", true},
        {"File not found: a.txt", true},
        {"Could not find the specified text in a.txt", true},
        {"\xE2\x9B\x94 the guard refused running \"rm -rf /\" \xE2\x80\x94 denied", true},
        {"the command exit code: 127", true},
        {"that is not allowed here", true},
        {"Traceback (most recent call last):\n  File", true},
        {"Command timed out and was killed.", true},
        // The shell tool's own form of a failing command.
        {"partial output\nExit code: 3", true},
        {"Exit code: 1", true},
        {"Exit code: 0", false},
        {"Error reading file: No such file or directory", true},
        {"Error handling is explained below.", false},
        {"Exit code: 12 apples", false},
        {"Wrote 12 bytes to a.txt", false},
        {"Agent interrupted.", false},
        {"Unknown tool: nope", false},
        // The MCP route's own failures.
        {"MCP is not available for this run.", true},
        {"MCP tool 'mcp_docs_search' failed: boom", true},
        {"MCP tool 'mcp_docs_search' answered", false},
        {"MCP tools are listed below; none failed: yet", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_tool_error(c.text), c.failed) << c.text;
}

TEST(ExecArgs, EscapeDecoders)
{
    struct Case {
        std::string in;
        std::string unicode;   // decode_unicode_escapes
        std::string unescape;  // unescape_tool_string
    };
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"caf\\u00e9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},  // one escape at a time: halves stay
        {"\\ud83d alone", "\\ud83d alone", "\\ud83d alone"},
        {"\\u00zz", "\\u00zz", "\\u00zz"},
        {"\\u12zz", "\\u12zz", "\\u12zz"},
        {"a\\nb\\tc\\r", "a\\nb\\tc\\r", "a\nb\tc\r"},
        {"q\\\"x\\\\y", "q\\\"x\\\\y", "q\"x\\y"},
        {"\\b\\/\\'", "\\b\\/\\'", "b/'"},
        {"ends in \\", "ends in \\", "ends in \\"},
        {"\\u", "\\u", "\\u"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_unicode_escapes(c.in), c.unicode) << c.in;
        EXPECT_EQ(unescape_tool_string(c.in), c.unescape) << c.in;
    }
}

TEST(ExecArgs, InterpreterValuesAsJson)
{
    using executor::Value;
    Value dict = Value::dict({{Value::str("a"), Value::integer(1)},
                              {Value::integer(1), Value::str("dropped")},
                              {Value::str("b"), Value::list({Value::none(), Value::boolean(true),
                                                             Value::floating(std::nan(""))})},
                              {Value::str("a"), Value::floating(2.5)}});
    EXPECT_EQ(exec_value_to_json(dict).dump(), R"({"a":2.5,"b":[null,true,null]})");
    EXPECT_EQ(exec_value_to_json(Value::integer(-1)).dump(), "-1");
    EXPECT_EQ(exec_value_to_json(Value::floating(std::numeric_limits<double>::infinity())).dump(), "null");
    EXPECT_EQ(exec_value_to_json(Value::str("t\xC3\xA9")).dump(), "\"t\xC3\xA9\"");
}

}  // namespace
}  // namespace pelunox::agent::args
