#pragma once
// The streamed model call and its handle.
//
//   auto stream = co_await generate::generate_stream(endpoint, messages, tools, stop, cancel);
//   if (!stream) ... stream.error() ...
//   while (auto ev = co_await stream->events.receive()) { ... }
//   LlmUsage usage = read_usage(stream->usage);
//
// The call returns as soon as the provider accepted the request (success
// status, headers read). A detached reader task then reads the body, feeds
// its lines to the stream parser and sends the events; the channel ends when
// the answer ends. A stream that breaks or runs out of time ends with an
// Error event whose text ends in " (network_error)". Cancelling the token
// stops the transfer at once, before or during the stream (no further
// events); dropping the handle (or its `events`) stops it too.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/stream_channel.hpp"
#include "llm/call_send.hpp"
#include "llm/endpoint.hpp"
#include "llm/event.hpp"
#include "llm/messages.hpp"
#include "llm/usage.hpp"

namespace pelunox::llm {

using StreamEvents = StreamChannel<StreamEvent>;

struct LlmStream {
    // The decoded answer, in the provider's order; ends with the answer.
    StreamEvents::Receiver events;
    // Token usage, complete once `events` has ended.
    UsageSlot usage;
    // llm::now_ms() of the handle's making and of every body chunk since.
    std::shared_ptr<std::atomic<uint64_t>> last_activity_ms;
};

}  // namespace pelunox::llm

namespace pelunox::llm::generate {

// Sends the streamed body of the endpoint's wire format (with the tool array of
// stream_tools) and returns the handle once the reply headers arrived with a
// success status. Failures before that are returned: LlmError::interrupted
// when `cancel` fires first, LlmError::network for transport failures,
// LlmError::http for error statuses (one resend after a thinking pass-back
// rejection). An empty message list sends one user message "Continue.". The
// whole exchange, stream included, is limited to 1,800 s (options.timeout
// when set). The arguments are copied.
Awaitable<LlmResult<LlmStream>> generate_stream(ModelEndpoint endpoint, std::vector<ChatRequestMessage> messages,
                                                std::vector<ToolDef> tools, std::vector<std::string> stop,
                                                std::optional<CancelToken> cancel = std::nullopt,
                                                CallOptions options = {});

// The same with messages that the caller shares rather than copies (a turn
// that may send them again after a refusal).
Awaitable<LlmResult<LlmStream>> generate_stream_shared(ModelEndpoint endpoint,
                                                       std::shared_ptr<const std::vector<ChatRequestMessage>> messages,
                                                       std::vector<ToolDef> tools, std::vector<std::string> stop,
                                                       std::optional<CancelToken> cancel = std::nullopt,
                                                       CallOptions options = {});

}  // namespace pelunox::llm::generate
