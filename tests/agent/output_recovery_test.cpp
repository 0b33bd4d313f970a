// Tool calls written into step text: tool-call markup, JSON objects written as
// the model's action, and prose that only announces a tool use.

#include <gtest/gtest.h>

#include "agent/output/output_recovery.hpp"

namespace pelunox::agent::streaming {
namespace {

TEST(CleanNarration, RemovesToolCallElements)
{
    EXPECT_EQ(clean_narration("Before <tool_call name=\"x\">{\"a\":1}</tool_call > after"), "Before  after");
    EXPECT_EQ(clean_narration("Keep this <tool_call>{\"a\":"), "Keep this ");
    EXPECT_EQ(clean_narration("A <TOOL_CALL>{}</TOOL_CALL> B"), "A <TOOL_CALL>{} B");
    EXPECT_EQ(clean_narration("stray </tool_call> closer"), "stray  closer");
    EXPECT_EQ(clean_narration("<tool_calls> is another tag"), "<tool_calls> is another tag");
    EXPECT_EQ(clean_narration(""), "");
}

TEST(IncompleteToolTag, Table)
{
    struct Case {
        std::string text;
        size_t len;
    };
    const std::vector<Case> cases = {
        {"prose <tool_call", 10},
        {"prose <TOOL_CALL", 10},
        {"prose <tool_call>", 0},
        {"done </tool", 6},
        {"x <tool" + std::string(130, 'a'), 0},
        {"x <tool_call\n\nmore", 0},
        {"<tool_call>{}</tool", 6},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(incomplete_tool_tag_tail_len(c.text), c.len);
    }
}

TEST(JsonToolCallRecovery, Table)
{
    struct Case {
        const char* name;
        std::string text;
        JsonRecovery expected;
    };
    const std::string obj = R"({"tool":"read_file","arguments":{"path":"a.txt","limit":20}})";
    const std::vector<Case> cases = {
        {"no braces", "just prose", JsonRecoveryNoObject{}},
        {"unclosed brace only", "prose { never closed", JsonRecoveryNoObject{}},
        {"whole reply", "  " + obj + "\n", JsonRecoveryCall{"read_file(limit=20, path=\"a.txt\")", 2, 2 + obj.size()}},
        {"fenced block ending the reply", "I'll read it.\n```json\n" + obj + "\n```",
         JsonRecoveryCall{"read_file(limit=20, path=\"a.txt\")", 22, 22 + obj.size()}},
        // Quoted inside prose: not the model's own action.
        {"object inside prose", "The page said " + obj + " which is odd.", JsonRecoveryNotACall{14, 14 + obj.size()}},
        {"fenced block not at the end", "```json\n" + obj + "\n```\nthen more", JsonRecoveryNotACall{8, 8 + obj.size()}},
        {"no tool name", R"({"foo": 1})", JsonRecoveryNotACall{0, 10}},
        {"nested object found inside an unclosed one", R"({ "x": {"tool":"git","args":{"path":"."}})",
         JsonRecoveryNotACall{7, 41}},
        {"first object decides", R"({"a":1} {"tool":"git","args":{"path":"."}})", JsonRecoveryNotACall{0, 7}},
        {"unparsable object skipped", R"({not json} {"name":"run_bash","input":{"command":"ls"}})",
         JsonRecoveryNotACall{11, 55}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(try_json_tool_call_recovery(c.text), c.expected);
    }
    EXPECT_EQ(try_json_tool_call_recovery(""), JsonRecovery(JsonRecoveryNoObject{}));
}

TEST(JsonToolCallRecovery, ObjectToCall)
{
    struct Case {
        const char* name;
        std::string json;
        std::optional<std::string> call;
    };
    const std::vector<Case> cases = {
        {"keys sorted", R"({"tool":"write_file","arguments":{"path":"p","content":"a\"b\nc"}})",
         R"(write_file(content="a\"b\nc", path="p"))"},
        {"arguments as a string", R"({"name":"git","arguments":"{\"operation\":\"status\"}"})",
         R"(git(operation="status"))"},
        {"arguments as an array", R"({"name":"git","arguments":["status"]})", std::nullopt},
        {"flat form keeps operation", R"({"tool":"git","operation":"status","path":"."})",
         R"(git(operation="status", path="."))"},
        {"operation names the tool", R"({"operation":"run_bash","command":"ls"})", R"(run_bash(command="ls"))"},
        {"null and hyphenated keys left out", R"({"tool":"fs","args":{"a-b":1,"c":null,"d":true}})", R"(fs(d=True))"},
        {"every entry left out", R"({"tool":"fs","args":{"a-b":1}})", std::nullopt},
        {"no arguments", R"({"tool":"datetime"})", std::nullopt},
        {"nested array as JSON text", R"({"tool":"todowrite","args":{"todos":[{"content":"x"}]}})",
         R"(todowrite(todos="[{\"content\":\"x\"}]"))"},
        {"unknown tool", R"({"tool":"rm_rf","args":{"path":"/"}})", std::nullopt},
        {"unicode keyword", R"({"tool":"fs","args":{"نام":"x"}})", R"(fs(نام="x"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_object_to_call(Json::parse(c.json)), c.call);
    }
}

TEST(EscapePyString, Table)
{
    EXPECT_EQ(escape_py_string("a\\b\"c\nd\re\tf'g é\x01"), "a\\\\b\\\"c\\nd\\re\\tf'g é\x01");
}

TEST(ActionPlan, Table)
{
    struct Case {
        std::string text;
        bool plan;
    };
    const std::vector<Case> cases = {
        {"Let me run read_file on the config.", true},
        {"I'll check with git next.", true},
        {"Let me look at the read_files folder.", false},
        {"Let me call READ_FILE.", false},
        {"I will look into it and then summarize.", false},
        {"read_file showed the value.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(prose_looks_like_action_plan(c.text), c.plan);
    }
}

}  // namespace
}  // namespace pelunox::agent::streaming
