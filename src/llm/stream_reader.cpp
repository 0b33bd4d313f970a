/*
 * Pumps one reply body through LineDecoder and StreamParser into the event channel. Each chunk is
 * parsed into `events`, which is sent and emptied before the next chunk is awaited. The end of the
 * body, or a break in it, leaves the loop and flushes both stages; a stop returns without
 * flushing.
 */
#include "llm/stream_reader.hpp"

#include "llm/parser.hpp"
#include "llm/stream_lines.hpp"

namespace pelunox::llm::stream {

asio::awaitable<void> read_stream(http::Response response, WireFormat format, UsageSlot usage,
                                  std::optional<CancelToken> cancel, CancelToken stop,
                                  std::shared_ptr<std::atomic<uint64_t>> activity, StreamEvents::Sender sender)
{
    StreamParser parser(format);
    LineDecoder lines;
    std::vector<StreamEvent> events;
    std::optional<std::string> failure;

    auto stopped = [&] { return (cancel && cancel->cancelled()) || stop.cancelled() || !sender.receiver_alive(); };
    auto send_all = [&] {
        for (auto& e : events)
            sender.send(std::move(e));
        events.clear();
    };

    for (;;) {
        if (stopped())
            co_return;
        auto chunk = co_await response.next_chunk();
        if (!chunk) {
            // Stopping the transfer can itself make the read fail, so this is checked before a
            // failure is recorded.
            if (stopped())
                co_return;
            failure = errors::transport_error_message(chunk.error());
            break;
        }
        // A result that holds no chunk is the regular end of the body.
        if (!*chunk)
            break;
        activity->store(now_ms(), std::memory_order_relaxed);
        lines.push(**chunk, [&](std::string_view line) { parser.feed(line, usage, events); });
        send_all();
    }

    std::string rest = lines.finish();
    if (!rest.empty())
        parser.feed(rest, usage, events);
    for (auto& e : parser.finish())
        events.push_back(std::move(e));
    send_all();
    if (failure)
        sender.send(Error{*failure + " (network_error)"});
}

}  // namespace pelunox::llm::stream
