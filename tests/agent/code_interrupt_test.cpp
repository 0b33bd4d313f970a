// Interrupting a turn while a code action runs: the turn ends at once, the
// code stops at its next statement or tool call, its shell commands are
// killed and its questions dismissed, and a later code action of the turn
// finds no interpreter.

#include <gtest/gtest.h>

#include "code_fixture_test.hpp"
#include "interrupt_support_test.hpp"
#include "questions/question_service.hpp"

namespace pelunox::agent::testing {
namespace {

// Starts the turn, waits for `started`, interrupts, and checks that the turn
// ended with the interrupted error. What is interrupted would run for far
// longer than the limit (which only keeps a fault from hanging the suite).
void interrupt_when(CodeTurnFixture& f, AgentRun& turn, TurnLoopThread& loop, const std::function<bool()>& started)
{
    auto done = asio::co_spawn(loop.io, turn.run("Do the long thing.", {}), asio::use_future);
    ASSERT_TRUE(wait_until(started, 20s));
    turn.ctx.interrupt.cancel();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Agent interrupted.");
    EXPECT_EQ(f.provider.step_requests().size(), 1u);
}

TEST(CodeInterrupt, ALoopingCodeActionStopsAtItsNextStatement)
{
    CodeTurnFixture f;
    f.provider.step(code_reply("for i in range(100000):\n    for j in range(100000):\n"
                               "        fs(operation='append', path='ticks.txt', content='x')"));
    auto turn = std::make_unique<AgentRun>(f.code_context(), MemorySteps{});
    {
        TurnLoopThread loop;
        interrupt_when(f, *turn, loop, [&] { return std::filesystem::exists(f.work() / "ticks.txt"); });
        // The code does not go on appending after the stop.
        std::this_thread::sleep_for(200ms);
        auto size = std::filesystem::file_size(f.work() / "ticks.txt");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(std::filesystem::file_size(f.work() / "ticks.txt"), size);
    }
    // The interpreter was abandoned with the code action.
    EXPECT_EQ(turn->interpreter, nullptr);
    auto memory = turn->memory->get();
    ASSERT_FALSE(memory.empty());
    auto* last = memory.back().get_if<MemoryStep::Action>();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->observation, "Execution error: Agent interrupted.");
}

TEST(CodeInterrupt, AShellCommandOfTheCodeIsKilled)
{
    CodeTurnFixture f;
    f.provider.step(code_reply("run_bash('echo $$ > shell.pid; sleep 60 & echo $! > child.pid; wait')\n"
                               "write_file('after.txt', 'x')"));
    auto turn = std::make_unique<AgentRun>(f.code_context(), MemorySteps{});
    pid_t shell = 0, child = 0;
    {
        TurnLoopThread loop;
        interrupt_when(f, *turn, loop, [&] {
            shell = read_pid(f.work() / "shell.pid");
            child = read_pid(f.work() / "child.pid");
            return shell > 0 && child > 0;
        });
        turn.reset();
        EXPECT_TRUE(wait_until([&] { return process_gone(shell) && process_gone(child); }, 20s));
    }
    // The call after the command never ran.
    EXPECT_FALSE(std::filesystem::exists(f.work() / "after.txt"));
}

TEST(CodeInterrupt, AQuestionOfTheCodeIsDismissed)
{
    CodeTurnFixture f;
    f.provider.step(code_reply("answer = ask_user('Proceed?', ['yes', 'no'])\nwrite_file('after.txt', answer)"));
    auto questions = std::make_shared<questions::QuestionService>();
    AgentRunContext c = f.code_context();
    c.questions = questions;
    auto turn = std::make_unique<AgentRun>(std::move(c), MemorySteps{});
    {
        TurnLoopThread loop;
        interrupt_when(f, *turn, loop, [&] { return questions->pending_count() == 1; });
        EXPECT_TRUE(wait_until([&] { return questions->pending_count() == 0; }, 2s));
    }
    EXPECT_FALSE(std::filesystem::exists(f.work() / "after.txt"));
}

}  // namespace
}  // namespace pelunox::agent::testing
