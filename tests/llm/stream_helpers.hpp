#pragma once
// Feeds a recorded stream body to a parser as the stream reader does: line by
// line, each trimmed, blank lines skipped, the unterminated last line too.

#include <string>
#include <string_view>
#include <vector>

#include "llm/parser.hpp"

namespace pelunox::llm::testing {

struct Decoded {
    std::vector<std::string> events;  // describe() of each event, in order
    std::vector<StreamEvent> raw;
    LlmUsage usage;
    bool has_usage = false;
};

inline Decoded decode_stream(WireFormat format, std::string_view body)
{
    stream::StreamParser parser(format);
    auto slot = usage_slot();
    Decoded d;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view line = body.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (!line.empty())
            parser.feed(line, slot, d.raw);
        start = end + 1;
    }
    for (auto& e : parser.finish())
        d.raw.push_back(std::move(e));
    for (const auto& e : d.raw)
        d.events.push_back(describe(e));
    d.usage = read_usage(slot);
    d.has_usage = has_usage(slot);
    return d;
}

}  // namespace pelunox::llm::testing
