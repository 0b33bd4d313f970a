// Router speed: inbound::route for a new message on a stored channel, with
// "data/dedup.json" holding 2,000 fresh ids and "data/outbound-echo.json"
// 400 texts, through to the pacer's hold. The reference is the floor of
// the dedup step's own file work: reading the dedup file and writing it
// atomically (beside it). The two alternate, one message each, 400 rounds; figures are
// medians (goal: at most 2 ms per message).

#include <cstdio>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "app/app_state.hpp"
#include "bench_timing.hpp"
#include "connectors/manager.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/pacer.hpp"
#include "inbound/router.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "stores/files.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

int route_bench_main(int, char**)
{
    constexpr int kRounds = 400;
    pelunox::test::TempDir dir;
    auto app = app::AppState::new_in_dir(dir.path());
    connectors::Channel channel;
    channel.id = "tg";
    channel.connector = "telegram";
    if (!app->connectors->channels().lock()->put(channel))
        return 1;
    for (size_t i = 0; i < inbound_ledger::kDedupCap; ++i)
        (void)inbound_ledger::dedup_ok(app->ledgers->dedup, app->data_dir, "tg", fmt::format("tg:seed-{}", i));
    for (size_t i = 0; i < inbound_ledger::kEchoCap; ++i)
        inbound_ledger::record_outbound(app->ledgers->echo, app->data_dir, "tg", fmt::format("peer{}", i % 20),
                                        fmt::format("an answer we sent, number {}", i));

    boost::asio::io_context io;
    inbound::PacerHooks hooks;
    hooks.record = [&](const connectors::InboundMessage& m, std::string d, std::string n) {
        input_rules::record_decision(app, m, std::move(d), std::move(n), {});
    };
    hooks.enqueue = [](connectors::InboundMessage) { return ok(); };
    // A quiet period longer than the run: nothing fires while it is timed.
    auto pacer = inbound::ConvoPacer::with_wait(io.get_executor(), std::chrono::hours(1), hooks);

    // The reference writes beside the dedup file, not over it: a write by
    // anyone else makes the router read the file again.
    const auto dedup_path = app->data_dir / "data" / "dedup.json";
    const auto reference_path = app->data_dir / "data" / "dedup-reference.json";
    std::vector<double> route_ms, reference_ms;
    for (int i = 0; i < kRounds; ++i) {
        connectors::InboundMessage m;
        m.channel_id = "tg";
        m.peer = fmt::format("peer{}", i % 20);
        m.text = fmt::format("a new question from outside, number {}", i);
        m.platform_msg_id = fmt::format("tg:{}", i);
        route_ms.push_back(pelunox::bench::time_ms([&] {
            boost::asio::co_spawn(io, inbound::route(app, pacer, std::move(m)), boost::asio::detached);
            io.restart();
            io.poll();
        }));
        reference_ms.push_back(pelunox::bench::time_ms([&] {
            auto text = stores::read_text_file(dedup_path);
            if (text && *text)
                (void)stores::atomic_write_text(reference_path, **text);
        }));
    }
    std::printf("router step per message (dedup 2000, echo 400): %.3f ms median\n", pelunox::bench::median(route_ms));
    std::printf("reference (dedup file read + atomic write):      %.3f ms median\n",
                pelunox::bench::median(reference_ms));
    // Where the time goes, alternating as above: the dedup step alone, the
    // echo check alone, and the router's step for a message without a
    // platform id (no dedup: the echo check, the channel and the pacer).
    std::vector<double> dedup_ms, echo_ms, rest_ms;
    for (int i = 0; i < 100; ++i) {
        dedup_ms.push_back(pelunox::bench::time_ms([&] {
            (void)inbound_ledger::dedup_ok(app->ledgers->dedup, app->data_dir, "tg", fmt::format("tg:extra-{}", i));
        }));
        echo_ms.push_back(pelunox::bench::time_ms([&] {
            (void)inbound_ledger::echo_matches(app->ledgers->echo, app->data_dir, "tg", "peer3", "",
                                               "a new question from outside", false);
        }));
        connectors::InboundMessage m;
        m.channel_id = "tg";
        m.peer = fmt::format("peer{}", i % 20);
        m.text = fmt::format("one more question, number {}", i);
        rest_ms.push_back(pelunox::bench::time_ms([&] {
            boost::asio::co_spawn(io, inbound::route(app, pacer, std::move(m)), boost::asio::detached);
            io.restart();
            io.poll();
        }));
    }
    std::printf("  of which dedup_ok: %.3f ms, echo check: %.3f ms, the rest: %.3f ms (medians)\n",
                pelunox::bench::median(dedup_ms), pelunox::bench::median(echo_ms), pelunox::bench::median(rest_ms));
    std::printf("load average: %.2f\n", pelunox::bench::load_average());
    return 0;
}
