// The pieces of a code-action step that read texts: the live parts a code
// text announces, and what an execution outcome means for the step.

#include <gtest/gtest.h>

#include "agent/code/code_step.hpp"
#include "executor/exec.hpp"

namespace pelunox::agent {
namespace {

TEST(CodeStep, RunningPartsOfACodeText)
{
    struct Case {
        std::string code;
        std::vector<std::string> ids;
        std::string command;  // the shell preview, when one is shown
    };
    const std::vector<Case> cases = {
        {"run_bash('ls -la')", {"running-run-bash"}, "ls -la"},
        {"run_bash(command='git status')\nrun_bash('other')", {"running-run-bash"}, "git status"},
        {"run_bash('echo a\\nb')", {"running-run-bash"}, "echo a b"},
        {"run_bash(\"echo 'hi'\")", {"running-run-bash"}, "echo"},
        {"run_bash(cmd)\nrun_bash('   ')", {}, ""},
        {"write_file('notes/a.md', 'x')\nwrite_file('b.md', 'y')", {"running-write-file-notes/a.md"}, ""},
        {"write_file(path='a.md', content='x')", {}, ""},
        {"rewrite_file('a.md')", {"running-write-file-a.md"}, ""},
        {"fs(operation='append', path='log.txt')\nfs(path='x', operation='append')", {"running-fs-log.txt"}, ""},
        {"edit_file('a.py', 'x', 'y')\nrun_bash('make')", {"running-run-bash", "running-edit-file-a.py"}, "make"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        auto parts = parts::running_parts_for_code(c.code);
        std::vector<std::string> ids;
        for (const auto& p : parts)
            ids.push_back(p["id"]);
        EXPECT_EQ(ids, c.ids) << c.code;
        if (!c.command.empty() && !parts.empty()) {
            EXPECT_EQ(parts[0]["input"], Json({{"command", c.command}})) << c.code;
        }
    }
    auto file = parts::running_parts_for_code("write_file('notes.md', 'x')");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].dump(),
              R"({"type":"tool","id":"running-write-file-notes.md","name":"write_file","state":"running",)"
              R"("input":{"path":"notes.md"},"file":"notes.md"})");
}

TEST(CodeStep, WhatAnOutcomeMeans)
{
    using executor::CodeOutput;
    using executor::Value;
    auto output = [](std::string printed, Value answer, bool is_final, std::optional<std::string> status = {}) {
        CodeOutput o;
        o.output = std::move(printed);
        o.answer = std::move(answer);
        o.is_final = is_final;
        o.status = std::move(status);
        return Result<CodeOutput>(std::move(o));
    };

    auto plain = loop::observe_code(output("hi", Value::none(), false), "text");
    EXPECT_EQ(plain.observation, "Execution logs:\nhi\nLast output from code snippet:\nNone");
    EXPECT_FALSE(plain.is_final);
    EXPECT_EQ(plain.answer, "None");

    auto done = loop::observe_code(output("", Value::str("done"), true, "warning"), "text");
    EXPECT_EQ(done.observation, "Execution logs:\n");
    EXPECT_TRUE(done.is_final);
    EXPECT_EQ(done.answer, "done");
    EXPECT_EQ(done.status, "warning");

    // A blank answer falls back to the prose outside the code.
    auto prose = loop::observe_code(output("", Value::str(" "), true),
                                    "The report is ready.\n<code>\nfinal_answer('')\n</code>");
    EXPECT_EQ(prose.answer, "The report is ready.");

    auto failed = loop::observe_code(fail("Agent interrupted."), "text");
    EXPECT_EQ(failed.observation, "Execution error: Agent interrupted.");
    EXPECT_FALSE(failed.is_final);
    EXPECT_EQ(failed.status, std::nullopt);
}

TEST(CodeStep, ProseThatReadsAsFinished)
{
    struct Case {
        std::string prose;
        bool finished;
    };
    const std::vector<Case> cases = {
        {"All done.", true},          {"Really?", true},        {";", true},
        {"\u062a\u0645\u061f", true},  {"\u5b8c\u6210\u3002", true}, {"See https://x.test/a", true},
        {"Here:\n```\nls\n```", true}, {"Use final_answer now", true}, {"a\n\nb", true},
        {"x", false},                  {"Next, the following:", false}, {"a\r\nb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loop::prose_looks_final(c.prose), c.finished) << c.prose;
}

}  // namespace
}  // namespace pelunox::agent
