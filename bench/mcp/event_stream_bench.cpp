// Throughput of the event-stream reader of the MCP HTTP transports over a
// synthetic stream of JSON-RPC events (64 KiB chunks, as a socket hands
// them over), at 10 MB and 100 MB so that a rate falling with size (a
// quadratic line buffer) shows. Reference in the same run: memchr over the
// same bytes, the floor any line splitter stands on.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "mcp/event_stream.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

std::string make_stream(size_t bytes)
{
    std::string event = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\","
                        "\"text\":\"caf\xC3\xA9 ";
    event += std::string(300, 'x');
    event += "\"}]}}\n\n";
    std::string out;
    out.reserve(bytes + event.size());
    while (out.size() < bytes)
        out += event;
    return out;
}

double mb_per_s(size_t bytes, Clock::duration d)
{
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

}  // namespace

int event_stream_bench_main(int, char**)
{
    for (size_t size : {size_t(10) << 20, size_t(100) << 20}) {
        std::string stream = make_stream(size);
        constexpr size_t kChunk = 64 * 1024;

        size_t events = 0;
        mcp::SseReader reader([&](const std::optional<std::string>&, std::string data) -> Result<void> {
            events += !data.empty();
            return ok();
        });
        auto start = Clock::now();
        for (size_t at = 0; at < stream.size(); at += kChunk)
            if (!reader.feed(std::string_view(stream).substr(at, kChunk)))
                return 1;
        if (!reader.finish())
            return 1;
        auto ours = Clock::now() - start;

        size_t lines = 0;
        start = Clock::now();
        for (const char* p = stream.data(); (p = static_cast<const char*>(
                                                 std::memchr(p, '\n', stream.data() + stream.size() - p)));
             ++p)
            ++lines;
        auto floor = Clock::now() - start;

        std::printf("event-stream reader, %zu MB: %.0f MB/s (%zu events); memchr line scan: %.0f MB/s (%zu lines)\n",
                    size >> 20, mb_per_s(stream.size(), ours), events, mb_per_s(stream.size(), floor), lines);
    }
    return 0;
}
