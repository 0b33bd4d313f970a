#include "core/broadcast.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace pelunox {
namespace {

using namespace std::chrono_literals;
using Items = Broadcast<std::shared_ptr<const int>>;

TEST(Broadcast, SlowReceiverIsToldItsLossAndTheClose)
{
    Items channel(4);
    auto slow = channel.subscribe();
    std::thread publisher([&] {
        for (int i = 0; i < 2000; ++i)
            channel.publish(std::make_shared<const int>(i));
        channel.close();
    });
    uint64_t seen = 0, missed = 0;
    int last = -1;
    bool closed = false;
    while (!closed) {
        auto item = slow->recv(5s);
        ASSERT_TRUE(item);
        if (auto* value = std::get_if<std::shared_ptr<const int>>(&*item)) {
            EXPECT_GT(**value, last);  // order is kept across losses
            last = **value;
            ++seen;
            std::this_thread::sleep_for(10us);
        } else if (auto* lag = std::get_if<MailboxLagged>(&*item)) {
            missed += lag->missed;
        } else {
            closed = true;
        }
    }
    publisher.join();
    EXPECT_EQ(seen + missed, 2000u);
    EXPECT_EQ(last, 1999);

    // After the close a new receiver is told at once; nothing is lost for
    // a receiver that keeps up.
    auto late = channel.subscribe();
    auto notice = late->recv(0ms);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(std::holds_alternative<MailboxClosed>(*notice));
}

TEST(Broadcast, ReceiversSeeOnlyWhatFollowsTheirSubscription)
{
    Items channel(8);
    channel.publish(std::make_shared<const int>(1));  // nobody listens: dropped
    auto receiver = channel.subscribe();
    EXPECT_FALSE(receiver->recv(0ms));
    channel.publish(std::make_shared<const int>(2));
    auto item = receiver->recv(0ms);
    ASSERT_TRUE(item);
    EXPECT_EQ(*std::get<std::shared_ptr<const int>>(*item), 2);
    receiver.reset();
    channel.publish(std::make_shared<const int>(3));  // a receiver that is gone is forgotten
}

}  // namespace
}  // namespace pelunox
