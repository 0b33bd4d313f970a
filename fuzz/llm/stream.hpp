#pragma once
// The stream decoding shared by the three wire-format targets: the body is
// turned into lines and events once as one piece and once in the cuts a
// network might make; both must give the same events and the same usage.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "llm/endpoint.hpp"
#include "llm/event.hpp"
#include "llm/parser.hpp"
#include "llm/stream_lines.hpp"
#include "llm/usage.hpp"

namespace pelunox::fuzz {

struct Decoded {
    std::vector<std::string> events;
    llm::LlmUsage usage;
};

inline Decoded decode_body(llm::WireFormat format, const std::vector<std::string_view>& pieces)
{
    llm::stream::LineDecoder lines;
    llm::stream::StreamParser parser(format);
    auto slot = llm::usage_slot();
    std::vector<llm::StreamEvent> events;
    for (auto piece : pieces)
        lines.push(piece, [&](std::string_view line) { parser.feed(line, slot, events); });
    std::string last = lines.finish();
    if (!last.empty())
        parser.feed(last, slot, events);
    for (auto& e : parser.finish())
        events.push_back(std::move(e));
    check(parser.finish().empty(), "a second finish yields nothing");

    Decoded out;
    for (const auto& e : events)
        out.events.push_back(llm::describe(e));
    out.usage = llm::read_usage(slot);
    return out;
}

inline void fuzz_stream(llm::WireFormat format, const uint8_t* data, size_t size)
{
    std::string_view body(reinterpret_cast<const char*>(data), size);
    Decoded whole = decode_body(format, chunks(body, {}));
    Decoded cut = decode_body(format, chunks(body, body));
    check(whole.events == cut.events, "the events do not depend on where the body was cut");
    check(whole.usage == cut.usage, "the usage does not depend on where the body was cut");
}

}  // namespace pelunox::fuzz
