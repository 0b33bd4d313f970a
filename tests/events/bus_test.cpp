/*
 * Exercises the event bus by subscribing, emitting and looking at what each queue then holds. emit
 * delivers to the subscribers of its target and, for certain types, to the global channel as well;
 * emit_global goes to that channel alone. Queues are read with try_next, through a mailbox
 * callback or from a coroutine. Further tests deal with the life of a queue, with the recorder
 * that is called for emitted events, and with use from two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "events/bus.hpp"
#include "events/receive.hpp"

using namespace pelunox;
using namespace pelunox::events;
namespace asio = boost::asio;

namespace {
// Empties the receiver, so a second call gives just what came in since. The loop stops when
// nothing is queued and doesn't tell that from an ended stream.
std::vector<std::string> drain_types(Receiver& rx)
{
    std::vector<std::string> out;
    while (auto e = rx.try_next())
        out.push_back(e->type);
    return out;
}
}  // namespace

TEST(EventBus, RoutesTargetAndGlobalTypes)
{
    struct Case {
        const char* type;
        bool global;
    };
    // Types are matched exactly: another case or a trailing space keeps an event off the global
    // channel, and so does fs.inputs.updated unless it goes through emit_global.
    const Case cases[] = {
        {"session.updated", true},  {"session.idle", true},     {"question.asked", true},
        {"secretary.manager_pairing_started", true},           {"message.part", false},
        {"message.updated", false}, {"message.created", false}, {"todo.updated", false},
        {"Session.Updated", false}, {"session.updated ", false}, {"fs.inputs.updated", false},
    };
    for (const auto& c : cases) {
        EventBus bus;
        auto session = subscribe(bus, "s1");
        auto other = subscribe(bus, "s2");
        auto global = subscribe_global(bus);
        emit(bus, "s1", c.type, Json{{"k", 1}});
        EXPECT_EQ(drain_types(session), std::vector<std::string>{c.type}) << c.type;
        EXPECT_TRUE(drain_types(other).empty()) << c.type;
        EXPECT_EQ(drain_types(global).size(), c.global ? 1u : 0u) << c.type;
    }
}

TEST(EventBus, EmitGlobalReachesOnlyTheGlobalChannel)
{
    EventBus bus;
    auto session = subscribe(bus, "s1");
    auto global = subscribe_global(bus);
    emit_global(bus, "fs.inputs.updated", Json{{"id", "a"}});
    EXPECT_TRUE(drain_types(session).empty());
    auto e = global.try_next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, "fs.inputs.updated");
    EXPECT_EQ(e->data, (Json{{"id", "a"}}));
    // Nobody listening: dropped without notice.
    EventBus quiet;
    emit_global(quiet, "x", nullptr);
    emit(quiet, "nobody", "session.updated", nullptr);
    EXPECT_EQ(target_count(quiet), 0u);
}

TEST(EventBus, EachSubscriberGetsEveryEventInOrder)
{
    EventBus bus;
    auto a = subscribe(bus, "s");
    auto b = subscribe(bus, "s");
    for (int i = 0; i < 5; ++i)
        emit(bus, "s", "message.part", Json{{"i", i}});
    for (auto* rx : {&a, &b}) {
        for (int i = 0; i < 5; ++i) {
            auto e = rx->try_next();
            ASSERT_TRUE(e);
            EXPECT_EQ(e->data["i"], i);
        }
        EXPECT_FALSE(rx->try_next());
    }
}

TEST(EventBus, AClosedQueueLeavesItsTargetAtOnce)
{
    // A stream that ends on a target that gets no more events (a session
    // let go after its turn) leaves nothing behind in the bus.
    EventBus bus;
    auto keep = subscribe(bus, "s");
    {
        auto gone = subscribe(bus, "s");
        auto other = subscribe(bus, "t");
        EXPECT_EQ(target_count(bus), 2u);
    }
    // t lost its last queue and is gone, while keep still holds s.
    EXPECT_EQ(target_count(bus), 1u);
    emit(bus, "s", "message.part", nullptr);
    EXPECT_EQ(drain_types(keep).size(), 1u);

    // Moved, the queue is still the one listed; closing either end once
    // takes it off.
    Receiver moved = std::move(keep);
    keep = subscribe(bus, "u");
    EXPECT_EQ(target_count(bus), 2u);
    // Assigning over a receiver closes the queue it held: u drops out, and keep is the reader of s
    // again.
    keep = std::move(moved);
    EXPECT_EQ(target_count(bus), 1u);
    keep.close();
    keep.close();
    EXPECT_EQ(target_count(bus), 0u);
}

TEST(EventBus, AReaderThatClosesWhileAnEventIsHandedToItLeavesItToTheNextEmit)
{
    EventBus bus;
    auto rx = subscribe(bus, "s");
    int handed = 0;
    rx.mailbox()->wait([&](events::Mailbox::Item) {
        ++handed;
        rx.close();  // under the emit's lock: must not take it again
    });
    emit(bus, "s", "message.part", nullptr);
    EXPECT_EQ(handed, 1);
    // The closed queue is still listed, since taking it off would need the lock that the emit
    // holds. The next emit clears it away.
    EXPECT_EQ(target_count(bus), 1u);
    emit(bus, "s", "message.part", nullptr);
    EXPECT_EQ(target_count(bus), 0u);
}

TEST(EventBus, AReceiverMayOutliveItsBus)
{
    Receiver rx;
    {
        EventBus bus;
        rx = subscribe(bus, "s");
    }
    EXPECT_TRUE(rx.ended());
    // The bus is gone by now, so closing can't rely on it to take the queue off its list.
    rx.close();
}

TEST(EventBus, UnsubscribeEndsStreamsAfterQueuedEvents)
{
    EventBus bus;
    auto rx = subscribe(bus, "s");
    emit(bus, "s", "message.part", nullptr);
    unsubscribe(bus, "s");
    EXPECT_FALSE(rx.ended());
    EXPECT_TRUE(rx.try_next());
    EXPECT_TRUE(rx.ended());
    // An emit after unsubscribe finds no target and must not bring it back.
    emit(bus, "s", "message.part", nullptr);
    EXPECT_EQ(target_count(bus), 0u);
    EXPECT_FALSE(rx.try_next());
}

TEST(EventBus, LaggingGlobalListenerKeepsNewest256AndNeverBlocks)
{
    EventBus bus;
    auto lagging = subscribe_global(bus);
    for (int i = 0; i < 300; ++i)
        emit(bus, "s", "session.updated", Json{{"i", i}});
    // There is room for 256 events, so of 300 the oldest 44 (0 to 43) are lost and reading starts
    // at 44. The emits run on the reader's own thread, where waiting for space would hang the
    // test.
    EXPECT_EQ(lagging.lost(), 44u);
    int expect = 44;
    while (auto e = lagging.try_next())
        EXPECT_EQ(e->data["i"], expect++);
    EXPECT_EQ(expect, 300);
}

TEST(EventBus, MessageHelpersShapeTheirPayloads)
{
    EventBus bus;
    auto rx = subscribe(bus, "s");
    emit_message_part(bus, "s", "m1", Json{{"type", "text"}, {"text", "hi"}});
    emit_message_update(bus, "s", "m1", "hello");
    auto part = rx.try_next();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->type, "message.part");
    EXPECT_EQ(to_compact_json(part->data), R"({"message_id":"m1","part":{"type":"text","text":"hi"}})");
    auto upd = rx.try_next();
    ASSERT_TRUE(upd);
    EXPECT_EQ(upd->type, "message.updated");
    EXPECT_EQ(to_compact_json(upd->data), R"({"message_id":"m1","content":"hello"})");
}

TEST(EventBus, RecorderSeesTargetThenGlobal)
{
    EventBus bus;
    std::vector<std::string> seen;
    // One emit can lead to two calls, the second under __global when the type is mirrored there.
    // Nobody is subscribed here, so recording doesn't depend on listeners.
    bus.set_recorder([&](std::string_view target, std::string_view type, const Json&) {
        seen.push_back(std::string(target) + " " + std::string(type));
    });
    emit(bus, "s1", "session.updated", nullptr);
    emit(bus, "s1", "message.part", nullptr);
    emit_global(bus, "fs.changed", nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"s1 session.updated", "__global session.updated",
                                              "s1 message.part", "__global fs.changed"}));
}

TEST(EventBus, ReplacingTheRecorderWaitsForItsCallsUnderWay)
{
    // A recorder call on another thread, held until released; the recorder
    // set meanwhile returns only after that call ended, and a recorder that
    // emits (and replaces itself) from inside a call does not wait on itself.
    EventBus bus;
    // 1 means that the recorder is inside its call, 2 that it may go on, 3 that it is about to
    // return.
    std::atomic<int> phase{0};
    bus.set_recorder([&](std::string_view, std::string_view type, const Json&) {
        if (type != "slow")
            return;
        phase = 1;
        while (phase.load() < 2)
            std::this_thread::yield();
        // Gives set_recorder time to return too early, in which case the check below would find
        // phase still at 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        phase = 3;
    });
    std::thread emitter([&] { emit(bus, "s1", "slow", nullptr); });
    while (phase.load() < 1)
        std::this_thread::yield();
    phase = 2;
    bus.set_recorder(nullptr);
    // Has to be read before the join, which would itself wait for the call and hide an early
    // return.
    EXPECT_EQ(phase.load(), 3) << "the recorder was replaced while its call was still running";
    emitter.join();

    std::vector<std::string> seen;
    bus.set_recorder([&](std::string_view target, std::string_view type, const Json&) {
        seen.push_back(std::string(target) + " " + std::string(type));
        if (type == "outer") {
            emit(bus, "s1", "inner", nullptr);
            // Ends recording from within the call. "inner" was recorded by a nested call before
            // this point, and "after" comes too late.
            bus.set_recorder(nullptr);
        }
    });
    emit(bus, "s1", "outer", nullptr);
    emit(bus, "s1", "after", nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"s1 outer", "s1 inner"}));
}

TEST(EventBus, CoroutineReaderWakesOnEmitFromAnotherThread)
{
    EventBus bus;
    asio::io_context io;
    std::vector<int> got;
    bool ended = false;
    auto rx = subscribe(bus, "s");
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // Events emitted before the coroutine first runs wait in the queue. After unsubscribe,
        // next still yields what is queued and then an empty result, which ends the loop.
        while (auto e = co_await next(rx))
            got.push_back(e->data["i"].get<int>());
        ended = true;
    }, asio::detached);
    std::thread publisher([&] {
        for (int i = 0; i < 100; ++i)
            emit(bus, "s", "message.part", Json{{"i", i}});
        unsubscribe(bus, "s");
    });
    io.run();
    publisher.join();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(got[i], i);
    EXPECT_TRUE(ended);
}
