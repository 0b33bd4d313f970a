/*
 * Carries JSON-RPC messages to an MCP server as HTTP POSTs and hands what comes back, as plain
 * JSON or as an event stream, to the sink given to start. A request goes out either through the
 * asynchronous client or, when its caller waits on a plain thread, over the kept connection on
 * that thread. A reply stream that breaks off before its answer is resumed from its last event id,
 * and once the handshake is done a listener keeps a GET stream open for the server's own messages.
 * The token, session id, protocol version, sink and end flags are shared under mu_, which is
 * released before each suspension and before the sink is called. Cancelling abort_ ends the
 * transfers and pauses, and report_closed tells the sink at most once that the session is over.
 */
#include "mcp/streamable_http_transport.hpp"

#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/json_text.hpp"
#include "core/log.hpp"
#include "core/retry.hpp"
#include "core/text/ascii.hpp"
#include "mcp/http_replies.hpp"
#include "mcp/oauth_discovery.hpp"
#include "mcp/oauth_tokens.hpp"
#include "mcp/waiting_reader.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// A failure to reach the server at all, as opposed to a stream cut short.
bool unreachable(const http::TransportError& error)
{
    using K = http::TransportKind;
    // Only these kinds end a session in send, post_here and listen; another failure costs the one
    // request, or makes the listener try again.
    return error.kind == K::Refused || error.kind == K::Unreachable || error.kind == K::Resolve ||
           error.kind == K::InvalidUrl;
}

constexpr const char* kReplyStream = "streamable HTTP reply stream";

constexpr const char* kSessionUnknown = "the server ended the session (HTTP 400: it no longer knows it)";

}  // namespace

Result<std::shared_ptr<StreamableHttpTransport>> StreamableHttpTransport::create(
    asio::any_io_executor executor, std::string server_name, std::string url, std::optional<std::string> bearer_token)
{
    std::optional<std::string> authorization;
    // A token that cannot be made into a header value fails here, before a transport exists.
    if (bearer_token)
        authorization = TRY(bearer_header_value(*bearer_token));
    return std::shared_ptr<StreamableHttpTransport>(new StreamableHttpTransport(
        executor, std::move(server_name), std::move(url), std::move(bearer_token), std::move(authorization)));
}

StreamableHttpTransport::StreamableHttpTransport(asio::any_io_executor executor, std::string server_name,
                                                 std::string url, std::optional<std::string> token,
                                                 std::optional<std::string> authorization)
    : executor_(executor),
      server_name_(std::move(server_name)),
      url_(std::move(url)),
      client_(executor),
      kept_(http::KeptConnection::create()),
      token_(std::move(token)),
      authorization_(std::move(authorization))
{
}

std::optional<std::string> StreamableHttpTransport::bearer() const
{
    std::lock_guard lock(mu_);
    return token_;
}

// Replaces the token the server has just refused and returns whether the request may go again. On
// failure it has already reported the session closed, so callers only have to stop or pass the
// refusal on.
asio::awaitable<bool> StreamableHttpTransport::renew_token(std::string sent)
{
    auto renewed = co_await oauth::renew_rejected_token(server_name_, url_, sent);
    Result<std::string> header =
        renewed ? bearer_header_value(renewed->access_token) : Result<std::string>(fail(std::move(renewed.error())));
    if (!header) {
        log::raw(fmt::format("mcp: server '{}' refused its token and it cannot be renewed: {}", server_name_,
                             header.error().message()));
        report_closed(Error("the server needs sign-in: " + header.error().message()));
        co_return false;
    }
    // Taken only after the await, and both fields change under the one lock, so that bearer and
    // base_request do not disagree about the current token.
    std::lock_guard lock(mu_);
    token_ = renewed->access_token;
    authorization_ = std::move(*header);
    co_return true;
}

// Unlike close, this sends no DELETE. The coroutines that hold a shared reference keep the
// destructor from running, so what it still has to stop is the work without one, such as the
// reading thread that reply_here leaves behind.
StreamableHttpTransport::~StreamableHttpTransport() { abort_.cancel(); }

void StreamableHttpTransport::start(TransportSink sink)
{
    std::lock_guard lock(mu_);
    sink_ = std::make_shared<const TransportSink>(std::move(sink));
}

// The result is never null: before start it is an empty sink. Readers hold it by shared pointer
// and so can use it after the lock is gone.
std::shared_ptr<const TransportSink> StreamableHttpTransport::sink() const
{
    std::lock_guard lock(mu_);
    return sink_ ? sink_ : std::make_shared<const TransportSink>();
}

std::optional<std::string> StreamableHttpTransport::session_id() const
{
    std::lock_guard lock(mu_);
    return session_id_;
}

bool StreamableHttpTransport::has_session() const
{
    std::lock_guard lock(mu_);
    return session_id_.has_value();
}

void StreamableHttpTransport::set_protocol_version(std::string version)
{
    std::lock_guard lock(mu_);
    protocol_version_ = std::move(version);
}

// Collects the headers that depend on the session's state at this moment, so a request that is
// sent again must be built again. It takes mu_ itself; a caller must not hold it.
http::Request StreamableHttpTransport::base_request(std::string method, std::string accept) const
{
    http::Request request{.method = std::move(method), .url = url_};
    request.headers.reserve(6);  // the most any request here names
    request.headers.add("Accept", std::move(accept));
    std::lock_guard lock(mu_);
    if (authorization_)
        request.headers.add("Authorization", *authorization_, true);
    if (session_id_)
        request.headers.add("Mcp-Session-Id", *session_id_);
    if (protocol_version_)
        request.headers.add("MCP-Protocol-Version", *protocol_version_);
    // Ties the request to the transport, so that close and the destructor abort it.
    request.cancel = abort_;
    return request;
}

void StreamableHttpTransport::report_closed(Error error)
{
    TransportSink s;
    {
        std::lock_guard lock(mu_);
        // After close nothing is reported: the failures that its own abort causes are not news to
        // the client.
        if (reported_ || closed_)
            return;
        reported_ = true;
        if (sink_)
            s = *sink_;
    }
    // The callback runs on a copy and outside the lock, so it may call back into the transport.
    if (s.closed)
        s.closed(std::move(error));
}

// Turns a status outside 2xx into the error text for the caller, and ends the session when the
// status means that the server no longer knows it. had_session tells a lost session from a 404 or
// 400 given to a client that never had one, for instance because of a wrong URL.
Result<void> StreamableHttpTransport::refused(int status, const http::Headers& headers, const std::string& body,
                                              bool had_session)
{
    if (status == 404 && had_session)
        report_closed(Error("the server ended the session (HTTP 404)"));
    // A server that lost its sessions (it was restarted) and, short of the
    // standard's 404, refuses the request as malformed.
    if (status == 400 && had_session)
        report_closed(Error(kSessionUnknown));
    if (status == 403) {
        auto challenge = oauth::bearer_challenge(headers);
        // A challenge counts as a missing scope when it says so, or when it gives no error but
        // names scopes. With the error invalid_token and some scopes, the plain HTTP text below is
        // returned instead.
        bool wants_scope = challenge && (challenge->error == "insufficient_scope" ||
                                         (!challenge->error && !challenge->scopes.empty()));
        if (wants_scope)
            return fail(oauth::insufficient_scope_text(challenge->scopes));
    }
    return fail(fmt::format("HTTP {}: {}", status_text(status), body));
}

asio::awaitable<Result<void>> StreamableHttpTransport::send(Json message)
{
    // A view into the message, which therefore must not be moved from or changed while the method
    // is still compared.
    std::string_view method;
    if (auto named = message.is_object() ? message.find("method") : message.end();
        named != message.end() && named->is_string())
        method = named->get_ref<const std::string&>();
    const bool initialize = method == "initialize";
    const bool initialized = method == "notifications/initialized";
    auto id = request_id_of(message);
    std::string payload;
    json_text::append_compact(payload, message);
    // Read before the request goes out. It is false for initialize, so that a refused handshake is
    // not mistaken for a lost session.
    bool had_session = !initialize && has_session();
    // Builds the request anew on each call, so that a second call carries the token renew_token
    // has stored meanwhile. The payload is copied and stays available for it.
    auto post = [&]() {
        http::Request request = base_request("POST", "application/json, text/event-stream");
        request.headers.add("Content-Type", "application/json");
        request.body = payload;
        return client_.send(std::move(request));
    };
    // The token is noted before the request is built, because renew_token wants to know which one
    // was refused. Without a token a 401 is an ordinary refusal.
    std::optional<std::string> sent = bearer();
    std::optional<http::HttpResult<http::Response>> response;
    // A request whose caller waits for the answer on a plain thread goes out
    // and is answered on that thread, unless another one holds the kept
    // connection at the moment.
    WaitingReader* waiting = id && !initialize ? WaitingReader::current() : nullptr;
    if (auto exchange = waiting ? kept_->claim() : std::nullopt) {
        auto here = post_here(std::move(*exchange), payload, *id, had_session, waiting->interrupt());
        // A Result means that the exchange is settled. A Refusal comes back unjudged, because
        // renewing the token has to be awaited and post_here is no coroutine.
        if (auto* outcome = std::get_if<Result<void>>(&here))
            co_return std::move(*outcome);
        Refusal refusal = std::move(std::get<Refusal>(here));
        bool renewed = false;
        if (refusal.status == 401 && sent)
            renewed = co_await renew_token(*sent);
        if (!renewed)
            co_return refused(refusal.status, refusal.headers, refusal.body, had_session);
        // A second 401 is not renewed again; it falls through to the status check below and is
        // returned as a refusal.
        response = co_await post();  // once more with the renewed token, the usual way
    } else {
        response = co_await post();
        if (*response && (*response)->status() == 401 && sent) {
            // The token ran out (or was revoked) during the session: renewed
            // once, the request goes again. Not renewed, the refusal stands.
            if (co_await renew_token(*sent))
                response = co_await post();
        }
    }
    if (!*response) {
        const auto& error = response->error();
        std::string text = fmt::format("HTTP request failed: {}", http::describe(error));
        if (had_session && unreachable(error))
            report_closed(Error("the server cannot be reached: " + http::describe(error)));
        co_return fail(std::move(text));
    }
    http::Response& answer = **response;
    // From here on base_request sends this id with each request, and has_session becomes true.
    if (initialize)
        if (auto sid = answer.headers().get("Mcp-Session-Id")) {
            std::lock_guard lock(mu_);
            session_id_ = std::string(*sid);
        }
    int status = answer.status();
    if (status < 200 || status > 299) {
        std::string body = co_await read_error_body(answer);
        co_return refused(status, answer.headers(), body, had_session);
    }
    // The server has accepted the end of the handshake, so its own stream can be opened now.
    if (initialized) {
        bool open = false;
        {
            std::lock_guard lock(mu_);
            // Tested and set under one lock, so that a repeated notification cannot start a second
            // listener, and none starts after close.
            open = !listening_ && !closed_;
            listening_ = true;
        }
        if (open)
            asio::co_spawn(executor_, [self = shared_from_this()]() { return self->listen(); }, asio::detached);
    }
    if (status == 202)
        co_return ok();
    // send returns as soon as the stream is handed on; the answer reaches the sink later. With an
    // id the stream is followed and resumed until it is answered. Without one nobody waits for
    // anything in it, so it is read once and not resumed.
    if (is_event_stream_response(answer)) {
        if (id)
            asio::co_spawn(executor_, follow_reply(std::move(answer), *id), asio::detached);
        else
            asio::co_spawn(executor_,
                           read_reply_stream(std::move(answer), sink(), server_name_, "streamable HTTP reply stream",
                                             std::nullopt, abort_),
                           asio::detached);
        co_return ok();
    }
    auto body = co_await answer.read_all(kReplyLimit);
    if (!body)
        co_return fail(fmt::format("reading the HTTP reply failed: {}", http::describe(body.error())));
    if (ascii_blank(*body))
        co_return ok();
    auto messages = parse_messages(*body);
    if (!messages)
        co_return fail(fmt::format("the HTTP reply is not a JSON-RPC message: {}", messages.error().message()));
    // One body can hold several messages; they go to the sink in the order they were written.
    auto s = sink();
    for (auto& m : *messages)
        s->message(std::move(m));
    co_return ok();
}

namespace {

// Reads the rest of a body on the kept connection, at most `limit` bytes.
// `interrupt` ends the wait.
http::HttpResult<std::string> read_here(http::KeptConnection::Exchange& exchange, size_t limit,
                                        const CancelToken& interrupt)
{
    using Step = http::KeptConnection::Exchange::Step;
    std::string body, piece;
    for (;;) {
        // The long wait applies to each step, not to the whole body, so in practice it is the
        // interrupt, a failure or the end of the body that stops the loop.
        auto step = exchange.next(piece, std::chrono::hours(24), interrupt);
        if (!step)
            return tl::unexpected(std::move(step.error()));
        if (*step == Step::End)
            return body;
        if (*step != Step::Piece)
            continue;
        // Checked before the piece is added, so the body never grows past the limit: with a limit
        // of 10 and 8 bytes held, a piece of 3 fails.
        if (body.size() + piece.size() > limit)
            return tl::unexpected(http::TransportError{http::TransportKind::Other, 0,
                                                       fmt::format("response body larger than {} bytes", limit)});
        if (body.empty())
            body = std::move(piece);
        else
            body += piece;
    }
}

}  // namespace

// The counterpart of send's usual path for a caller that waits on its own thread: it blocks there
// for the whole exchange. When the caller gives up it returns success, since the withdrawal is the
// session's task and an error would be a second outcome for the same request.
std::variant<Result<void>, StreamableHttpTransport::Refusal>
StreamableHttpTransport::post_here(http::KeptConnection::Exchange exchange, const std::string& payload, int64_t id,
                                   bool had_session, const CancelToken& interrupt)
{
    http::Request request = base_request("POST", "application/json, text/event-stream");
    request.headers.add("Content-Type", "application/json");
    request.body = payload;
    // The caller stopped waiting: the session withdraws the request, which
    // may have reached the server.
    auto given_up = [&] { return interrupt.cancelled() && !abort_.cancelled(); };
    if (auto posted = exchange.send(std::move(request), interrupt); !posted) {
        if (given_up())
            return ok();
        if (had_session && unreachable(posted.error()))
            report_closed(Error("the server cannot be reached: " + http::describe(posted.error())));
        return fail(fmt::format("HTTP request failed: {}", http::describe(posted.error())));
    }
    const int status = exchange.status();
    if (status < 200 || status > 299) {
        // The body only serves the error text, so it has a much smaller bound of 1 MiB, and when
        // it cannot be read the refusal goes on with an empty one.
        auto body = read_here(exchange, 1u << 20, interrupt);
        if (given_up())
            return ok();
        return Refusal{status, exchange.headers(), body ? std::move(*body) : std::string()};
    }
    if (status == 202)
        return ok();
    if (is_event_stream_content_type(exchange.header("Content-Type")))
        return reply_here(std::move(exchange), id, interrupt);
    auto body = read_here(exchange, kReplyLimit, interrupt);
    // Asked before the body is looked at, because the interrupt itself makes the read fail. A body
    // that was complete by then is dropped too.
    if (given_up())
        return ok();
    if (!body)
        return fail(fmt::format("reading the HTTP reply failed: {}", http::describe(body.error())));
    if (ascii_blank(*body))
        return ok();
    auto messages = parse_messages(*body);
    if (!messages)
        return fail(fmt::format("the HTTP reply is not a JSON-RPC message: {}", messages.error().message()));
    auto s = sink();
    for (auto& m : *messages)
        s->message(std::move(m));
    return ok();
}

// Feeds the event stream to the sink on the caller's thread until it ends or, once the answer is
// in, until kAfterAnswer has passed. The caller is then let go: a stream that is still open moves
// to a thread of its own, and one that ended without the answer is resumed on the event loop.
Result<void> StreamableHttpTransport::reply_here(http::KeptConnection::Exchange exchange, int64_t id,
                                                 const CancelToken& interrupt)
{
    using Step = http::KeptConnection::Exchange::Step;
    // On the heap: a stream that goes on after its answer is read on by a
    // thread of its own, with the same reader.
    struct Reading {
        // The reader's handler keeps a pointer to this flag. It stands before the reader because
        // members are destroyed in reverse order, so the flag outlives the handler.
        bool answered = false;
        std::optional<SseReader> reader;
    };
    auto reading = std::make_shared<Reading>();
    reading->reader.emplace(message_event_handler(sink(), server_name_, kReplyStream, id, &reading->answered));
    // Captures copies instead of the transport, since the detached thread below may run on after
    // the transport is gone. Failures caused by closing are not logged.
    auto log_failure = [server = server_name_, aborted = abort_](const Result<void>& read) {
        if (!read && !aborted.cancelled())
            log::raw(fmt::format("mcp: {} closed with error ({}): {}", kReplyStream, server, read.error().message()));
    };
    std::string piece;
    Result<void> read = ok();
    // The moment up to which the caller still waits for the stream to end. A server that ends it
    // right after the answer thus costs no extra thread.
    std::optional<std::chrono::steady_clock::time_point> after_answer;
    for (;;) {
        auto wait = std::chrono::milliseconds(std::chrono::hours(24));
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not an early zero; a moment
        // already past gives zero instead of a negative wait.
        if (after_answer)
            wait = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                              *after_answer - std::chrono::steady_clock::now()));
        auto step = exchange.next(piece, wait, interrupt);
        if (!step) {
            if (interrupt.cancelled() && !abort_.cancelled())
                return ok();  // the session withdraws the request
            read = fail(fmt::format("failed reading SSE stream: {}", http::describe(step.error())));
            break;
        }
        if (*step == Step::End) {
            read = reading->reader->finish();
            break;
        }
        if (*step == Step::Later) {
            // Answered, and the stream goes on: its reader takes it from here,
            // until it ends or the transport is closed.
            std::thread([exchange = std::move(exchange), reading, log_failure]() mutable {
                // The thread has its own buffer and result, because those of the call are gone
                // once it returns.
                std::string piece;
                Result<void> read = ok();
                for (;;) {
                    // No interrupt is passed: the caller has its answer, and its token no longer
                    // has a say in this stream.
                    auto step = exchange.next(piece, std::chrono::hours(24));
                    if (!step) {
                        read = fail(fmt::format("failed reading SSE stream: {}", http::describe(step.error())));
                        break;
                    }
                    if (*step == Step::End) {
                        read = reading->reader->finish();
                        break;
                    }
                    // The failure is stored by the condition itself, so that it is there to be
                    // logged after the loop.
                    if (*step == Step::Piece && !(read = reading->reader->feed(piece)))
                        break;
                }
                log_failure(read);
            }).detach();
            return ok();
        }
        read = reading->reader->feed(piece);
        if (!read)
            break;
        // Set once, at the first piece after which the answer is known; later pieces do not extend
        // the time the caller is held.
        if (reading->answered && !after_answer)
            after_answer = std::chrono::steady_clock::now() + kAfterAnswer;
    }
    log_failure(read);
    // With the answer delivered, a broken stream matters only to the log.
    if (reading->answered || abort_.cancelled())
        return ok();
    // The request is still open. It goes on from the last event id without the caller's thread,
    // and resume_reply either gets the answer or reports that there is none.
    StreamEnd end{.answered = false, .cursor = reading->reader->cursor(), .read = std::move(read)};
    asio::co_spawn(
        executor_,
        [self = shared_from_this(), end = std::move(end), id]() mutable {
            return self->resume_reply(std::move(end), id);
        },
        asio::detached);
    return ok();
}

// Serves both resuming a reply and opening the listener's stream; without an event id the server
// is asked for a new stream.
http::Request StreamableHttpTransport::resume_request(const std::optional<std::string>& last_event_id) const
{
    http::Request request = base_request("GET", "text/event-stream");
    if (last_event_id)
        request.headers.add("Last-Event-ID", *last_event_id);
    return request;
}

// Waits for the given time or until the transport is aborted, whichever comes first. A false
// result means that it was aborted and the caller has to stop.
asio::awaitable<bool> StreamableHttpTransport::pause(std::chrono::milliseconds wait)
{
    using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    // Room for one signal keeps an abort that arrives before the receive has begun. The channel is
    // shared with the callback and is of the concurrent kind, as the abort may come from another
    // thread.
    auto signal = std::make_shared<Signal>(executor_, 1);
    {
        CancelScope on_abort(abort_, [signal] { signal->try_send(boost::system::error_code{}); });
        asio::steady_timer timer(executor_, wait);
        using namespace asio::experimental::awaitable_operators;
        (void)co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                        signal->async_receive(asio::as_tuple(asio::use_awaitable)));
    }
    co_return !abort_.cancelled();
}

asio::awaitable<void> StreamableHttpTransport::follow_reply(http::Response response, int64_t id)
{
    // The shared reference keeps the transport alive while the stream is
    // followed; closing aborts it.
    auto self = shared_from_this();
    StreamEnd end = co_await read_event_stream(std::move(response), sink(), server_name_, kReplyStream, id, abort_);
    co_await resume_reply(std::move(end), id);
}

// Goes on until the answer has come, the transport is aborted or no further resumption is
// possible. Only the last case calls unanswered, which is what lets the waiting request fail
// instead of staying open.
asio::awaitable<void> StreamableHttpTransport::resume_reply(StreamEnd end, int64_t id)
{
    auto self = shared_from_this();
    SseCursor cursor;
    int idle_resumes = 0;
    // Replaced by each later failure, so that the request fails with the most recent reason.
    Error last("the reply stream ended without an answer");
    for (;;) {
        if (abort_.cancelled() || end.answered)
            co_return;
        if (!end.read)
            last = std::move(end.read.error());
        if (end.cursor.retry)
            cursor.retry = end.cursor.retry;
        // Only a new event id counts as progress. If the first stream ends at event 7, the count
        // is 0 and resuming makes it 1; ending at 7 again leaves it at 1, while ending at 9 sets
        // it back to 0.
        if (end.cursor.last_event_id && end.cursor.last_event_id != cursor.last_event_id) {
            cursor.last_event_id = end.cursor.last_event_id;
            idle_resumes = 0;
        }
        // Without an event id there is no point to resume from.
        http::Response response;
        bool resumed = false;
        while (cursor.last_event_id && idle_resumes < kReplyResumes && !resumed) {
            // Counted before the attempt, so that a stream which opens but brings nothing new uses
            // up a try just like a failed one.
            ++idle_resumes;
            if (!co_await pause(cursor.retry.value_or(kFirstPause)))
                co_return;
            auto again = co_await client_.send(resume_request(cursor.last_event_id));
            if (!again) {
                // The transport was closed, so there is no failure to report for the request.
                if (again.error().cancelled())
                    co_return;
                last = Error("resuming the reply stream failed: " + http::describe(again.error()));
                continue;
            }
            if (!again->ok() || !is_event_stream_response(*again)) {
                last = Error("resuming the reply stream failed: HTTP " + status_text(again->status()));
                if (again->status() == 404 && session_id())
                    report_closed(Error("the server ended the session (HTTP 404)"));
                // These two statuses will not change with another try. Others, such as 503, are
                // tried again after a pause until kReplyResumes is reached.
                if (again->status() == 404 || again->status() == 405)
                    break;
                continue;
            }
            response = std::move(*again);
            resumed = true;
        }
        if (!resumed) {
            auto s = sink();
            if (s->unanswered)
                s->unanswered(id, std::move(last));
            co_return;
        }
        end = co_await read_event_stream(std::move(response), sink(), server_name_, kReplyStream, id, abort_);
    }
}

// Keeps the server's own stream open for the rest of the session, reconnecting after a pause
// whenever it ends or fails. It stops when the transport is aborted, the session is lost, the
// token cannot be renewed or the server offers no such stream.
asio::awaitable<void> StreamableHttpTransport::listen()
{
    auto self = shared_from_this();
    std::optional<std::string> last_event_id;
    retry::Backoff waits({.first = kFirstPause, .most = kLongestPause});
    // The server's own wait, taken once in full even above the cap.
    std::chrono::milliseconds asked{0};
    for (;;) {
        std::optional<std::string> sent = bearer();
        auto response = co_await client_.send(resume_request(last_event_id));
        if (response && response->status() == 401 && sent) {
            if (!co_await renew_token(*sent))
                co_return;
            // The next try follows at once with the new token; the backoff is left untouched.
            continue;
        }
        // A failure that is neither a cancellation nor an unreachable server, such as a connection
        // cut short, falls through to the pause and is tried again.
        if (!response) {
            if (response.error().cancelled())
                co_return;
            if (unreachable(response.error())) {
                report_closed(Error("the server cannot be reached: " + http::describe(response.error())));
                co_return;
            }
        } else if (response->status() == 404 && session_id()) {
            report_closed(Error("the server ended the session (HTTP 404)"));
            co_return;
        } else if (response->status() == 400 && session_id()) {
            report_closed(Error(kSessionUnknown));
            co_return;
        } else if (response->status() == 405 || (response->ok() && !is_event_stream_response(*response))) {
            // Only the listener ends here; requests and their answers go on as before.
            co_return;  // the server offers no stream of its own
        } else if (response->ok()) {
            // The sink is shared and constant, so a copy is changed. No request belongs to this
            // stream, and its end must not make one fail.
            auto forward = std::make_shared<TransportSink>(*sink());
            forward->unanswered = [](int64_t, Error) {};
            StreamEnd end = co_await read_event_stream(std::move(*response), std::move(forward), server_name_,
                                                       "streamable HTTP event stream", std::nullopt, abort_);
            if (abort_.cancelled())
                co_return;
            // A stream that brought no event id leaves the old one standing, so the next
            // connection still continues from the last event known.
            if (end.cursor.last_event_id)
                last_event_id = end.cursor.last_event_id;
            if (end.cursor.retry) {
                waits = retry::Backoff({.first = *end.cursor.retry, .most = kLongestPause});
                asked = *end.cursor.retry;
            } else if (end.cursor.last_event_id) {
                waits.reset();  // the stream made progress
            }
        }
        // The exchange sets the server's wait back to zero, so it is used for one pause; the next
        // one follows the backoff alone unless the server has asked again.
        if (!co_await pause(waits.next(std::exchange(asked, std::chrono::milliseconds(0)))))
            co_return;
    }
}

asio::awaitable<void> StreamableHttpTransport::close()
{
    std::optional<std::string> sid;
    {
        std::lock_guard lock(mu_);
        if (closed_)
            co_return;
        // Set before the abort, so that report_closed stays silent about the transfers that fail
        // because of it. A second close returns at the check above.
        closed_ = true;
        sid = session_id_;
    }
    abort_.cancel();
    if (!sid)
        co_return;
    // A fresh client: the transport's own transfers were just aborted.
    http::Client goodbye(executor_, {.timeout = 5s});
    // Not built with base_request, which would attach abort_; that is already cancelled and would
    // stop this request too.
    http::Request request{.method = "DELETE", .url = url_};
    request.headers.add("Mcp-Session-Id", *sid);
    {
        std::lock_guard lock(mu_);
        if (authorization_)
            request.headers.add("Authorization", *authorization_, true);
        if (protocol_version_)
            request.headers.add("MCP-Protocol-Version", *protocol_version_);
    }
    (void)co_await goodbye.fetch(std::move(request), 64u << 10);  // the server may refuse; nothing to do then
}

}  // namespace pelunox::mcp
