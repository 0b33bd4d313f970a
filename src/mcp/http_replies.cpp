/*
 * Reads what servers answer over HTTP and prepares texts for headers and errors. Payloads, whether
 * whole bodies or the data of single events, go through parse_messages, which yields a list of
 * JSON objects. For streams, read_reply_stream wraps read_event_stream, which runs
 * process_sse_response with the handler from message_event_handler; that handler passes messages
 * to the sink and sets a flag in the StreamEnd. The flag decides at the end whether the sink must
 * hear that a request went unanswered.
 */
#include "mcp/http_replies.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "http/client.hpp"
#include "http/http_io.hpp"
#include "mcp/endpoint_url.hpp"
#include "mcp/event_stream.hpp"
#include "url/url.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;

Result<std::string> bearer_header_value(std::string_view token)
{
    std::string value = fmt::format("Bearer {}", token);
    // Line breaks are among the refused bytes, so a token cannot add header lines of its own.
    // Bytes above 127 pass.
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c == 127))
            return fail("invalid bearer token header: failed to parse header value");
    return value;
}

std::string status_text(int status)
{
    auto reason = http::status_reason(static_cast<unsigned>(status));
    if (reason.empty())
        return fmt::format("{} <unknown status code>", status);
    return fmt::format("{} {}", status, reason);
}

bool is_event_stream_content_type(std::optional<std::string_view> content_type)
{
    if (!content_type)
        return false;
    for (unsigned char c : *content_type)
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    // A substring test, so a value with parameters such as "text/event-stream; charset=utf-8"
    // still matches.
    return content_type->find("text/event-stream") != std::string_view::npos;
}

bool is_event_stream_response(const http::Response& response)
{
    return is_event_stream_content_type(response.headers().get("Content-Type"));
}

asio::awaitable<std::string> read_error_body(http::Response& response)
{
    // A failed read becomes an empty text, so the caller can still report the status. The limit is
    // 1 MiB.
    auto body = co_await response.read_all(1u << 20);
    co_return body ? std::move(*body) : std::string();
}

Result<std::vector<Json>> parse_messages(std::string_view payload)
{
    auto parsed = parse_json(payload);
    if (!parsed)
        return fail(parsed.error().to_string());
    std::vector<Json> out;
    if (parsed->is_object()) {
        out.push_back(std::move(*parsed));
        return out;
    }
    // An empty array is refused, and one member that is not an object refuses the whole batch,
    // even the members already moved to `out`.
    if (parsed->is_array() && !parsed->empty()) {
        for (auto& item : *parsed) {
            if (!item.is_object())
                return fail("a batch member is not a JSON-RPC object");
            out.push_back(std::move(item));
        }
        return out;
    }
    return fail(fmt::format("not a JSON-RPC message: {}", std::string(json_type_name(*parsed))));
}

std::string redact_url(std::string_view address)
{
    if (!http_url_text(address))
        return "<unparsable URL>";
    auto parsed = url::parse(address);
    if (!parsed)
        return "<unparsable URL>";
    url::Url u = std::move(*parsed);
    u.user.clear();
    u.password.clear();
    if (u.query) {
        // Every parameter's value hidden, its name kept.
        std::string masked;
        std::string_view rest = *u.query;
        // "a=1&b&c=2" becomes "a=***&b&c=***": a parameter without '=' has no value to hide. When
        // no '&' is left, substr takes the whole rest and the loop ends after it.
        for (;;) {
            size_t amp = rest.find('&');
            std::string_view param = rest.substr(0, amp);
            size_t eq = param.find('=');
            masked += param.substr(0, eq);
            if (eq != std::string_view::npos)
                masked += "=***";
            if (amp == std::string_view::npos)
                break;
            masked += '&';
            rest.remove_prefix(amp + 1);
        }
        u.query = std::move(masked);
    }
    return u.href();
}

// Only integer ids count: a request with a string id gives nothing, just like a notification.
std::optional<int64_t> request_id_of(const Json& message)
{
    if (!message.is_object() || !message.contains("method"))
        return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer())
        return std::nullopt;
    return id->get<int64_t>();
}

// The handler writes through `answered`, so its target must outlive the reading. Bad data returns
// ok, because an error would end the whole stream for the sake of one event.
SseHandler message_event_handler(std::shared_ptr<const TransportSink> sink, std::string server_name, std::string label,
                                 std::optional<int64_t> request_id, bool* answered)
{
    return [sink = std::move(sink), server_name = std::move(server_name), label = std::move(label), request_id,
            answered](const std::optional<std::string>&, std::string data) -> Result<void> {
        if (ascii_blank(data))
            return ok();
        auto messages = parse_messages(data);
        if (!messages) {
            log::raw(fmt::format("mcp: server '{}' sent {} event data that is not a JSON-RPC message; skipped ({})",
                                 server_name, label, messages.error().message()));
            return ok();
        }
        for (auto& m : *messages) {
            // Tested before the move below takes `m` away. A server's own request may carry the
            // same number as its id, but it has a "method" and so does not count as the answer.
            if (request_id && !m.contains("method") && m.contains("id") && m["id"].is_number_integer() &&
                m["id"].get<int64_t>() == *request_id)
                *answered = true;
            sink->message(std::move(m));
        }
        return ok();
    };
}

asio::awaitable<StreamEnd> read_event_stream(http::Response response, std::shared_ptr<const TransportSink> sink,
                                             std::string server_name, std::string label,
                                             std::optional<int64_t> request_id, CancelToken aborted)
{
    StreamEnd end;
    // The names are copied, not moved, as the log line below still needs them.
    SseHandler handler = message_event_handler(std::move(sink), server_name, label, request_id, &end.answered);
    end.read = co_await process_sse_response(response, handler, &end.cursor);
    if (!end.read && !aborted.cancelled())
        log::raw(fmt::format("mcp: {} closed with error ({}): {}", label, server_name, end.read.error().message()));
    co_return end;
}

asio::awaitable<void> read_reply_stream(http::Response response, std::shared_ptr<const TransportSink> sink,
                                        std::string server_name, std::string label, std::optional<int64_t> request_id,
                                        CancelToken aborted)
{
    StreamEnd end = co_await read_event_stream(std::move(response), sink, std::move(server_name), std::move(label),
                                               request_id, aborted);
    if (aborted.cancelled())
        co_return;
    // A stream that failed after carrying the answer is not reported here. When the reading failed
    // before it, the reader's error is passed on as the reason.
    if (request_id && !end.answered)
        sink->unanswered(*request_id,
                         end.read ? Error("the reply stream ended without an answer") : std::move(end.read.error()));
}

}  // namespace pelunox::mcp
