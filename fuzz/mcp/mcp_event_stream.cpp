// The MCP event-stream reader on arbitrary bodies cut into arbitrary chunks:
// the events must not depend on where the chunks end, and every delivered
// text is well-formed UTF-8. Input: chunk seed, a NUL byte, the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "fuzz_input.hpp"
#include "mcp/event_stream.hpp"

namespace {

std::vector<std::string> read_events(const std::vector<std::string_view>& chunks)
{
    std::vector<std::string> events;
    pelunox::mcp::SseReader reader(
        [&](const std::optional<std::string>& name, std::string data) -> pelunox::Result<void> {
            pelunox::fuzz::check(pelunox::utf8_well_formed(data), "event data is not UTF-8");
            events.push_back(name.value_or("\x01") + '\0' + data);
            return pelunox::ok();
        },
        4096);
    for (auto chunk : chunks)
        if (!reader.feed(chunk)) {
            events.push_back("<error>");
            return events;
        }
    if (!reader.finish())
        events.push_back("<error>");
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pelunox::fuzz::Input input(data, size);
    std::string_view seed = input.until('\0');
    std::string_view body = input.rest();
    auto whole = read_events({body});
    auto chunked = read_events(pelunox::fuzz::chunks(body, seed));
    // A line over the limit is found when it is complete or when the buffer
    // passes the limit, which depends on the chunks: compare only clean runs.
    if (whole.empty() || whole.back() != "<error>")
        pelunox::fuzz::check(whole == chunked, "events depend on the chunking");
    return 0;
}
