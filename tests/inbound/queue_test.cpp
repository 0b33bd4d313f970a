// The per-channel queue: order within a conversation, conversations of one
// channel side by side up to their bound, channels in parallel, the
// capacity, and a refused message becoming a drop after the pacer fired it.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "inbound/drop.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/pacer.hpp"
#include "inbound/queue.hpp"
#include "input_rules/decision_trail.hpp"
#include "manual_clock.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::inbound {
namespace {

namespace asio = boost::asio;
using connectors::InboundMessage;
using namespace std::chrono_literals;

InboundMessage on(std::string channel, std::string text, std::string peer = "p")
{
    InboundMessage m;
    m.channel_id = std::move(channel);
    m.peer = std::move(peer);
    m.text = std::move(text);
    return m;
}

// A dispatch that stays busy with each message until the test lets it go.
struct Gate {
    explicit Gate(asio::io_context& io) : io(io) {}
    asio::awaitable<void> dispatch(InboundMessage m)
    {
        started.push_back(m.channel_id + "/" + m.text);
        asio::steady_timer wait(io, asio::steady_timer::time_point::max());
        waits.push_back(&wait);
        boost::system::error_code ec;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        finished.push_back(m.channel_id + "/" + m.text);
    }
    void release_first()
    {
        auto* w = waits.front();
        waits.erase(waits.begin());
        w->cancel();
        io.restart();
        io.poll();
    }
    asio::io_context& io;
    std::vector<asio::steady_timer*> waits;
    std::vector<std::string> started, finished;
};

TEST(InboundQueue, OrderParallelChannelsAndCapacity)
{
    asio::io_context io;
    Gate gate(io);
    InboundQueue queue(io.get_executor(), [&](InboundMessage m) { return gate.dispatch(std::move(m)); });
    EXPECT_FALSE(queue.has_worker("a"));
    ASSERT_TRUE(queue.enqueue(on("a", "1")));
    ASSERT_TRUE(queue.enqueue(on("a", "2")));
    ASSERT_TRUE(queue.enqueue(on("b", "1")));
    io.poll();
    EXPECT_TRUE(queue.has_worker("a"));
    EXPECT_FALSE(queue.has_worker("c"));
    // Channel b does not wait for a; a conversation's second message waits
    // for its first.
    EXPECT_EQ(gate.started, (std::vector<std::string>{"a/1", "b/1"}));
    gate.release_first();
    EXPECT_EQ(gate.finished, (std::vector<std::string>{"a/1"}));
    EXPECT_EQ(gate.started.back(), "a/2");

    // a/2 is being dispatched: the channel's room fills, the next is refused.
    for (std::size_t i = 0; i < kChannelQueueCapacity; ++i)
        ASSERT_TRUE(queue.enqueue(on("a", "w" + std::to_string(i)))) << i;
    auto refused = queue.enqueue(on("a", "one too many"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "channel queue is full");
    EXPECT_TRUE(queue.enqueue(on("b", "2")));
}

TEST(InboundQueue, ConversationsOfOneChannelGoSideBySideWithinTheirBound)
{
    asio::io_context io;
    Gate gate(io);
    InboundQueue queue(io.get_executor(), [&](InboundMessage m) { return gate.dispatch(std::move(m)); });
    // Two messages from each of more senders than may run at once.
    const std::size_t senders = kParallelConversations + 2;
    for (int round = 1; round <= 2; ++round)
        for (std::size_t i = 0; i < senders; ++i)
            ASSERT_TRUE(queue.enqueue(on("tg", std::to_string(round) + "-s" + std::to_string(i),
                                         "s" + std::to_string(i))));
    io.poll();
    std::vector<std::string> first_wave;
    for (std::size_t i = 0; i < kParallelConversations; ++i)
        first_wave.push_back("tg/1-s" + std::to_string(i));
    EXPECT_EQ(gate.started, first_wave);

    // Each finished message lets its own conversation go on first: order
    // within a conversation, every conversation served.
    while (!gate.waits.empty())
        gate.release_first();
    ASSERT_EQ(gate.finished.size(), 2 * senders);
    for (std::size_t i = 0; i < senders; ++i) {
        auto first = std::find(gate.finished.begin(), gate.finished.end(), "tg/1-s" + std::to_string(i));
        auto second = std::find(gate.finished.begin(), gate.finished.end(), "tg/2-s" + std::to_string(i));
        ASSERT_NE(second, gate.finished.end()) << i;
        EXPECT_LT(first, second) << i;
    }
}

TEST(InboundQueue, RefusedFireIsRecordedAsDropped)
{
    asio::io_context io;
    pelunox::test::TempDir dir;
    auto app = ::pelunox::test::plugged_app(dir.path());
    auto events = events::subscribe_global(app->events);
    Gate gate(io);
    InboundQueue queue(io.get_executor(), [&](InboundMessage m) { return gate.dispatch(std::move(m)); });
    // One message being dispatched and a full room of waiting ones fill the
    // channel.
    ASSERT_TRUE(queue.enqueue(on("tg", "busy")));
    io.poll();
    for (std::size_t i = 0; i < kChannelQueueCapacity; ++i)
        ASSERT_TRUE(queue.enqueue(on("tg", "waiting")));

    auto clock = std::make_shared<test::ManualClock>(io);
    PacerHooks hooks;
    hooks.record = [&](const InboundMessage& m, std::string d, std::string n) {
        input_rules::record_decision(app, m, std::move(d), std::move(n), {});
    };
    hooks.enqueue = [&](InboundMessage m) { return queue.enqueue(std::move(m)); };
    hooks.drop = [&](const InboundMessage& m, std::string reason) { drop_event(app, m, std::move(reason)); };
    auto pacer = ConvoPacer::with_wait(io.get_executor(), 10s, hooks, clock);
    asio::co_spawn(io, pacer->hold(on("tg", "late")), asio::detached);
    clock->advance_to_second(10);

    auto trail = app->decision_trail->recent("tg", 10);
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail[1].decision, "coalesced");
    EXPECT_EQ(trail[0].decision, "dropped");
    EXPECT_EQ(trail[0].note, "channel queue is full");
    bool announced = false;
    while (auto e = events.try_next()) {
        if (e->type == "channel.inbound.dropped") {
            EXPECT_EQ(e->data.dump(), R"({"channel":"tg","peer":"p","reason":"channel queue is full"})");
            announced = true;
        }
    }
    EXPECT_TRUE(announced);
}

}  // namespace
}  // namespace pelunox::inbound
