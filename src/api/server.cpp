#include "api/server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "api/listener.hpp"
#include "api/parts_answer.hpp"
#include "api/plugins/page_token.hpp"
#include "api/sse.hpp"
#include "core/log.hpp"
#include "http/reach.hpp"

namespace pelunox::api {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {
// A path of the interface's files: outside the API, and no route of the
// router's (a plugin's alias is one) takes it.
bool is_ui_path(const Router& router, const Request& req)
{
    if (req.path == "/api" || req.path.starts_with("/api/") || req.path.starts_with("/hook/"))
        return false;
    return router.match(req.method, req.path).kind == Router::Match::NotFound;
}

// The Host, Origin and credential checks, the preflight answer, and the
// answers of the one-time links, shared by every way a request takes.
std::optional<Response> refuse_or_preflight(const Request& req, const SecurityOptions& security, const Router& router)
{
    // A plugin's page: its preflight, or its own plugin's part of the API
    // with its token (which stands for the origin and, on its API, for the
    // user's credential); its Host is checked as any other request's.
    bool from_page = false;
    if (auto answer = plugins::check_page_request(req, from_page))
        return answer;
    if (from_page) {
        Request head;
        for (const auto& f : req.headers.fields())
            if (!iequals(f.name, "origin"))
                head.headers.add(f.name, f.value);
        if (auto refused = check_host_and_origin(head, security))
            return refused;
        if (!(plugins::plugin_path(req.path)->part == "api"))
            if (auto refused = require_credential(req, security, false))
                return refused;
        return std::nullopt;
    }
    if (auto refused = check_host_and_origin(req, security))
        return refused;
    bool ui = is_ui_path(router, req);
    if (auto refused = require_credential(req, security, ui)) {
        // A page of a granted origin (the desktop window's) reads the refusal
        // and the credential it asks for, as it reads any answer.
        if (req.headers.has("origin")) {
            add_cors_headers(req, *refused, security);
            refused->headers.add("access-control-expose-headers", "www-authenticate");
        }
        return refused;
    }
    if (req.method == Method::Options)
        return cors_preflight(req, security);
    // A page of the interface opened without the credential (a bookmark)
    // says how to open it instead.
    if (ui && security.token && req.path != "/open" && is_interface_page(req.path) && !holds_credential(req, security))
        return no_credential_page(req);
    return std::nullopt;
}

// The one-time links: a new one for a holder of the credential, and the
// cookie for one opened. Asked for once per request, after the checks.
std::optional<Response> link_answer(const Request& req, const SecurityOptions& security)
{
    if (!security.token)
        return std::nullopt;
    if (req.method == Method::Post && req.path == "/api/open-link")
        return json_response(200, Json{{"url", open_link(security.port, pages_of(security).mint_code())}});
    return open_link_answer(req, security);
}

bool is_link_path(const Request& req) { return req.path == "/open" || req.path == "/api/open-link"; }
}  // namespace

std::optional<Diversion> ApiService::divert(const Request& head) const
{
    // The layer first: it lets most requests pass, and the checks (which
    // handle() makes again for every request) are then not made twice.
    if (!layer_ || is_link_path(head))
        return std::nullopt;
    auto diverted = layer_(head);
    if (!diverted || refuse_or_preflight(head, security_, router_))
        return std::nullopt;
    return diverted;
}

namespace {
bool is_health_check(const Request& req)
{
    return (req.method == Method::Get || req.method == Method::Head) && req.path == "/api/health";
}
}  // namespace

bool ApiService::held(const Request& req) const
{
    if (!gate_ || gate_->is_open())
        return false;
    if (gate_->early_get && req.method == Method::Get && gate_->early_get(req.path, req.query))
        return false;
    return !is_health_check(req);
}

std::shared_ptr<const ApiService> ApiService::stand_in(Router router, SecurityOptions security,
                                                       std::shared_ptr<StartGate> gate,
                                                       std::shared_ptr<const ServiceSlot> successor,
                                                       std::shared_ptr<StartGate> wanted, EarlyAnswer early)
{
    auto service = std::make_shared<ApiService>(std::move(router), std::move(security), Layer{}, std::move(gate));
    service->successor_ = std::move(successor);
    service->wanted_ = std::move(wanted);
    service->early_ = std::move(early);
    return service;
}

bool ApiService::passes_on(const Request& req) const { return successor_ && !is_health_check(req); }

std::optional<Response> ApiService::answer_early(const Request& req) const
{
    if (!early_ || (gate_ && gate_->is_open()) || !holds_credential(req, security_) ||
        refuse_or_preflight(req, security_, router_) || link_answer(req, security_))
        return std::nullopt;
    auto res = early_(req);
    if (res)
        add_cors_headers(req, *res, security_);
    return res;
}

asio::awaitable<std::shared_ptr<const ApiService>> ApiService::successor() const
{
    if (wanted_)
        wanted_->open();
    if (gate_)
        co_await gate_->wait();
    co_return successor_->get();
}

asio::awaitable<Response> ApiService::handle(const Router::Match& match, Request& req, const Diversion* diverted) const
{
    if (auto early = refuse_or_preflight(req, security_, router_))
        co_return std::move(*early);
    if (auto link = link_answer(req, security_))
        co_return std::move(*link);
    if (held(req))
        co_await gate_->wait();
    Response res = diverted ? co_await diverted->handler(req) : co_await router_.dispatch(match, req);
    add_cors_headers(req, res, security_);
    co_return res;
}

std::optional<Response> ApiService::handle_now(const Router::Match& match, Request& req,
                                               const Diversion* diverted) const
{
    if (auto early = refuse_or_preflight(req, security_, router_))
        return early;
    if (auto link = link_answer(req, security_))
        return link;
    if (held(req))
        return std::nullopt;
    std::optional<Response> res;
    if (!diverted)
        res = router_.dispatch_now(match, req);
    else if (diverted->handler.sync)
        res = diverted->handler.sync(req);
    if (res)
        add_cors_headers(req, *res, security_);
    return res;
}

namespace {

bool is_token_char(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool sendable_value(std::string_view v)
{
    for (unsigned char c : v)
        if ((c < 32 && c != '\t') || c == 127)
            return false;
    return true;
}

}  // namespace

std::optional<Response> unsendable_head(const Response& res)
{
    std::size_t total = 0;
    for (const auto& f : res.headers.fields()) {
        if (f.name.empty() || f.name.size() > 256 || !std::all_of(f.name.begin(), f.name.end(), [](char c) {
                return is_token_char(static_cast<unsigned char>(c));
            }))
            return error_response(500, "the answer has a header name that HTTP cannot carry");
        if (!sendable_value(f.value))
            return error_response(
                500, fmt::format("the answer's `{}` header holds a character that HTTP cannot carry", f.name));
        if (f.value.size() > kMaxAnswerField)
            return error_response(400, fmt::format("the answer's `{}` header would be {} bytes, more than the {} an "
                                                   "answer header may hold: a value given in the request is too long",
                                                   f.name, f.value.size(), kMaxAnswerField));
        total += f.name.size() + f.value.size() + 4;
    }
    if (total > kMaxAnswerHead)
        return error_response(400, fmt::format("the answer's headers would be {} bytes, more than the {} they may "
                                               "hold: a value given in the request is too long",
                                               total, kMaxAnswerHead));
    return std::nullopt;
}

namespace {

// Largest refused body that is still read (and dropped) before answering.
constexpr std::uint64_t kDrainLimit = 64ull * 1024 * 1024;

// One connection: the socket and the time of its last progress. A watchdog
// closes a connection that made no progress (nothing read or written) for
// the idle time-out; that covers idle keep-alive connections, clients that
// stop reading a stream, and stalled requests, without a timer per read.
// While a handler is at work the watchdog answers 504 for it before
// closing; the handler's own answer, when it comes, is then dropped.
struct Connection {
    Connection(tcp::socket s, ConnectionLimits l)
        : socket(std::move(s)),
          watchdog(socket.get_executor()),
          limits(l),
          idle_limit(l.idle)
    {}
    void touch() { last_progress = std::chrono::steady_clock::now(); }

    tcp::socket socket;
    asio::steady_timer watchdog;
    ConnectionLimits limits;
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    // Longer while a route with a longer handler limit runs.
    std::chrono::steady_clock::duration idle_limit;
    // The request whose handler runs ("POST /api/x"); empty between requests.
    std::string handling;
    // Its Origin, which the checks granted (the 504 names it for CORS).
    std::string origin;
    // The watchdog ended the connection (after answering for the handler).
    bool timed_out = false;
    bool finished = false;
    // The connection's two ends, read once when it is taken (they do not
    // change, and asking the kernel on every request costs two calls).
    std::string peer_address;
    std::uint16_t peer_port = 0;
    std::string local_address;
    std::uint16_t local_port = 0;
};

// Ends the watch and the connection whatever way the connection's coroutine
// leaves, exceptions included, so that no watchdog outlives its connection.
struct ConnectionEnd {
    Connection& c;
    ~ConnectionEnd()
    {
        c.finished = true;
        c.watchdog.cancel();
    }
};

std::string seconds_text(std::chrono::steady_clock::duration d)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

// The watchdog: sleeps until the connection's deadline, and when it passes
// without progress ends the connection once and stops. A running handler
// gets its 504 first, written without waiting (the client is waiting for an
// answer, so the little text fits its socket buffer; if it does not, the
// close still happens).
asio::awaitable<void> watch_connection(std::shared_ptr<Connection> c)
{
    boost::system::error_code ec;
    while (!c->finished) {
        auto deadline = c->last_progress + c->idle_limit;
        if (std::chrono::steady_clock::now() < deadline) {
            c->watchdog.expires_at(deadline);
            co_await c->watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        c->timed_out = true;
        if (!c->handling.empty()) {
            auto res = error_response(504, fmt::format("{} did not answer within {}: what it waits for gave no "
                                                       "answer, so the request was given up",
                                                       c->handling, seconds_text(c->idle_limit)));
            std::string cors;
            if (!c->origin.empty())
                cors = fmt::format("access-control-allow-origin: {}\r\nvary: origin\r\n", c->origin);
            std::string text = fmt::format("HTTP/1.1 504 Gateway Timeout\r\ncontent-type: application/json\r\n"
                                           "{}content-length: {}\r\nconnection: close\r\n\r\n{}",
                                           cors, res.body.size(), res.body);
            c->socket.non_blocking(true, ec);
            std::size_t sent = 0;
            while (sent < text.size()) {
                auto n = c->socket.write_some(asio::buffer(text.data() + sent, text.size() - sent), ec);
                if (ec)
                    break;
                sent += n;
            }
            log::linef("api", "{} gave no answer within {}; answered 504", c->handling, seconds_text(c->idle_limit));
        }
        c->socket.shutdown(tcp::socket::shutdown_both, ec);
        c->socket.close(ec);
        break;
    }
}

// Runs one server-sent event stream on the connection. Everything here runs
// on the connection's strand: the source, the heartbeat, the reader that
// notices the client leaving, and the writer.
class SseRun : public sse::Sink, public std::enable_shared_from_this<SseRun> {
public:
    SseRun(Connection& conn, std::shared_ptr<sse::Stream> desc)
        : conn_(conn),
          stream_(conn.socket),
          desc_(std::move(desc)),
          wake_(stream_.get_executor()),
          beat_(stream_.get_executor()),
          room_(stream_.get_executor()),
          joined_(stream_.get_executor())
    {}

    void push(std::string frame) override
    {
        if (done_)
            return;
        pending_ += frame.size();
        out_.push_back(std::move(frame));
        wake_.cancel();
    }

    asio::awaitable<void> room() override
    {
        boost::system::error_code ec;
        while (!done_ && pending_ >= sse::kHighWater) {
            room_.expires_at(std::chrono::steady_clock::time_point::max());
            co_await room_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    asio::awaitable<void> run(std::string head)
    {
        boost::system::error_code ec;
        co_await asio::async_write(stream_, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
        conn_.touch();
        if (ec) {
            if (desc_->stop)
                desc_->stop();
            co_return;
        }
        auto ex = co_await asio::this_coro::executor;
        auto self = shared_from_this();
        start_helper(ex, [self]() -> asio::awaitable<void> {
            if (self->desc_->source)
                co_await self->desc_->source(*self);
            self->finish();
        });
        if (desc_->heartbeat)
            start_helper(ex, [self]() -> asio::awaitable<void> { co_await self->beat(); });
        start_helper(ex, [self]() -> asio::awaitable<void> { co_await self->watch_client(); });

        bool write_failed = co_await write_loop();

        done_ = true;
        if (desc_->stop)
            desc_->stop();
        beat_.cancel();
        room_.cancel();
        if (!write_failed) {
            static const std::string last = "0\r\n\r\n";
            co_await asio::async_write(stream_, asio::buffer(last), asio::redirect_error(asio::use_awaitable, ec));
        }
        stream_.shutdown(tcp::socket::shutdown_both, ec);
        stream_.cancel(ec);
        while (helpers_ > 0) {
            joined_.expires_at(std::chrono::steady_clock::time_point::max());
            co_await joined_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

private:
    template <typename F>
    void start_helper(const asio::any_io_executor& ex, F f)
    {
        ++helpers_;
        auto self = shared_from_this();
        asio::co_spawn(ex, std::move(f), [self](std::exception_ptr) {
            if (--self->helpers_ == 0)
                self->joined_.cancel();
        });
    }

    void finish()
    {
        done_ = true;
        wake_.cancel();
        room_.cancel();
    }

    asio::awaitable<bool> write_loop()
    {
        boost::system::error_code ec;
        auto last_write = std::chrono::steady_clock::now();
        // With heartbeats on, the keep-alive comment is only for a heartbeat
        // that is held up; a little slack keeps the two from racing.
        auto quiet = desc_->period + (desc_->heartbeat ? desc_->period / 20 : 0ms);
        std::string chunk;
        while (true) {
            if (!out_.empty()) {
                std::string body;
                while (!out_.empty()) {
                    body += out_.front();
                    out_.pop_front();
                }
                chunk = fmt::format("{:x}\r\n", body.size());
                chunk += body;
                chunk += "\r\n";
                co_await asio::async_write(stream_, asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
                if (ec)
                    co_return true;
                pending_ -= body.size();
                room_.cancel();
                conn_.touch();
                last_write = std::chrono::steady_clock::now();
                continue;
            }
            if (done_)
                co_return false;
            wake_.expires_at(last_write + quiet);
            co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!ec && out_.empty() && !done_)
                push(sse::keep_alive_frame());
        }
    }

    asio::awaitable<void> beat()
    {
        boost::system::error_code ec;
        auto next = std::chrono::steady_clock::now();
        while (!done_) {
            push(sse::heartbeat_frame());
            next += desc_->period;
            beat_.expires_at(next);
            co_await beat_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
        }
    }

    asio::awaitable<void> watch_client()
    {
        char scratch[512];
        boost::system::error_code ec;
        while (!done_) {
            co_await stream_.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
        }
        finish();
    }

    Connection& conn_;
    tcp::socket& stream_;
    std::shared_ptr<sse::Stream> desc_;
    std::deque<std::string> out_;
    asio::steady_timer wake_;
    asio::steady_timer beat_;
    asio::steady_timer room_;
    asio::steady_timer joined_;
    // Bytes pushed and not yet written.
    std::size_t pending_ = 0;
    int helpers_ = 0;
    bool done_ = false;
};

std::string_view reason_text(unsigned status)
{
    auto r = http::obsolete_reason(static_cast<http::status>(status));
    return r.empty() ? std::string_view("Unknown") : std::string_view(r.data(), r.size());
}

// An answer's body as Beast sends it: the handler's text, then the shared
// pieces after it (Response::body_rest), handed to the socket together
// with the head in one gather write, none of them copied.
struct PiecesBody {
    struct value_type {
        std::string text;
        std::vector<std::shared_ptr<const std::string>> rest;
    };

    static std::uint64_t size(const value_type& v)
    {
        std::uint64_t n = v.text.size();
        for (const auto& piece : v.rest)
            n += piece->size();
        return n;
    }

    class writer {
    public:
        using const_buffers_type = std::vector<asio::const_buffer>;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& v) : body_(v)
        {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec)
        {
            ec = {};
            if (given_)
                return boost::none;
            given_ = true;
            const_buffers_type buffers;
            buffers.reserve(1 + body_.rest.size());
            if (!body_.text.empty())
                buffers.emplace_back(body_.text.data(), body_.text.size());
            for (const auto& piece : body_.rest)
                if (!piece->empty())
                    buffers.emplace_back(piece->data(), piece->size());
            if (buffers.empty())
                return boost::none;
            return std::pair{std::move(buffers), false};
        }

    private:
        const value_type& body_;
        bool given_ = false;
    };
};

// The answer as Beast writes it; fails (rather than throws) when Beast
// refuses a field.
Result<http::response<PiecesBody>> beast_answer(Response& res, unsigned version, bool keep_alive, bool head)
{
    try {
        http::response<PiecesBody> out{static_cast<http::status>(res.status), version};
        for (const auto& f : res.headers.fields())
            out.insert(f.name, f.value);
        out.keep_alive(keep_alive);
        if (head) {
            out.content_length(res.body_size());
        } else {
            out.body().text = std::move(res.body);
            out.body().rest = std::move(res.body_rest);
            out.prepare_payload();
        }
        return out;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

asio::awaitable<void> serve_requests(std::shared_ptr<Connection> conn, std::shared_ptr<const ApiService> service);

asio::awaitable<void> run_connection(tcp::socket socket, std::shared_ptr<const ApiService> service,
                                     ConnectionLimits limits)
{
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(std::move(socket), limits);
    {
        boost::system::error_code pe, le;
        auto peer = conn->socket.remote_endpoint(pe);
        auto local = conn->socket.local_endpoint(le);
        if (!pe && !le) {
            conn->peer_address = peer.address().to_string();
            conn->peer_port = peer.port();
            conn->local_address = local.address().to_string();
            conn->local_port = local.port();
        }
    }
    ConnectionEnd end{*conn};
    asio::co_spawn(conn->socket.get_executor(), watch_connection(conn), asio::detached);
    try {
        co_await serve_requests(conn, std::move(service));
    } catch (const std::exception& e) {
        log::linef("api", "a connection failed: {}", e.what());
    }
    conn->socket.shutdown(tcp::socket::shutdown_send, ec);
}

// The request as the router and the handlers see it: the head's method,
// target, path, query and headers, and the connection's two ends.
Request request_of(const http::request_header<>& h, const Connection& conn)
{
    Request req;
    req.method_text = std::string(h.method_string());
    req.method = parse_method(req.method_text);
    req.target = std::string(h.target());
    auto qpos = req.target.find('?');
    req.path = req.target.substr(0, qpos);
    if (qpos != std::string::npos)
        req.query = req.target.substr(qpos + 1);
    req.headers.reserve(static_cast<std::size_t>(std::distance(h.begin(), h.end())));
    for (const auto& f : h)
        req.headers.add(std::string(f.name_string()), std::string(f.value()));
    req.peer_address = conn.peer_address;
    req.peer_port = conn.peer_port;
    req.local_address = conn.local_address;
    req.local_port = conn.local_port;
    return req;
}

// Reads and drops a body of `declared` bytes the route refuses, so that the
// client sees the answer rather than a broken connection.
asio::awaitable<void> drop_body(Connection& conn, beast::flat_buffer& buffer, std::uint64_t declared,
                                boost::system::error_code& ec)
{
    std::uint64_t left = declared;
    auto buffered = std::min<std::uint64_t>(buffer.size(), left);
    buffer.consume(static_cast<std::size_t>(buffered));
    left -= buffered;
    std::vector<char> scratch(64 * 1024);
    while (left > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size()));
        auto n = co_await conn.socket.async_read_some(asio::buffer(scratch.data(), want),
                                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        conn.touch();
        left -= n;
    }
}

// The reader of a body the handler takes as it arrives: the next piece, ""
// at its end.
std::function<asio::awaitable<Result<std::string>>()>
body_reader(std::shared_ptr<Connection> conn, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& p)
{
    return [&buffer, &p, conn = std::move(conn),
            piece = std::vector<char>(64 * 1024)]() mutable -> asio::awaitable<Result<std::string>> {
        while (!p.is_done()) {
            p.get().body().data = piece.data();
            p.get().body().size = piece.size();
            boost::system::error_code rec;
            co_await http::async_read_some(conn->socket, buffer, p, asio::redirect_error(asio::use_awaitable, rec));
            conn->touch();
            if (rec == http::error::need_buffer)
                rec = {};
            if (rec == http::error::body_limit)
                co_return fail("the request body is larger than the route's limit");
            if (rec)
                co_return fail(rec.message());
            if (auto n = piece.size() - p.get().body().size; n > 0)
                co_return std::string(piece.data(), n);
        }
        co_return std::string();
    };
}

// The rest of a streamed body the handler did not read, read and dropped
// (up to a bound).
asio::awaitable<void> drain_unread(const http::request_parser<http::buffer_body>& p, Request& req)
{
    std::uint64_t drained = 0;
    while (!p.is_done() && drained <= kDrainLimit) {
        auto piece = co_await req.read_body();
        if (!piece || piece->empty())
            break;
        drained += piece->size();
    }
}

// The head of a streamed answer, its body sent in chunks.
std::string chunked_head(const Response& res)
{
    std::string head_text = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason_text(res.status));
    for (const auto& f : res.headers.fields())
        head_text += f.name + ": " + f.value + "\r\n";
    head_text += "transfer-encoding: chunked\r\n\r\n";
    return head_text;
}

// A connection taken while the role's state was still being built moves on
// to the finished service with its first request that needs it. The
// stand-in answers what it can without waiting: that request stays with
// it, the next one moves on.
asio::awaitable<std::optional<Response>> pass_on(std::shared_ptr<const ApiService>& service, const Request& req)
{
    if (!service->passes_on(req))
        co_return std::nullopt;
    auto early = service->answer_early(req);
    if (!early) {
        auto next = co_await service->successor();
        if (next)
            service = std::move(next);
    }
    co_return early;
}

// The request's body as its route takes it: refused past the route's limit
// (read and dropped, up to a bound, for a client that sends it anyway),
// read whole into `req.body`, or left in `streamed` for a reader the
// handler calls as it arrives. False when the connection broke.
asio::awaitable<bool> read_request_body(const std::shared_ptr<Connection>& conn, beast::flat_buffer& buffer,
                                        http::request_parser<http::string_body>& head,
                                        std::optional<http::request_parser<http::buffer_body>>& streamed,
                                        bool stream_body, Request& req, bool& keep_alive)
{
    boost::system::error_code ec;
    auto& stream = conn->socket;
    auto declared = head.content_length();
    if (declared && *declared > req.body_limit) {
        req.body_too_large = true;
        keep_alive = false;
        // A client that did not ask to wait before sending gets its body
        // read and dropped (up to a bound), so that it sees the answer
        // rather than a broken connection.
        auto expect = req.headers.find("expect");
        if (!(expect && iequals(*expect, "100-continue")) && *declared <= kDrainLimit)
            co_await drop_body(*conn, buffer, *declared, ec);
        co_return true;
    }
    if (auto expect = req.headers.find("expect"); expect && iequals(*expect, "100-continue")) {
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(cont), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return false;
    }
    if (stream_body && !head.is_done()) {
        streamed.emplace(std::move(head));
        streamed->body_limit(req.body_limit);
        req.read_body = body_reader(conn, buffer, *streamed);
    } else if (!head.is_done()) {
        head.body_limit(req.body_limit);
        co_await http::async_read(stream, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
        conn->touch();
    }
    if (ec == http::error::body_limit) {
        req.body_too_large = true;
        keep_alive = false;
    } else if (ec) {
        co_return false;
    } else if (!streamed) {
        req.body = std::move(head.get().body());
    }
    co_return true;
}

// The handler's answer (or the stand-in's early one), the connection's
// idle limit widened to the route's while it runs and what it handles
// named for the watchdog.
asio::awaitable<Response> answer_request(Connection& conn, const ApiService& service, const Router::Match& match,
                                         Request& req, const std::optional<Diversion>& diverted,
                                         std::optional<Response>& early)
{
    Response res;
    if (auto limit = diverted ? diverted->handler_limit : Router::handler_limit(match))
        conn.idle_limit = std::max<std::chrono::steady_clock::duration>(conn.limits.idle, *limit);
    const Diversion* taken = diverted ? &*diverted : nullptr;
    conn.handling.assign(req.method_text).append(" ").append(req.path);
    if (auto origin = req.headers.find("origin"); origin && origin->size() <= 1024 && is_visible_header_value(*origin))
        conn.origin = *origin;
    else
        conn.origin.clear();
    try {
        if (early)
            res = std::move(*early);
        else if (auto now = service.handle_now(match, req, taken))
            res = std::move(*now);
        else
            res = co_await service.handle(match, req, taken);
    } catch (const std::exception& e) {
        log::linef("api", "{} {} failed: {}", req.method_text, req.path, e.what());
        res = error_response(500, "internal error");
    }
    conn.handling.clear();
    conn.idle_limit = conn.limits.idle;
    co_return res;
}

// The answer sent: an event stream, parts as they come, or one message.
// True when the connection serves the next request.
asio::awaitable<bool> send_answer(Connection& conn, Response& res, const Request& req, unsigned version,
                                  bool keep_alive)
{
    boost::system::error_code ec;
    auto& stream = conn.socket;
    if (res.stream) {
        auto run = std::make_shared<SseRun>(conn, res.stream);
        co_await run->run(chunked_head(res));
        co_return false;
    }
    if (res.body_parts) {
        // A long answer goes out as its parts come; a client that needs
        // the length first gets it whole.
        if (req.method != Method::Head && version >= 11) {
            auto write = [&](std::span<const std::string_view> texts) -> Awaitable<bool> {
                std::vector<asio::const_buffer> buffers;
                buffers.reserve(texts.size());
                for (auto text : texts)
                    if (!text.empty())
                        buffers.emplace_back(text.data(), text.size());
                co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, ec));
                conn.touch();
                co_return !ec;
            };
            co_return co_await write_in_parts(res, keep_alive, write);
        }
        if (!co_await gather_parts(res)) {
            res = error_response(500, "the answer broke off while it was read");
            keep_alive = false;
        }
    }
    auto out = beast_answer(res, version, keep_alive, req.method == Method::Head);
    if (!out) {
        log::linef("api", "{} {}: the answer could not be built: {}", req.method_text, req.path, out.error().message());
        Response failed = error_response(500, "the answer could not be built");
        out = beast_answer(failed, version, false, req.method == Method::Head);
        keep_alive = false;
        if (!out)
            co_return false;
    }
    co_await http::async_write(stream, *out, asio::redirect_error(asio::use_awaitable, ec));
    conn.touch();
    co_return !ec && keep_alive;
}

asio::awaitable<void> serve_requests(std::shared_ptr<Connection> conn, std::shared_ptr<const ApiService> service)
{
    boost::system::error_code ec;
    auto& stream = conn->socket;
    beast::flat_buffer buffer;
    while (!conn->timed_out) {
        http::request_parser<http::string_body> head;
        head.header_limit(64 * 1024);
        head.body_limit(boost::none);
        co_await http::async_read_header(stream, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
        conn->touch();
        if (ec) {
            if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
                ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
                // A malformed request: answer and close.
                static const std::string bad =
                    "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
                co_await asio::async_write(stream, asio::buffer(bad), asio::redirect_error(asio::use_awaitable, ec));
            }
            break;
        }

        auto& h = head.get();
        // The body parser of a route that reads its body as it arrives.
        std::optional<http::request_parser<http::buffer_body>> streamed;
        Request req = request_of(h, *conn);
        bool keep_alive = h.keep_alive();
        unsigned version = h.version();

        std::optional<Response> early = co_await pass_on(service, req);
        auto match = service->route(req.method, req.path);
        auto diverted = service->divert(req);
        req.body_limit = diverted ? diverted->body_limit : Router::body_limit(match);
        if (!co_await read_request_body(conn, buffer, head, streamed, Router::stream_body(match), req, keep_alive))
            break;

        Response res = co_await answer_request(*conn, *service, match, req, diverted, early);
        if (conn->timed_out)
            break;  // answered by the watchdog, and closed
        conn->touch();
        if (auto refused = unsendable_head(res)) {
            log::linef("api", "{} {}: {}", req.method_text, req.path, refused->body);
            res = std::move(*refused);
            keep_alive = false;
        }
        // The rest of a streamed body the handler did not read is read and
        // dropped (up to a bound), so that the client sees the answer rather
        // than a reset connection; the connection is not used again.
        if (streamed && !streamed->is_done()) {
            keep_alive = false;
            co_await drain_unread(*streamed, req);
        }
        if (!co_await send_answer(*conn, res, req, version, keep_alive))
            break;
    }
}

}  // namespace

Result<tcp::acceptor> bind_listener(asio::any_io_executor ex, const std::string& host, std::uint16_t port)
{
    boost::system::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    // Host forms like "[::1]" name an address in brackets.
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    auto addr = asio::ip::make_address(name, ec);
    if (!ec) {
        endpoints.emplace_back(addr, port);
    } else {
        tcp::resolver resolver(ex);
        auto results = resolver.resolve(name, std::to_string(port), ec);
        if (ec)
            return fail(ec.message());
        for (const auto& r : results)
            endpoints.push_back(r.endpoint());
    }
    if (endpoints.empty())
        return fail("could not resolve to any address");
    std::string last_error;
    for (const auto& ep : endpoints) {
        tcp::acceptor acc(ex);
        acc.open(ep.protocol(), ec);
        if (!ec)
            acc.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec && ep.protocol() == tcp::v6())
            acc.set_option(asio::ip::v6_only(false), ec);
        if (!ec)
            acc.bind(ep, ec);
        if (!ec)
            acc.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            return acc;
        last_error = ec.message();
    }
    return fail(last_error);
}

namespace {

// Where a connection's strand goes: over the context's own executor when
// the listener runs on an io_context. A strand over the type-erased
// executor is larger than the erased executor's inline room, so every copy
// of a connection's executor (each read, write and timer takes some) went
// to the heap: about a third of a health answer's allocations.
asio::any_io_executor connection_strand(const asio::any_io_executor& ex)
{
    using Plain = asio::io_context::executor_type;
    using Tracked = asio::io_context::basic_executor_type<std::allocator<void>, 4>;  // holding work
    if (const auto* io = ex.target<Plain>())
        return asio::make_strand(*io);
    if (const auto* io = ex.target<Tracked>())
        return asio::make_strand(io->context().get_executor());
    return asio::make_strand(ex);
}

}  // namespace

asio::awaitable<Result<void>> serve_connections(tcp::acceptor& acceptor, std::shared_ptr<const ApiService> service,
                                                ConnectionLimits limits)
{
    auto ex = co_await asio::this_coro::executor;
    // While it serves, its port is this process's own API, which the
    // model's tools never reach (http::OwnPort).
    boost::system::error_code bound;
    auto local = acceptor.local_endpoint(bound);
    std::optional<pelunox::http::OwnPort> own;
    if (!bound)
        own.emplace(local.port());
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(connection_strand(ex), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return ok();
        if (ec) {
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
                asio::steady_timer pause(ex, 50ms);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            co_return fail(ec.message());
        }
        auto conn_ex = socket.get_executor();
        asio::co_spawn(conn_ex, run_connection(std::move(socket), service, limits), asio::detached);
    }
}

}  // namespace pelunox::api
