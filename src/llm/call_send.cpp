/*
 * Posts one model request and sorts the outcome into a live response or an LlmError. prepare_call
 * fixes the endpoint and headers once, and send_model_request builds a fresh request from them on
 * each pass of its loop. A success goes back with its body unread, while an error status has a
 * bounded part of its body read first, because both the pass-back check and the final error need
 * that text. The pass-back style is looked up by endpoint rather than held in the PreparedCall, so
 * it can change between two passes over the same call.
 */
#include "llm/call_send.hpp"

#include <fmt/format.h>

#include "llm/anthropic.hpp"
#include "llm/dialect.hpp"

namespace pelunox::llm::generate {

std::string first_byte_timeout_text(std::chrono::milliseconds limit)
{
    const auto ms = limit.count();
    // Seconds are used only when nothing is lost: 90000 gives "90 s", while 1500 stays "1500 ms".
    if (ms % 1000 == 0)
        return fmt::format("the provider did not begin its reply within {} s", ms / 1000);
    return fmt::format("the provider did not begin its reply within {} ms", ms);
}

PreparedCall prepare_call(ModelEndpoint endpoint)
{
    PreparedCall call{std::move(endpoint), {}};
    dialect_for(call.endpoint.format).add_auth_headers(call.headers, call.endpoint.api_key);
    // The Anthropic dialect adds its own content type when there is a key; the check keeps the
    // header from being sent twice.
    if (!call.headers.has("content-type"))
        call.headers.add("Content-Type", "application/json");
    return call;
}

errors::HeaderList header_list(const http::Headers& headers)
{
    errors::HeaderList out;
    out.reserve(headers.size());
    for (const auto& h : headers)
        out.emplace_back(h.name, h.value);
    return out;
}

asio::awaitable<http::HttpResult<std::string>> read_body_prefix(http::Response& response, size_t limit)
{
    std::string body;
    while (body.size() < limit) {
        auto chunk = co_await response.next_chunk();
        if (!chunk)
            co_return tl::unexpected(std::move(chunk.error()));
        // An empty chunk value marks the end of the body, which was shorter than the limit and is
        // returned uncut.
        if (!*chunk)
            co_return body;
        body += **chunk;
    }
    response.cancel();
    size_t end = limit;
    // body[end] is the first byte to be dropped; while it is a UTF-8 continuation byte the cut
    // would split a character, so it moves back. With limit 4 and "abcé" (five bytes), body[4] is
    // the second byte of "é", so end becomes 3 and "abc" remains. If the body is exactly limit
    // bytes long, body[end] reads the string's terminating null, which is allowed.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    body.resize(end);
    co_return body;
}

asio::awaitable<LlmResult<http::Response>> send_model_request(http::Client& client, const PreparedCall& call,
                                                              const std::function<std::string()>& build_body,
                                                              std::optional<CancelToken> cancel,
                                                              std::optional<CancelToken> user_cancel)
{
    // Tells a cancelled call from a real transport failure, and is asked only after something
    // failed. user_cancel is not attached to the request; it only affects which error is reported.
    auto interrupted = [&] {
        return (user_cancel && user_cancel->cancelled()) || (cancel && cancel->cancelled());
    };
    for (;;) {
        http::Request request;
        request.method = "POST";
        request.url = call.endpoint.url;
        request.headers = call.headers;
        // Built inside the loop, so a resend gets a body made after the pass-back switch was set.
        request.body = build_body();
        request.cancel = cancel;

        auto response = co_await client.send(std::move(request));
        if (!response) {
            if (interrupted())
                co_return tl::unexpected(LlmError::interrupted());
            LlmError failed = LlmError::network(errors::transport_error_message(response.error()));
            // No head came: nothing of the answer was read.
            failed.connection_failed = errors::is_connection_failure(response.error());
            co_return tl::unexpected(std::move(failed));
        }
        if (response->ok())
            co_return std::move(*response);

        auto status = static_cast<uint16_t>(response->status());
        auto retry_after = errors::parse_retry_after(header_list(response->headers()));
        auto body = co_await read_body_prefix(*response, errors::kClassifyLimit);
        // If the error body cannot be read, the call ends as a network error and the status is not
        // reported.
        if (!body) {
            if (interrupted())
                co_return tl::unexpected(LlmError::interrupted());
            co_return tl::unexpected(LlmError::network(errors::transport_error_message(body.error())));
        }
        // The resend needs block style to be still off, and the switch is set before looping, so a
        // second rejection falls through to the HTTP error instead of looping forever.
        if (!anthropic::thinking_passback_block_style(call.endpoint) &&
            anthropic::is_thinking_passback_rejection(status, *body)) {
            anthropic::set_thinking_passback_block_style(call.endpoint);
            continue;
        }
        co_return tl::unexpected(LlmError::http(status, retry_after, *body));
    }
}

}  // namespace pelunox::llm::generate
