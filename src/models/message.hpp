#pragma once
// One turn of the user or the agent, with its ordered parts and token usage.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::models {

// Token usage of one message. Every member is optional on reading (0).
struct MessageTokens {
    uint64_t input = 0;        // prompt tokens
    uint64_t output = 0;       // completion tokens
    uint64_t reasoning = 0;    // reasoning tokens
    uint64_t cache_read = 0;   // prompt tokens read from the provider's cache
    uint64_t cache_write = 0;  // prompt tokens written to it

    Json to_json() const;
    static Result<MessageTokens> from_json(const Json& value);

    bool operator==(const MessageTokens&) const = default;
};

struct Message {
    std::string id;
    std::string session_id;
    std::string role;  // "user" or "assistant"
    std::string content;
    std::string created_at;
    std::string completed_at;  // empty while the message is being produced
    // Kept exactly as stored; by convention objects with a "type" member.
    std::vector<Json> parts;
    MessageTokens tokens;
    double cost = 0.0;
    std::string provider_id;
    std::string model_id;
    uint64_t context_limit = 0;
    bool queued = false;  // waiting behind a running turn of its session
    std::string agent;
    std::string mode;
    std::string origin_channel;
    std::string origin_peer;
    std::string origin_peer_title;

    // Every member, in the order above.
    Json to_json() const;
    // Appends the compact form of to_json() (the same bytes as
    // to_compact_json(to_json())) to `out`, without building the JSON value:
    // a long list is written message by message at the cost of the text.
    void append_compact_json(std::string& out) const;
    // Strict: id, session_id, role, content and created_at are required; null
    // is refused for every member; parts are not checked.
    static Result<Message> from_json(const Json& value);
    // The same, moving the parts out of `value` instead of copying them.
    static Result<Message> from_json(Json&& value);

    bool operator==(const Message&) const = default;
};

// Reads a JSON array of messages; one bad element refuses the whole list.
Result<std::vector<Message>> messages_from_json(Json&& value);

// The newest part whose "type" is "compaction": messages from the last to the
// first, each one's parts from the last to the first. Null when none.
const Json* latest_compaction(const std::vector<Message>& messages);

}  // namespace pelunox::models
