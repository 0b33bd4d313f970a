// An incoming DevTools message, as the client's reader sees it: the quick
// scan must agree with a full parse on the nesting depth (never count less,
// when a repeated member replaced a deeper one) and on the reply id (it is what fails a command whose reply cannot be parsed), and the
// record decoders must read any value, or refuse it, without crashing.
// Input: the message text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "browser-automation/src/cdp/message_scan.hpp"
#include "browser-automation/src/cdp/types.hpp"
#include "core/json/json.hpp"
#include "fuzz_input.hpp"

namespace {

using pelunox::Json;
namespace cdp = pelunox::browser_automation::cdp;

// Nesting of arrays and objects, counted without recursion.
size_t depth_of(const Json& root)
{
    size_t deepest = 0;
    std::vector<std::pair<const Json*, size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [value, depth] = todo.back();
        todo.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json& child : *value)
            todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// The top-level "id" when the reader would take it as a reply id.
std::optional<int64_t> integer_id(const Json& message)
{
    if (!message.is_object())
        return std::nullopt;
    auto it = message.find("id");
    if (it == message.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<uint64_t>() <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(it->get<uint64_t>()))
                                                            : std::nullopt;
    if (it->is_number_integer())
        return it->get<int64_t>();
    return std::nullopt;
}

void decode_records(const Json& value)
{
    (void)cdp::TargetInfo::from_json(value);
    (void)cdp::AxNode::from_json(value);
    (void)cdp::records_from_json<cdp::AxNode>(value);
    (void)cdp::records_from_json<cdp::TargetInfo>(value);
    if (auto node = cdp::DomNode::from_json(value)) {
        cdp::DomNode copy(*node);  // deep
        copy = *node;
    }
    (void)cdp::records_from_json<cdp::DomNode>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    cdp::MessageScan scan = cdp::scan_message(text);
    if (scan.max_depth > cdp::kMaxMessageDepth)
        return 0;  // the reader does not parse these
    Json loose = cdp::parse_message(text);
    if (loose.is_discarded())
        return 0;
    // Only a message without a repeated member has one "id" and one depth to
    // agree on: where a later member of the same name replaces an earlier
    // one, the scan has still counted the nesting of the one replaced.
    auto strict = pelunox::parse_json(text);  // same text: it has no NUL
    if (strict) {
        pelunox::fuzz::check(depth_of(loose) == scan.max_depth, "scan depth differs from the parse");
        pelunox::fuzz::check(integer_id(*strict) == scan.top_level_id, "scan id differs from the parse");
    } else {
        pelunox::fuzz::check(depth_of(loose) <= scan.max_depth, "scan depth below the parse");
    }
    decode_records(loose);
    if (loose.is_object())
        for (const char* member : {"result", "params"})
            if (auto it = loose.find(member); it != loose.end()) {
                decode_records(*it);
                if (it->is_object())
                    for (const Json& inner : *it)
                        decode_records(inner);
            }
    return 0;
}
