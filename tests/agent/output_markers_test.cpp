// Final-answer markers in step text and the tails a streaming reader holds back.

#include <gtest/gtest.h>

#include "agent/output/output_markers.hpp"

namespace pelunox::agent::streaming {
namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::string prose;
    std::optional<std::string> answer;
};

TEST(FinalAnswerMarker, SplitTable)
{
    const std::vector<SplitCase> cases = {
        {"call form", "Done.  \nfinal_answer(\"It is 4.\")", "Done.", "It is 4."},
        {"single quotes and escapes", "x final_answer( 'a\\'b\\n' )", "x", "a'b\n"},
        {"open literal", "Done. final_answer(\"not yet", "Done. final_answer(\"not yet", std::nullopt},
        {"json form with spaces", "ok final_answer \n {\"answer\": \"yes\"}", "ok", "yes"},
        {"json form with colon", "ok final_answer: {\"answer\": \"yes\"}", "ok final_answer: {\"answer\": \"yes\"}",
         std::nullopt},
        {"answer is a number", "final_answer{\"answer\": 4}", "final_answer{\"answer\": 4}", std::nullopt},
        {"keyword argument", "final_answer(answer=\"x\")", "final_answer(answer=\"x\")", std::nullopt},
        {"triple quoted", "final_answer(\"\"\"multi\nline\"\"\")", "", "multi\nline"},
        {"raw literal", "final_answer(r\"C:\\dir\")", "", "C:\\dir"},
        {"f-string keeps braces", "final_answer(f\"{x} items\")", "", "{x} items"},
        {"first complete wins", "a final_answer(\"one\") b final_answer(\"two\")", "a", "one"},
        {"incomplete first skipped", "a final_answer{\"answer\": 1} b final_answer(\"two\"",
         "a final_answer{\"answer\": 1} b", "two"},
        {"braces and quotes inside json string", "final_answer {\"answer\": \"a {b} \\\"c\\\" }\"}", "",
         "a {b} \"c\" }"},
        {"part of a longer name", "call my_final_answer(\"v\")", "call my_", "v"},
        {"empty text", "", "", std::nullopt},
        {"empty answer", "p final_answer(\"\")", "p", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerSplit got = split_final_answer_marker(c.text);
        EXPECT_EQ(got.prose, c.prose);
        EXPECT_EQ(got.answer, c.answer);
    }
}

TEST(FinalAnswerMarker, TailLengths)
{
    struct Case {
        std::string text;
        size_t incomplete;
        size_t unfinished;
    };
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"some prose final_a", 7, 0},
        {"some prose f", 1, 0},
        {"x final_answer   ", 15, 15},
        {"x final_answer {\"answer\": \"a", 26, 26},
        {"x final_answer {\"answer\": \"a\"}", 0, 0},
        {"x final_answer(", 0, 0},
        {"x final_answer(\"open", 0, 0},
        {"plain prose.", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(incomplete_marker_tail_len(c.text), c.incomplete);
        EXPECT_EQ(unfinished_marker_tail_len(c.text), c.unfinished);
    }
}

}  // namespace
}  // namespace pelunox::agent::streaming
