#pragma once
// The legacy HTTP transport with an event stream: one long-lived GET whose
// "endpoint" event names the URL every client message is POSTed to; the
// server's messages arrive as events on that stream, or directly in a POST's
// answer (a JSON body or an event stream of its own).
//
// The bearer token stays on the stream's origin: an endpoint on another
// scheme, host or port is refused (the first one fails the connection, a
// later one is ignored with a log line). Event data that is not JSON is
// logged and skipped. When the GET stream ends or fails after the endpoint
// was known, the transport ends, so the session's pending requests fail
// instead of waiting for answers that cannot come.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "http/client.hpp"
#include "mcp/transport.hpp"
#include "mcp/types.hpp"

namespace pelunox::mcp {

class LegacySseTransport : public Transport, public std::enable_shared_from_this<LegacySseTransport> {
public:
    static constexpr std::chrono::milliseconds kEndpointWait{10000};

    // Opens the event stream and waits (at most `endpoint_wait`) for the
    // server to announce its POST endpoint.
    static Awaitable<Result<std::shared_ptr<LegacySseTransport>>>
    connect(const McpServerConfig& config, std::optional<std::string> bearer_token,
            std::chrono::milliseconds endpoint_wait = kEndpointWait);
    ~LegacySseTransport() override;

    void start(TransportSink sink) override;
    Awaitable<Result<void>> send(Json message) override;
    Awaitable<void> close() override;

    std::optional<std::string> endpoint() const;

private:
    struct Announcement;

    LegacySseTransport(Executor executor, std::string server_name, std::string sse_url,
                       std::optional<std::string> authorization);
    Awaitable<Result<void>> start_sse_listener(std::chrono::milliseconds endpoint_wait);
    Awaitable<void> listen(http::Response response, std::shared_ptr<Announcement> announcement);
    Result<void> on_stream_event(const std::optional<std::string>& name, std::string data,
                                 Announcement& announcement);
    void deliver(Json message);
    void report_closed(Error error);
    TransportSink current_sink() const;

    Executor executor_;
    std::string server_name_;
    std::string sse_url_;
    std::optional<std::string> authorization_;
    http::Client client_;
    CancelToken abort_;

    mutable std::mutex mu_;
    std::optional<std::string> post_endpoint_;
    std::optional<TransportSink> sink_;
    std::vector<Json> early_;  // messages that came before start()
    bool reported_ = false;
    bool closed_ = false;
};

}  // namespace pelunox::mcp
