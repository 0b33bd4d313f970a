// Whole chat turns against the scripted provider in both wire formats
// (OpenAI-compatible and Anthropic): the model calls read_file, write_file
// or run_bash, the tool runs for real through the turn's tool object, the
// result goes back in the next request, and the final answer quotes it.

#include <gtest/gtest.h>

#include "whole_turn.hpp"

namespace pelunox::agent::testing {
namespace {

// Runs complete agent turns for the wire named by GetParam(), so the same expectations must hold
// in both formats. Each test builds a fresh WholeTurn, queues the model's side of the talk, and
// only then calls run() with the user's prompt. script() is used where one tool call is followed
// by the quoted answer, while entries pushed to steps give one model call per request. The checks
// then look at the returned answer, the files under t.work and the requests kept in step_requests.
class ExecTurn : public ::testing::TestWithParam<std::string> {};

TEST_P(ExecTurn, ReadFileResultReachesTheAnswer)
{
    WholeTurn t(GetParam());
    test::write_text(t.work / "notes.txt", "The launch code is 7-4-1.\n");
    t.script({"read_file", {{"path", "notes.txt"}}});
    auto r = t.run("What is in notes.txt?");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->starts_with("The tool said: ")) << *r;
    EXPECT_NE(r->find("The launch code is 7-4-1."), std::string::npos) << *r;
    // The first request is answered with the tool call, and the second carries the tool's result,
    // so index 1 is searched.
    ASSERT_EQ(t.step_requests.size(), 2u);
    EXPECT_NE(t.step_requests[1].dump().find("The launch code is 7-4-1."), std::string::npos);
}

TEST_P(ExecTurn, WriteFileLandsOnDisk)
{
    WholeTurn t(GetParam());
    t.script({"write_file", {{"path", "hello.json"}, {"content", "{\"greeting\": \"hi\"}\n"}}});
    auto r = t.run("Write hello.json.");
    ASSERT_TRUE(r) << r.error().message;
    // The 19 bytes are the 18 characters of the JSON object plus the final newline.
    EXPECT_EQ(*r, "The tool said: Written 19 bytes to hello.json");
    EXPECT_EQ(test::read_text(t.work / "hello.json"), "{\"greeting\": \"hi\"}\n");
}

TEST_P(ExecTurn, ShellCommandRunsInTheWorkspace)
{
    WholeTurn t(GetParam());
    t.script({"run_bash", {{"command", "echo made > made.txt && cat made.txt && echo finished"}}});
    auto r = t.run("Make a file.");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "The tool said: made\nfinished\n");
    EXPECT_EQ(test::read_text(t.work / "made.txt"), "made\n");
}

TEST_P(ExecTurn, ModelCommitsThroughGitAndReadsTheLog)
{
    WholeTurn t(GetParam());
    test::write_text(t.work / "plan.md", "step one\n");
    t.steps.push_back([](const Json&) { return ModelCall{"git", {{"operation", "init"}}}; });
    t.steps.push_back(
        [](const Json&) { return ModelCall{"git", {{"operation", "commit"}, {"message", "Add the plan"}}}; });
    t.steps.push_back([](const Json&) { return ModelCall{"git", {{"operation", "log"}}}; });
    // The last step reads the log result out of the request and answers with it alone, so the
    // answer parses as JSON without the "The tool said: " prefix.
    t.steps.push_back([&t](const Json& request) {
        std::string log = t.wire == "anthropic" ? anthropic_last_result(request) : openai_last_result(request);
        return ModelCall{"final_answer", {{"answer", log}}};
    });
    auto r = t.run("Commit the plan.");
    ASSERT_TRUE(r) << r.error().message;
    Json log = Json::parse(*r);
    ASSERT_EQ(log["commits"].size(), 1u) << *r;
    EXPECT_EQ(log["commits"][0]["subject"], "Add the plan");
    // One request each for init, commit, log and the final answer; index 2 is the first to carry
    // the commit's result.
    ASSERT_EQ(t.step_requests.size(), 4u);
    EXPECT_NE(t.step_requests[2].dump().find("committed 1 file(s) on 'main' as "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Wire, ExecTurn, ::testing::Values("openai", "anthropic"));

}  // namespace
}  // namespace pelunox::agent::testing
