#pragma once
// StreamEvent: one decoded piece of a streamed model answer, as the stream
// parser makes it and the consumers of a stream receive it. The end of the
// event channel ends the stream.

#include <string>
#include <variant>

#include "core/json/json.hpp"
#include "llm/messages.hpp"

namespace pelunox::llm::stream {

// A piece of the visible answer text (may be empty).
struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
};

// A piece of reasoning ("thinking") text; never empty.
struct ReasoningDelta {
    std::string text;
    bool operator==(const ReasoningDelta&) const = default;
};

// Newly decoded characters of the first string argument of a `final_answer`
// call while it streams.
struct AnswerDelta {
    std::string text;
    bool operator==(const AnswerDelta&) const = default;
};

// Live preview of a "write_file", "append_to_file" or "edit_file" call while
// it streams. `id` is "running-" + the tool name with "_" as "-" + "-" + the
// path so far (or "pending"); `delta` holds the newly decoded characters of
// the text being written (empty in the first announcement).
struct FileWriteDelta {
    std::string id;
    std::string tool;
    std::string path;
    std::string delta;
    bool operator==(const FileWriteDelta&) const = default;
};

// One complete tool call.
struct ToolCall {
    ToolCallRef call;
    bool operator==(const ToolCall&) const = default;
};

// The result block of a tool the provider ran itself (Anthropic
// "web_search_tool_result").
struct ServerToolResult {
    std::string tool_use_id;
    std::string name;
    Json content;
    bool operator==(const ServerToolResult&) const = default;
};

// An error reported inside the stream: "message (code)", the message or the
// code alone, or "Provider error". A broken connection ends with
// " (network_error)". errors::error_event_code reads the code back.
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

// The signature of the thinking block just streamed (Anthropic
// "signature_delta"). Keep it with the reasoning of the answer
// (ChatRequestMessage::with_reasoning_signature) so that the thinking can be
// passed back.
struct ReasoningSignature {
    std::string signature;
    bool operator==(const ReasoningSignature&) const = default;
};

}  // namespace pelunox::llm::stream

namespace pelunox::llm {

using StreamEvent =
    std::variant<stream::TextDelta, stream::ReasoningDelta, stream::AnswerDelta,
                 stream::FileWriteDelta, stream::ToolCall, stream::ServerToolResult,
                 stream::Error, stream::ReasoningSignature>;

// A short readable form for logs and test failures ("TextDelta{"Hi"}").
std::string describe(const StreamEvent& event);

}  // namespace pelunox::llm
