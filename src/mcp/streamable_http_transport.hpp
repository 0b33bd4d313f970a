#pragma once
// The streamable HTTP transport: every client message is one POST to the
// server's URL (Accept "application/json, text/event-stream"), answered by
// 202, by a JSON body or by an event stream that carries the replies. The
// session id the server gives with its initialize answer (Mcp-Session-Id)
// and, after the handshake, the agreed protocol version
// (MCP-Protocol-Version) go with every later request. Once initialized the
// transport opens the optional GET stream for messages the server starts
// itself; the server may end or refuse it at any time without ending the
// session, and it is opened again after a growing pause (the server's
// `retry` when it named one), from its last event id. A reply stream that
// ends before its answer is resumed by GET with Last-Event-ID after the
// server's `retry`, a bounded number of times without progress. The session
// ends when the server forgets it (404, or 400 to a request that carried
// the session id, as servers that lost their sessions in a restart answer),
// or cannot be reached any more.
// Closing aborts every transfer and sends DELETE for the session. A refused
// POST fails with "HTTP <status> <reason>: <body>". A 401 to a request that
// carried the bearer token renews the stored token once and sends the
// request again with the new one; when it cannot be renewed the refusal
// stands and the session ends with "the server needs sign-in: <reason>".
//
// A request sent by a plain thread that waits for its answer (a code
// action's tool call, see waiting_reader.hpp) is posted and answered on
// that thread, over a kept connection of the transport's own, when no other
// such exchange holds it: the thread sleeps on the socket and routes the
// answer itself, with no trip through the event loop's threads. What the
// reply stream brings after the answer is read on, by a thread of its own
// when the stream does not end at once; a stream that ends before the
// answer is resumed on the event loop as above.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "http/client.hpp"
#include "http/kept_connection.hpp"
#include "mcp/transport.hpp"

namespace pelunox::mcp {

struct StreamEnd;

class StreamableHttpTransport : public Transport, public std::enable_shared_from_this<StreamableHttpTransport> {
public:
    // Fails only for a token that cannot be a header value.
    static Result<std::shared_ptr<StreamableHttpTransport>>
    create(Executor executor, std::string server_name, std::string url, std::optional<std::string> bearer_token);
    ~StreamableHttpTransport() override;

    void start(TransportSink sink) override;
    Awaitable<Result<void>> send(Json message) override;
    void set_protocol_version(std::string version) override;
    Awaitable<void> close() override;

    std::optional<std::string> session_id() const;

    // Resumptions of a reply stream in a row that brought no new event.
    static constexpr int kReplyResumes = 5;
    // The pause before reopening when the server named none, and its cap.
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kLongestPause{30000};
    // How long a thread that took its answer off a reply stream waits for
    // the stream's end before leaving the rest to a reader of its own.
    static constexpr std::chrono::milliseconds kAfterAnswer{5};

private:
    StreamableHttpTransport(Executor executor, std::string server_name, std::string url,
                            std::optional<std::string> token, std::optional<std::string> authorization);
    http::Request base_request(std::string method, std::string accept) const;
    // After a 401 to a request that carried `sent`: the stored token renewed
    // once and taken for the requests to come. False when it cannot be, and
    // then the session ends as one that needs signing in again.
    Awaitable<bool> renew_token(std::string sent);
    std::optional<std::string> bearer() const;
    bool has_session() const;
    Awaitable<void> listen();
    Awaitable<void> follow_reply(http::Response response, int64_t id);
    // Goes on after a reply stream ended: resumes it from its cursor until
    // the answer comes, or fails the request.
    Awaitable<void> resume_reply(StreamEnd end, int64_t id);
    // A refused POST's outcome; `had_session` when it carried the session id.
    Result<void> refused(int status, const http::Headers& headers, const std::string& body, bool had_session);
    // A POST whose answer is refused, for send() to take further.
    struct Refusal {
        int status = 0;
        http::Headers headers;
        std::string body;
    };
    // Posts the request `id` on the kept connection and reads its answer,
    // all on the calling thread; `interrupt` ends the wait (the request is
    // then left for the session to withdraw).
    std::variant<Result<void>, Refusal> post_here(http::KeptConnection::Exchange exchange, const std::string& payload,
                                                  int64_t id, bool had_session, const CancelToken& interrupt);
    Result<void> reply_here(http::KeptConnection::Exchange exchange, int64_t id, const CancelToken& interrupt);
    // The GET that resumes a stream from `last_event_id`.
    http::Request resume_request(const std::optional<std::string>& last_event_id) const;
    // False when the transport closed during the pause.
    Awaitable<bool> pause(std::chrono::milliseconds wait);
    void report_closed(Error error);
    // The sink start() was given, shared rather than copied.
    std::shared_ptr<const TransportSink> sink() const;

    Executor executor_;
    std::string server_name_;
    std::string url_;
    http::Client client_;
    std::shared_ptr<http::KeptConnection> kept_;
    CancelToken abort_;

    mutable std::mutex mu_;
    std::shared_ptr<const TransportSink> sink_;  // set by start()
    std::optional<std::string> session_id_;
    std::optional<std::string> protocol_version_;
    std::optional<std::string> token_;          // the bearer token, when the server wants one
    std::optional<std::string> authorization_;  // its header value
    bool listening_ = false;
    bool reported_ = false;
    bool closed_ = false;
};

}  // namespace pelunox::mcp
