#pragma once
// The reader task of a streamed call: reads the reply body chunk by chunk,
// turns it into lines (stream_lines.hpp), feeds them to one StreamParser of
// the call's wire format and sends the events on the stream's channel.
//
// - Every chunk stamps `activity` with llm::now_ms().
// - At the end of the body the unterminated last line is fed too, then the
//   parser's final events are sent.
// - A body that breaks (connection lost, time limit) sends the final events
//   and then one Error event: the transport text followed by
//   " (network_error)", so that a cut answer never looks complete.
// - When `cancel` fires, or when the receiver is dropped (`stop` is then
//   cancelled by the channel's hook), the transfer is stopped at once and the
//   task ends without further events.
// Ending drops the sender, which ends the channel.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "http/client.hpp"
#include "llm/endpoint.hpp"
#include "llm/stream_generate.hpp"

namespace pelunox::llm::stream {

Awaitable<void> read_stream(http::Response response, WireFormat format, UsageSlot usage,
                            std::optional<CancelToken> cancel, CancelToken stop,
                            std::shared_ptr<std::atomic<uint64_t>> activity, StreamEvents::Sender sender);

}  // namespace pelunox::llm::stream
