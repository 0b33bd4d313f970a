// Interrupting a turn: before the first step, while the answer streams, and
// while a shell command of a native tool call runs. Nothing may be left
// running, no further call of the step may start, and the turn object, and
// even the turn's loop, may be gone while abandoned work is still winding
// down.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "agent/exec/exec_blocking.hpp"
#include "agent/interrupt_signal.hpp"
#include "core/blocking.hpp"

#include "gated_clock_test.hpp"
#include "interrupt_support_test.hpp"
#include "loop_harness_test.hpp"

namespace pelunox::agent::testing {
namespace {

TEST(Interrupt, BeforeTheFirstStep)
{
    TurnFixture f;
    AgentRun turn(f.context(), {});
    turn.ctx.interrupt.cancel();
    auto r = f.run(turn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Agent interrupted.");
    EXPECT_EQ(r.error().code, std::nullopt);
    // Nothing is asked of the provider for a turn stopped before it began.
    EXPECT_TRUE(f.provider.goal_requests().empty());
    EXPECT_TRUE(f.provider.step_requests().empty());
}

TEST(Interrupt, DuringARetryWait)
{
    TurnFixture f;
    // The retry wait cannot move on before the interrupt is sent.
    PartWatch parts(f.state->events);
    std::atomic<bool> interrupted{false};
    auto clock = std::make_shared<GatedClock>([&] { return interrupted.load(); });
    f.clock = clock;
    f.provider.step(stream_error_reply("Rate limited", "rate_limited"));
    auto turn = std::make_unique<AgentRun>(f.context(), MemorySteps{});
    TurnLoopThread loop;
    auto done = asio::co_spawn(loop.io, turn->run("Go.", {}), asio::use_future);
    ASSERT_TRUE(wait_until([&] { return parts.count(part_of_type("retry")) == 1; }, 20s));
    turn->ctx.interrupt.cancel();
    interrupted = true;
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Agent interrupted.");
    EXPECT_LT(clock->elapsed(), std::chrono::seconds(10));
    EXPECT_EQ(f.provider.step_requests().size(), 1u);
}

TEST(Interrupt, WhileTheAnswerStreams)
{
    TurnFixture f;
    // A first step with its usage, then some text while the provider keeps
    // the stream open.
    std::ofstream(f.dir.path() / "work" / "a.txt") << "x";
    f.provider.step(step_reply("", {{"read_file", {{"path", "a.txt"}}}}, "", 300, 30));
    f.provider.step(Reply::openai_sse({reasoning_payload("Let me think about it"),
                                       content_payload("Here is the first half, longer than what the parser holds back")},
                                      false)
                        .hang());
    PartWatch shown(f.state->events);
    auto turn = std::make_unique<AgentRun>(f.context(), MemorySteps{});
    TurnLoopThread loop;
    auto done = asio::co_spawn(loop.io, turn->run("Explain it.", {}), asio::use_future);
    // The stream never ends: the turn ends because of the interrupt. The
    // text is longer than the tail the stream parser holds back, so its start
    // is shown as soon as it arrives.
    ASSERT_TRUE(wait_until([&] { return shown.count(text_delta_with("Here is the first half")) >= 1; }, 20s));
    turn->ctx.interrupt.cancel();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Agent interrupted.");
    // The transfer is stopped, and what had arrived is kept.
    EXPECT_TRUE(f.provider.server.wait_client_gone(3s));
    auto parts = f.persistence->parts();
    bool kept_text = false;
    for (const auto& p : parts)
        if (p.value("id", "") == "text-2" && p["text"].get<std::string>().find("first half") != std::string::npos)
            kept_text = true;
    EXPECT_TRUE(kept_text);
    // The message keeps the usage of the whole turn, not of the cut step.
    EXPECT_GE(f.persistence->last_usage()->input, 300u);
    turn.reset();
}

TEST(Interrupt, WhileAShellCommandRuns)
{
    TurnFixture f;
    auto work = f.dir.path() / "work";
    // The shell starts a child of its own; both must be gone after the stop.
    std::string command = "echo $$ > shell.pid; sleep 60 & echo $! > child.pid; wait";
    f.provider.step(step_reply("Running it.", {{"run_bash", {{"command", command}}},
                                               {"write_file", {{"path", "after.txt"}, {"content", "x"}}}}));
    auto turn = std::make_unique<AgentRun>(f.context(), MemorySteps{});
    TurnLoopThread loop;
    auto done = asio::co_spawn(loop.io, turn->run("Run the long command.", {}), asio::use_future);

    ASSERT_TRUE(wait_until([&] { return read_pid(work / "child.pid") > 0 && read_pid(work / "shell.pid") > 0; }, 10s));
    pid_t shell = read_pid(work / "shell.pid");
    pid_t child = read_pid(work / "child.pid");
    ASSERT_FALSE(process_gone(child));

    // The command would run for a minute: ending well before shows the stop.
    turn->ctx.interrupt.cancel();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Agent interrupted.");

    // The turn object goes while the abandoned call may still be winding down.
    turn.reset();
    EXPECT_TRUE(wait_until([&] { return process_gone(shell) && process_gone(child); }, 20s));

    // The second call of the step never started.
    EXPECT_EQ(f.tools->executed.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(work / "after.txt"));
    auto parts = f.persistence->parts();
    std::vector<Json> tools;
    for (const auto& p : parts)
        if (p.value("type", "") == "tool")
            tools.push_back(p);
    ASSERT_EQ(tools.size(), 2u);
    for (const auto& t : tools) {
        EXPECT_EQ(t["output"], "Agent interrupted.");
        EXPECT_EQ(t["state"], "error");
    }
    // Nothing was asked of the provider after the stop.
    EXPECT_EQ(f.provider.step_requests().size(), 1u);
}

// A tool call that waits on the blocking pool, owning `runtime` (what a real
// call owns of its turn: tools, services, delegation).
Awaitable<std::string> call_on_pool(std::shared_ptr<int> runtime, std::shared_future<void> released,
                                    std::shared_ptr<std::atomic<int>> stage)
{
    std::string out = co_await exec::run_blocking("slow", [released, stage] {
        *stage = 1;
        released.wait_for(20s);
        *stage = 2;
        return std::string("done");
    });
    co_return out + std::to_string(*runtime);
}

TEST(Interrupt, TheLoopMayEndBeforeAnAbandonedCall)
{
    auto io = std::make_unique<asio::io_context>();
    auto guard = asio::make_work_guard(*io);
    std::thread thread([&io] { io->run(); });
    std::promise<void> release;
    auto stage = std::make_shared<std::atomic<int>>(0);
    auto runtime = std::make_shared<int>(7);
    std::weak_ptr<int> held = runtime;
    CancelToken flag;
    auto done = asio::co_spawn(
        *io, race_interrupt(call_on_pool(std::move(runtime), release.get_future().share(), stage), flag),
        asio::use_future);
    ASSERT_TRUE(wait_until([&] { return stage->load() == 1; }, 10s));

    flag.cancel();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::nullopt);
    EXPECT_FALSE(held.expired()) << "the abandoned call lets go of what it owns only when it ends";

    // The loop stops and goes while the call still waits on the pool: the
    // call goes with it, and the job that ends later touches neither.
    guard.reset();
    io->stop();
    thread.join();
    io.reset();
    EXPECT_TRUE(held.expired()) << "the abandoned call outlived its loop";
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return stage->load() == 2; }, 10s));
}

// The pool hands back a body's value, and its exception, on the caller's
// own loop.
TEST(BlockingPool, HandsBackValuesAndErrorsOnTheCallersLoop)
{
    TurnLoopThread loop;
    auto on_loop = [&](auto work) { return asio::co_spawn(loop.io, std::move(work), asio::use_future).get(); };
    auto value = [&]() -> Awaitable<std::pair<std::string, bool>> {
        std::string out = co_await pelunox::run_blocking([] { return std::string("from the pool"); });
        co_return std::pair{out, loop.io.get_executor().running_in_this_thread()};
    };
    auto [out, resumed_home] = on_loop(value());
    EXPECT_EQ(out, "from the pool");
    EXPECT_TRUE(resumed_home);

    auto failing = []() -> Awaitable<std::string> {
        try {
            co_await pelunox::run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
            co_return std::string(e.what());
        }
        co_return std::string("no error");
    };
    EXPECT_EQ(on_loop(failing()), "disk gone");
    // The tool layer turns a failure into its observation text.
    auto labelled = []() -> Awaitable<std::string> {
        co_return co_await exec::run_blocking("read_file",
                                              []() -> std::string { throw std::runtime_error("disk gone"); });
    };
    EXPECT_EQ(on_loop(labelled()), "read_file error: disk gone");
}

}  // namespace
}  // namespace pelunox::agent::testing
