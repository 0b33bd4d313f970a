// The inbound bus: what a receiver sees (only what was published after it
// subscribed, in order, one lag report when it falls behind), a wait that
// outlives its event loop, and many publishing threads at once. Built
// without the rest of the module, so that it also builds alone with the
// thread sanitizer.

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "connectors/bus.hpp"
#include "core/async.hpp"

namespace pelunox::connectors {
namespace {

using namespace std::chrono_literals;

InboundMessage message(std::string text)
{
    InboundMessage m;
    m.channel_id = "tg";
    m.peer = "42";
    m.text = std::move(text);
    return m;
}

// The text of a received message, or what else came.
std::string describe(const std::optional<InboundItem>& item)
{
    if (!item)
        return "<nothing>";
    if (auto* lag = std::get_if<MailboxLagged>(&*item))
        return "lagged " + std::to_string(lag->missed);
    if (std::holds_alternative<MailboxClosed>(*item))
        return "closed";
    const InboundEventPtr& e = std::get<InboundEventPtr>(*item);
    if (auto* m = e->as_message())
        return m->text;
    return "delete";
}

TEST(InboundBus, ReceiverSeesOnlyLaterEventsAndOneLagReport)
{
    InboundBus bus;
    bus.publish(InboundEvent::message(message("before anyone listens")));
    InboundReceiver rx = bus.subscribe();
    for (int i = 1; i <= 257; ++i)
        bus.publish(InboundEvent::message(message(std::to_string(i))));

    EXPECT_EQ(describe(rx.recv(0ms)), "lagged 1");
    for (int i = 2; i <= 257; ++i)
        ASSERT_EQ(describe(rx.recv(0ms)), std::to_string(i));
    EXPECT_EQ(describe(rx.recv(0ms)), "<nothing>");
    EXPECT_EQ(rx.missed(), 1u);
}

TEST(InboundBus, EachReceiverGetsEveryEvent)
{
    InboundBus bus;
    InboundReceiver a = bus.subscribe();
    InboundReceiver b = bus.subscribe();
    bus.publish(InboundEvent::message(message("hello")));
    EXPECT_EQ(describe(a.recv(0ms)), "hello");
    EXPECT_EQ(describe(b.recv(0ms)), "hello");
    // A dropped receiver no longer counts; publishing goes on.
    { InboundReceiver gone = std::move(a); }
    bus.publish(InboundEvent::message(message("again")));
    EXPECT_EQ(describe(b.recv(0ms)), "again");
}

// A pacing receiver (the router's) that falls far behind: the bus holds
// the rest back, every receiver gets each event once and in order as the
// pacing one takes them, and nothing is lost; once it goes, what was held
// goes out to the others.
TEST(InboundBus, APacingReceiverHoldsTheBusBackInsteadOfLosing)
{
    InboundBus bus;
    InboundReceiver paced = bus.subscribe_keeping_drops(1024);
    InboundReceiver plain = bus.subscribe();
    constexpr int kBurst = 5000;
    for (int i = 0; i < kBurst; ++i)
        EXPECT_EQ(bus.publish(InboundEvent::message(message(std::to_string(i)))), 2u);
    EXPECT_EQ(bus.held(), size_t(kBurst) - InboundBus::kPaceRoom);
    // (The plain one reads first: it has no more room than the pacing one
    // lets out.)
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(describe(plain.recv(0ms)), std::to_string(i));
        ASSERT_EQ(describe(paced.recv(0ms)), std::to_string(i));
    }
    EXPECT_EQ(describe(paced.recv(0ms)), "<nothing>");
    EXPECT_EQ(paced.missed(), 0u);
    EXPECT_EQ(plain.missed(), 0u);
    EXPECT_EQ(bus.held(), 0u);

    // A small pacing receiver paces at its own size.
    {
        InboundReceiver small = bus.subscribe_keeping_drops(16);
        for (int i = 0; i < 40; ++i)
            bus.publish(InboundEvent::message(message("late " + std::to_string(i))));
        EXPECT_EQ(bus.held(), 24u);
        EXPECT_EQ(small.backlog(), 16u);
    }
    EXPECT_EQ(bus.held(), 0u);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(describe(plain.recv(0ms)), "late " + std::to_string(i));
    EXPECT_EQ(plain.missed(), 0u);
}

boost::asio::awaitable<void> wait_once(InboundReceiver rx, bool* resumed)
{
    (void)co_await rx.next();
    *resumed = true;
}

// A process that stops its event loop with a receiver still waiting, and
// then lets the bus go (publishing and closing meanwhile): the wait goes
// with the loop and nothing reaches into it afterwards.
TEST(InboundBus, AWaitingReceiverGoesWithItsEventLoop)
{
    auto bus = std::make_unique<InboundBus>();
    bool resumed = false;
    {
        boost::asio::io_context loop;
        boost::asio::co_spawn(loop, wait_once(bus->subscribe(), &resumed), boost::asio::detached);
        loop.poll();
    }
    bus->publish(InboundEvent::message(message("after the loop")));
    bus.reset();
    EXPECT_FALSE(resumed);
}

// A wait that loses a race (here against a timer) is cancelled; the events
// published afterwards still come, in order.
TEST(InboundBus, ACancelledWaitLosesNothing)
{
    using namespace boost::asio::experimental::awaitable_operators;
    InboundBus bus;
    InboundReceiver rx = bus.subscribe();
    auto texts = block_on([&]() -> boost::asio::awaitable<std::vector<std::string>> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
        auto raced = co_await (rx.next() || timer.async_wait(boost::asio::use_awaitable));
        std::vector<std::string> out{std::holds_alternative<std::monostate>(raced) ? "timer won" : "event won"};
        bus.publish(InboundEvent::message(message("a")));
        bus.publish(InboundEvent::message(message("b")));
        out.push_back(describe(co_await rx.next()));
        out.push_back(describe(co_await rx.next()));
        co_return out;
    }());
    EXPECT_EQ(texts, (std::vector<std::string>{"timer won", "a", "b"}));
}

// A coroutine receiver awaiting on its own event loop while threads
// publish: every event arrives or is counted as missed (a pacing receiver
// misses none), and each thread's events keep their order.
class PublishingThreads : public ::testing::TestWithParam<bool> {};

TEST_P(PublishingThreads, AnAwaitingReceiverGetsEachThreadsEventsInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    const bool pacing = GetParam();
    InboundBus bus;
    InboundReceiver rx = pacing ? bus.subscribe_keeping_drops(1024) : bus.subscribe();
    std::atomic<bool> in_order{true};
    std::atomic<uint64_t> received{0}, missed{0};

    boost::asio::io_context loop;
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
            std::vector<int> last(kThreads, -1);
            while (received + missed < kThreads * kEach) {
                InboundItem item = co_await rx.next();
                if (auto* lag = std::get_if<MailboxLagged>(&item)) {
                    missed += lag->missed;
                    continue;
                }
                const InboundMessage* m = std::get<InboundEventPtr>(item)->as_message();
                int thread = std::stoi(m->peer), seq = std::stoi(m->text);
                if (seq <= last[thread])
                    in_order = false;
                last[thread] = seq;
                ++received;
            }
        },
        boost::asio::detached);
    std::thread receiver([&] { loop.run(); });

    std::vector<std::thread> publishers;
    for (int t = 0; t < kThreads; ++t)
        publishers.emplace_back([&bus, t] {
            for (int i = 0; i < kEach; ++i) {
                InboundMessage m;
                m.peer = std::to_string(t);
                m.text = std::to_string(i);
                bus.publish(InboundEvent::message(std::move(m)));
            }
        });
    for (auto& p : publishers)
        p.join();
    receiver.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received + missed, uint64_t(kThreads * kEach));
    EXPECT_EQ(missed, rx.missed());
    if (pacing)
        EXPECT_EQ(missed, 0u);
}

INSTANTIATE_TEST_SUITE_P(InboundBus, PublishingThreads, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pacing" : "Plain"; });

}  // namespace
}  // namespace pelunox::connectors
