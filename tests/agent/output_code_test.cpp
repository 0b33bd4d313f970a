// Code actions in step text: extraction, prose, the final_answer shadowing fix
// and trailing escape debris.

#include <gtest/gtest.h>

#include "agent/output/output_code.hpp"

namespace pelunox::agent::streaming {
namespace {

TEST(ParseCodeBlobs, Table)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> code;  // nothing: the error text
    };
    const std::vector<Case> cases = {
        {"two blocks", "Thought: a\n<code>\nx = 1\n</code> then <code>print(x)\\n  </code>", "x = 1\n\nprint(x)"},
        {"empty block counts", "<code></code>", ""},
        {"fenced python", "Look:\n```python\ny = 2\n```\n", "y = 2"},
        {"fenced py", "```py\nprint(1)\n```", "print(1)"},
        {"code tags win over fences", "```python\na = 1\n```\n<code>b = 2</code>", "b = 2"},
        {"bare code", "  z = 3\\n ", "z = 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_code_blobs(c.text);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, *c.code);
    }
    auto prose = parse_code_blobs("I think we are done here, thanks!");
    ASSERT_FALSE(prose.has_value());
    EXPECT_EQ(prose.error().message(),
              "Your code snippet is invalid, because the pattern <code> was not found in it. Here is your code "
              "snippet:\nI think we are done here, thanks!\nMake sure to include code with the correct pattern.");
}

TEST(StripCodeBlock, KeepsOnlyProse)
{
    EXPECT_EQ(strip_code_block("Plan: <code>x=1</code> and\n```python\ny\n```\n <tool_call>{}</tool_call>done "),
              "Plan:  and\n\n done");
    EXPECT_EQ(strip_code_block("Start <code>unclosed"), "Start <code>unclosed");
    EXPECT_EQ(strip_code_block(""), "");
}

TEST(FixFinalAnswerCode, RenamesOnlyTheShadowingVariable)
{
    struct Case {
        std::string code;
        std::string fixed;
    };
    const std::vector<Case> cases = {
        {"final_answer = compute()\nfinal_answer(final_answer)",
         "final_answer_variable = compute()\nfinal_answer(final_answer_variable)"},
        {"final_answer  (x)\nfinal_answer(final_answer)", "final_answer  (x)\nfinal_answer(final_answer_variable)"},
        {"obj.final_answer = 1\nfinal_answer(obj.final_answer)", "obj.final_answer = 1\nfinal_answer(obj.final_answer)"},
        // No call: untouched even though the name is assigned.
        {"final_answer = 3", "final_answer = 3"},
        // Words in string literals and comments are the model's text, not code.
        {"final_answer(\"call final_answer to finish\")  # final_answer here",
         "final_answer(\"call final_answer to finish\")  # final_answer here"},
        {"x = '''final_answer\nfinal_answer'''\nfinal_answer(x)", "x = '''final_answer\nfinal_answer'''\nfinal_answer(x)"},
        {"s = \"a \\\" final_answer\"\nfinal_answer(s); y = final_answer",
         "s = \"a \\\" final_answer\"\nfinal_answer(s); y = final_answer_variable"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(fix_final_answer_code(c.code), c.fixed);
    }
}

TEST(StripTrailingLiteralEscapes, Table)
{
    EXPECT_EQ(strip_trailing_literal_escapes("print(1)\\n   \\t  "), "print(1)");
    EXPECT_EQ(strip_trailing_literal_escapes("  x = 1\\"), "  x = 1");
    EXPECT_EQ(strip_trailing_literal_escapes("\\n\\r \\t\\"), "");
    EXPECT_EQ(strip_trailing_literal_escapes("a\\nb"), "a\\nb");
    EXPECT_EQ(strip_trailing_literal_escapes(""), "");
}

}  // namespace
}  // namespace pelunox::agent::streaming
