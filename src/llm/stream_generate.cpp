/*
 * Starts a streamed model call: sends the request, under a first-byte timer if one is set, then
 * hands the open reply to a detached reader and returns a handle to its events. The caller's
 * token, the timer and a dropped receiver can each end the transfer, and all three do so by
 * cancelling the same stop_token. The handle and the reader share the usage slot and the activity
 * stamp.
 */
#include "llm/stream_generate.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "llm/dialect.hpp"
#include "llm/request_body.hpp"
#include "llm/stream_reader.hpp"

namespace pelunox::llm::generate {

asio::awaitable<LlmResult<LlmStream>> generate_stream(ModelEndpoint endpoint, std::vector<ChatRequestMessage> messages,
                                                      std::vector<ToolDef> tools, std::vector<std::string> stop,
                                                      std::optional<CancelToken> cancel, CallOptions options)
{
    auto shared = std::make_shared<const std::vector<ChatRequestMessage>>(std::move(messages));
    auto stream = co_await generate_stream_shared(std::move(endpoint), std::move(shared), std::move(tools),
                                                  std::move(stop), std::move(cancel), std::move(options));
    co_return std::move(stream);
}

asio::awaitable<LlmResult<LlmStream>> generate_stream_shared(
    ModelEndpoint endpoint, std::shared_ptr<const std::vector<ChatRequestMessage>> messages,
    std::vector<ToolDef> tools, std::vector<std::string> stop, std::optional<CancelToken> cancel,
    CallOptions options)
{
    if (cancel && cancel->cancelled())
        co_return tl::unexpected(LlmError::interrupted());
    // A null pointer counts as an empty list, so *messages can be dereferenced from here on.
    if (!messages || messages->empty()) {
        std::vector<ChatRequestMessage> fallback;
        fallback.push_back(ChatRequestMessage::simple("user", "Continue."));
        messages = std::make_shared<const std::vector<ChatRequestMessage>>(std::move(fallback));
    }

    auto executor = co_await asio::this_coro::executor;
    http::Client client(executor, {.timeout = options.timeout.count() > 0 ? options.timeout : kStreamTimeout});
    PreparedCall call = prepare_call(std::move(endpoint));
    const Dialect& dialect = dialect_for(call.endpoint.format);
    Json tool_array = stream_tools(call.endpoint, tools);
    // Taken from the finished array, not from `tools`: the array can hold the DeepSeek tool when
    // `tools` is empty.
    const bool has_tools = !tool_array.empty();
    // Captures by reference: the locals stay in this coroutine's frame while the send is awaited,
    // and each call builds the body anew.
    auto build = [&] { return dialect.stream_body_text(call.endpoint, tool_array, has_tools, *messages, stop); };

    // `stop` ends the transfer: set by the caller's token, and by the reader
    // when nobody listens any more.
    CancelToken stop_token;
    if (cancel)
        cancel->on_cancel([stop_token] { stop_token.cancel(); });

    // A reply that does not begin within the first-byte limit ends the
    // transfer as a failure worth trying again (not as an interruption).
    auto late = std::make_shared<std::atomic<bool>>(false);
    std::optional<asio::steady_timer> first_byte;
    if (options.first_byte_timeout.count() > 0) {
        first_byte.emplace(executor, options.first_byte_timeout);
        first_byte->async_wait([late, stop_token](const boost::system::error_code& ec) {
            // Cancelling the timer also runs this handler, with an error code; only a real expiry
            // may go on.
            if (ec)
                return;
            // Set before the cancel, so that the failure it causes is already marked as a timeout
            // when the send returns.
            late->store(true);
            stop_token.cancel();
        });
    }
    auto response = co_await send_model_request(client, call, build, stop_token, cancel);
    if (first_byte)
        first_byte->cancel();
    // Checked before `response`, because an expiry has cancelled stop_token whatever the send
    // returned. If the caller cancelled as well, the send's own result decides instead of the
    // timeout.
    if (late->load() && !(cancel && cancel->cancelled()))
        co_return tl::unexpected(LlmError::network(first_byte_timeout_text(options.first_byte_timeout)));
    if (!response)
        co_return tl::unexpected(std::move(response.error()));

    auto [sender, receiver] = StreamEvents::make();
    sender.on_receiver_gone([stop_token] { stop_token.cancel(); });
    LlmStream stream{std::move(receiver), usage_slot(),
                     std::make_shared<std::atomic<uint64_t>>(now_ms())};
    // The reader gets its own copies of the shared pointers, so `stream` can be moved out below
    // while the reader runs.
    asio::co_spawn(executor,
                   stream::read_stream(std::move(*response), call.endpoint.format, stream.usage, cancel, stop_token,
                                       stream.last_activity_ms, std::move(sender)),
                   asio::detached);
    co_return std::move(stream);
}

}  // namespace pelunox::llm::generate
