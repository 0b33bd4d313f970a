// Inbound bus throughput: one producer and one receiver coroutine on one
// event loop pass N message events. The producer publishes while fewer than
// half the bus's places are taken and otherwise yields, so nothing is lost;
// the reference is an asio::experimental::channel of the same events with
// the bus's capacity, whose sender waits when it is full. The two are run
// alternately, and each figure is the median of its rounds.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench_timing.hpp"
#include "connectors/bus.hpp"

namespace asio = boost::asio;
using namespace pelunox;
using namespace pelunox::connectors;

namespace {

constexpr int kEvents = 200000;
constexpr int kRounds = 9;

InboundEvent make_event(int i)
{
    InboundMessage m;
    m.channel_id = "tg-main";
    m.peer = "12345";
    m.text = "message " + std::to_string(i);
    return InboundEvent::message(std::move(m));
}

double bus_round()
{
    asio::io_context io;
    InboundBus bus;
    InboundReceiver rx = bus.subscribe();
    int received = 0;
    uint64_t missed = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (received < kEvents) {
                InboundItem item = co_await rx.next();
                if (std::holds_alternative<InboundEventPtr>(item))
                    ++received;
                else if (auto* lag = std::get_if<MailboxLagged>(&item))
                    missed += lag->missed;
            }
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < kEvents; ++i) {
                while (i - received >= static_cast<int>(InboundBus::kCapacity / 2))
                    co_await asio::post(io.get_executor(), asio::use_awaitable);
                bus.publish(make_event(i));
            }
        },
        asio::detached);
    double ms = bench::time_ms([&] { io.run(); });
    if (missed != 0)
        std::fprintf(stderr, "bus lost %llu events\n", static_cast<unsigned long long>(missed));
    return ms;
}

double channel_round()
{
    asio::io_context io;
    asio::experimental::channel<void(boost::system::error_code, InboundEventPtr)> ch(io, InboundBus::kCapacity);
    int received = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (received < kEvents) {
                InboundEventPtr e = co_await ch.async_receive(asio::use_awaitable);
                ++received;
            }
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < kEvents; ++i)
                co_await ch.async_send(boost::system::error_code{},
                                       std::make_shared<const InboundEvent>(make_event(i)), asio::use_awaitable);
        },
        asio::detached);
    return bench::time_ms([&] { io.run(); });
}

}  // namespace

int main()
{
    std::vector<double> bus, channel;
    for (int r = 0; r < kRounds; ++r) {
        bus.push_back(bus_round());
        channel.push_back(channel_round());
    }
    double b = bench::median(bus), c = bench::median(channel);
    std::printf("inbound bus      %8.1f ms for %d events  (%.2f M events/s)\n", b, kEvents, kEvents / b / 1000);
    std::printf("asio channel     %8.1f ms for %d events  (%.2f M events/s)\n", c, kEvents, kEvents / c / 1000);
    std::printf("ratio bus/channel %.2f   load average %.2f\n", b / c, bench::load_average());
    return 0;
}
