#pragma once
// Dialect: what one wire format does differently (authentication headers,
// the shape of tool definitions, request bodies, reading a whole reply). One
// object per format, chosen once from ModelEndpoint::format; the streamed
// reply is read by a StreamParser made for the same format.

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "llm/config.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"

namespace pelunox::http {
class Headers;
}

namespace pelunox::llm {

class Dialect {
public:
    virtual ~Dialect() = default;

    virtual WireFormat format() const = 0;

    // Adds the authentication headers for `api_key` (marked sensitive);
    // nothing without a key.
    virtual void add_auth_headers(http::Headers& headers, const std::optional<std::string>& api_key) const = 0;

    // Adds the headers of a model list request (a GET without a body) for
    // `api_key`; nothing without a key.
    virtual void add_listing_headers(http::Headers& headers, const std::optional<std::string>& api_key) const = 0;

    // One tool definition; `defer` marks a tool outside the core set for
    // deferred loading where the format knows it.
    virtual Json tool(const ToolDef& tool, bool defer) const = 0;

    // Body of a non-streamed call.
    virtual Json request_body(const ModelEndpoint& endpoint, const std::vector<ChatRequestMessage>& messages,
                              const std::vector<std::string>& stop) const = 0;

    // Body of a streamed call; `tools` is the tool array (sent when
    // `has_tools`), copied, never changed.
    virtual Json stream_body(const ModelEndpoint& endpoint, const Json& tools, bool has_tools,
                             const std::vector<ChatRequestMessage>& messages,
                             const std::vector<std::string>& stop) const = 0;
    // The same body as it is sent: the bytes of to_compact_json(stream_body(...)),
    // which a format may write without building the whole tree first.
    virtual std::string stream_body_text(const ModelEndpoint& endpoint, const Json& tools, bool has_tools,
                                         const std::vector<ChatRequestMessage>& messages,
                                         const std::vector<std::string>& stop) const;

    // Reads a success reply of a non-streamed call: the text (leading white
    // space removed) and the counts (present only as non-negative JSON
    // integers).
    virtual LlmResponse decode_response(const Json& reply) const = 0;
};

// The one dialect object of a format.
const Dialect& dialect_for(WireFormat format);

}  // namespace pelunox::llm
