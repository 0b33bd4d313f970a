#include "http/kept_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "http/curl_api.hpp"
#include "http/engine.hpp"
#include "http/response_reader.hpp"
#include "url/url.hpp"

namespace pelunox::http {

using detail::curl;
using Steady = std::chrono::steady_clock;

namespace {

TransportError stopped_error() { return TransportError{TransportKind::Cancelled, 0, "request cancelled"}; }

// A server on this machine over plain HTTP is spoken to directly: the
// request goes out in one write and the thread sleeps in the read of the
// answer, which the server's write wakes; no proxy stands between a program
// and its own machine. A token that fires shuts the socket down, which ends
// the read at once.
struct DirectLink {
    int fd = -1;
    std::string peer;     // the origin it is connected to
    bool keep = false;    // it may carry the next request
    std::string in;       // read and not taken yet
    std::string pending;  // of the body, taken and not handed over yet
    bool body_done = true;
    ResponseReader reader;

    ~DirectLink() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        keep = false;
        in.clear();
        pending.clear();
        body_done = true;
    }
};

// Whether the URL names this machine by its address: 127.0.0.0/8 or ::1.
bool on_loopback_address(const url::Url& u)
{
    return (u.host_kind == url::HostKind::ipv4 && u.host.starts_with("127.")) ||
           (u.host_kind == url::HostKind::ipv6 && u.host == "[::1]");
}

// Shuts the socket down when either token fires, for as long as it lives;
// the socket is closed only after it has gone.
struct ShutOnCancel {
    ShutOnCancel(int fd, const CancelToken& interrupt, const std::optional<CancelToken>& cancel)
        : by_interrupt(interrupt, [fd] { ::shutdown(fd, SHUT_RDWR); })
    {
        if (cancel)
            by_cancel.emplace(*cancel, [fd] { ::shutdown(fd, SHUT_RDWR); });
    }
    CancelScope by_interrupt;
    std::optional<CancelScope> by_cancel;
};

std::string& append_number(std::string& text, uint64_t n)
{
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return text.append(digits, end);
}

bool header_safe(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Everything here is touched by the thread that drives the exchange holding
// the connection, and by no other.
struct KeptConnection::State {
    // First, so that it goes last: libcurl stays open while the handles live.
    Result<detail::CurlHold> held = detail::hold_curl();
    ClientOptions options;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    Request request;     // its body and headers are read by libcurl while it runs
    bool added = false;  // the transfer is in the multi handle
    bool done = false;   // nothing more comes
    std::optional<TransportError> error;
    bool head_done = false;  // the final head has come
    int status = 0;
    Headers headers;
    bool headers_unread = false;  // the direct way's head is still in the reader only
    std::string body;     // what has come and was not handed over yet
    bool direct = false;  // this exchange goes the direct way
    DirectLink link;
    std::string url_text;         // the last request's URL
    std::optional<url::Url> url;  // and how it reads
    std::string origin;           // its origin
    bool easy_used = false;       // the easy handle has options of a request set

    ~State()
    {
        if (added)
            detail::remove_transfer(multi, easy);
        if (easy)
            curl().easy_cleanup(easy);
        if (header_list)
            curl().slist_free_all(header_list);
        if (multi)
            curl().multi_cleanup(multi);
    }

    void head_complete()
    {
        if (head_done)
            return;
        head_done = true;
        if (status == 0) {
            long code = 0;
            curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            status = static_cast<int>(code);
        }
    }

    void end(std::optional<TransportError> failure)
    {
        if (added) {
            detail::remove_transfer(multi, easy);
            added = false;
        }
        if (done)
            return;
        done = true;
        error = std::move(failure);
        if (error && error->cancelled())
            body.clear();
    }

    static size_t on_body(char* data, size_t size, size_t count, void* userp)
    {
        auto& s = *static_cast<State*>(userp);
        size_t n = size * count;
        s.head_complete();
        s.body.append(data, n);
        return n;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* userp)
    {
        auto& s = *static_cast<State*>(userp);
        size_t n = size * count;
        std::string_view line(data, n);
        if (s.head_done)
            return n;  // trailers
        if (line.starts_with("HTTP/")) {
            s.headers = Headers();
            return n;
        }
        std::string_view content = trim_blanks_and_newlines(line);
        if (!content.empty()) {
            auto colon = content.find(':');
            if (colon != std::string_view::npos)
                s.headers.add(std::string(trim_blanks_and_newlines(content.substr(0, colon))),
                              std::string(trim_blanks_and_newlines(content.substr(colon + 1))));
            return n;
        }
        long code = 0;
        curl().easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200)
            return n;  // an interim answer; the real one follows
        s.status = static_cast<int>(code);
        s.head_complete();
        return n;
    }

    bool stopped(const CancelToken& interrupt) const
    {
        return interrupt.cancelled() || (request.cancel && request.cancel->cancelled());
    }

    // --- the direct way (DirectLink)

    // The link failed or was stopped: the exchange ends so, and the link is
    // closed by the caller once no token can shut it down any more.
    TransportError lose_link(TransportError failure)
    {
        done = true;
        error = failure;
        link.keep = false;
        return failure;
    }

    HttpResult<void> connect_link(const url::Url& u)
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        const std::string host = u.host_name();
        if (u.host_kind == url::HostKind::ipv4) {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_port = htons(u.effective_port());
            ::inet_pton(AF_INET, host.c_str(), &in.sin_addr);
            length = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(u.effective_port());
            ::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr);
            length = sizeof in6;
        }
        int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return tl::unexpected(TransportError{TransportKind::Other, 0, std::strerror(errno)});
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int rc;
        do
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int e = errno;
            ::close(fd);
            TransportKind kind = e == ECONNREFUSED                       ? TransportKind::Refused
                                 : e == ENETUNREACH || e == EHOSTUNREACH ? TransportKind::Unreachable
                                 : e == ETIMEDOUT                        ? TransportKind::Timeout
                                                                         : TransportKind::Other;
            return tl::unexpected(TransportError{
                kind, 0,
                fmt::format("Failed to connect to {} port {}: {}", host, u.effective_port(), std::strerror(e))});
        }
        link.fd = fd;
        link.peer = origin;
        link.keep = true;
        return {};
    }

    // Reads what the socket has into the link's buffer, waiting for it
    // asleep: the count read (0 at the end of the stream), or the errno. The
    // thread is not kept awake looking for the rest of a partial answer: on
    // a busy machine a thread that yields its processor between looks waits
    // behind the others for a turn of theirs, where one asleep on the socket
    // is woken as the bytes come.
    ssize_t read_link(int& failure)
    {
        char chunk[16 * 1024];
        for (;;) {
            ssize_t n = ::recv(link.fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failure = errno;
            else
                link.in.append(chunk, size_t(n));
            return n;
        }
    }

    // Why a read or write of the link failed.
    static TransportError link_error(int failure, std::string_view when)
    {
        TransportKind kind = failure == ECONNRESET ? TransportKind::Reset : TransportKind::Closed;
        return TransportError{kind, 0,
                              failure ? fmt::format("{}: {}", when, std::strerror(failure)) : std::string(when)};
    }

    // Reads the final head of the answer into status and headers, with the
    // reader made ready for it; the body follows as the reader frames it.
    // nullopt when the connection ended before any byte of an answer came (a
    // kept one the server had closed meanwhile).
    std::optional<HttpResult<void>> read_head(const CancelToken& interrupt)
    {
        std::string body;
        for (;;) {
            if (auto refused = link.reader.take(link.in, body))
                return tl::unexpected(lose_link({TransportKind::Other, 0, std::move(*refused)}));
            if (link.reader.head_done())
                break;
            int failure = 0;
            ssize_t n = read_link(failure);
            if (stopped(interrupt))
                return tl::unexpected(lose_link(stopped_error()));
            if (n <= 0) {
                if (link.reader.nothing_came() && link.in.empty() && (n == 0 || failure == ECONNRESET))
                    return std::nullopt;
                return tl::unexpected(lose_link(link_error(failure, "the connection ended before the answer's head")));
            }
        }
        status = link.reader.status();
        headers_unread = true;  // taken from the reader when asked for
        head_done = true;
        link.keep = link.reader.keep_alive();
        link.body_done = link.reader.done();
        link.pending = std::move(body);  // the first of the body, taken with the head
        return HttpResult<void>();
    }

    HttpResult<void> send_direct(const url::Url& u, const CancelToken& interrupt)
    {
        std::string target = u.path.empty() ? "/" : u.path;
        if (u.query)
            target += "?" + *u.query;
        std::string text;
        text.reserve(256 + request.body.size());
        text += request.method;
        text += ' ';
        text += target;
        text += " HTTP/1.1\r\nHost: ";
        text += u.host;
        if (u.port)
            append_number(text.append(1, ':'), *u.port);
        text += "\r\n";
        for (const auto& h : request.headers) {
            if (!header_safe(h.name) || !header_safe(h.value))
                return tl::unexpected(TransportError{TransportKind::Other, 0, "a header holds a line break"});
            if (iequals(h.name, "host") || iequals(h.name, "content-length") || iequals(h.name, "expect"))
                continue;
            text += h.name;
            text += ": ";
            text += h.value;
            text += "\r\n";
        }
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
            append_number(text.append("Content-Length: "), request.body.size()).append("\r\n");
        text += "\r\n";
        text += request.body;

        if (link.fd >= 0 && (!link.keep || !link.body_done || !link.in.empty() || link.peer != origin))
            link.close();
        for (int attempt = 0;; ++attempt) {
            const bool fresh = link.fd < 0;
            if (fresh)
                if (auto connected = connect_link(u); !connected)
                    return tl::unexpected(lose_link(connected.error()));
            std::optional<HttpResult<void>> head;
            {
                ShutOnCancel stop(link.fd, interrupt, request.cancel);
                // Ready before the request goes, so that nothing stands
                // between the write and the sleep in the read of the answer
                // (a server woken on this processor waits for that sleep).
                link.reader.reset(request.method == "HEAD");
                int failure = 0;
                for (size_t sent = 0; sent < text.size() && !failure;) {
                    ssize_t n = ::send(link.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
                    if (n < 0 && errno != EINTR)
                        failure = errno;
                    else if (n > 0)
                        sent += size_t(n);
                }
                if (stopped(interrupt)) {
                    // The socket goes once the tokens' callbacks are gone.
                } else if (!failure) {
                    head = read_head(interrupt);
                } else if (fresh || attempt > 0) {
                    head = HttpResult<void>(tl::unexpected(link_error(failure, "sending the request failed")));
                }
            }
            if (stopped(interrupt)) {
                link.close();
                return tl::unexpected(lose_link(stopped_error()));
            }
            if (head && *head)
                return {};
            if (head) {  // a failed write on a fresh connection, or a broken answer
                link.close();
                return tl::unexpected(lose_link(head->error()));
            }
            link.close();
            if (fresh || attempt > 0)
                return tl::unexpected(lose_link(link_error(0, "the server closed the connection without an answer")));
            // A kept connection the server had closed: once more on a fresh one.
        }
    }

    HttpResult<KeptConnection::Exchange::Step> next_direct(std::string& piece, std::chrono::milliseconds wait,
                                                           const CancelToken& interrupt)
    {
        using Step = KeptConnection::Exchange::Step;
        if (done && error)
            return tl::unexpected(*error);
        piece.clear();
        const auto deadline = wait >= std::chrono::hours(24) ? Steady::time_point::max() : Steady::now() + wait;
        std::optional<ShutOnCancel> stop;
        auto lost = [&](TransportError failure) -> HttpResult<Step> {
            stop.reset();
            link.close();
            return tl::unexpected(lose_link(std::move(failure)));
        };
        piece = std::move(link.pending);
        link.pending.clear();
        for (;;) {
            if (auto refused = link.reader.take(link.in, piece))
                return lost({TransportKind::Other, 0, std::move(*refused)});
            link.body_done = link.reader.done();
            if (!piece.empty())
                return Step::Piece;
            if (link.body_done) {
                done = true;
                stop.reset();
                if (!link.keep || !link.in.empty())
                    link.close();
                return Step::End;
            }
            if (stopped(interrupt))
                return lost(stopped_error());
            if (!stop)
                stop.emplace(link.fd, interrupt, request.cancel);
            if (deadline != Steady::time_point::max()) {
                const auto now = Steady::now();
                if (now >= deadline)
                    return Step::Later;
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
                pollfd p{.fd = link.fd, .events = POLLIN, .revents = 0};
                if (::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 60'000))) <= 0)
                    continue;
            }
            int failure = 0;
            ssize_t n = read_link(failure);
            if (stopped(interrupt))
                return lost(stopped_error());
            if (n == 0 && !link.reader.end_of_stream()) {
                link.body_done = true;
                link.keep = false;
            } else if (n <= 0) {
                return lost(link_error(failure, "the connection ended before the end of the answer"));
            }
        }
    }

    // Runs the transfer on this thread until `ready()` holds, it ends, a
    // token stops it or `deadline` passes (then false). The thread sleeps on
    // the transfer's socket in between, and a token that fires wakes it.
    template <typename Ready>
    bool drive(Ready ready, Steady::time_point deadline, const CancelToken& interrupt)
    {
        auto wake = [m = multi] { curl().multi_wakeup(m); };
        CancelScope on_interrupt(interrupt, wake);
        CancelScope on_cancel(request.cancel.value_or(CancelToken()), wake);
        for (;;) {
            if (stopped(interrupt)) {
                end(stopped_error());
                return true;
            }
            int running = 0;
            CURLMcode rc = curl().multi_perform(multi, &running);
            if (rc != CURLM_OK) {
                end(TransportError{TransportKind::Other, 0, curl().multi_strerror(rc)});
                return true;
            }
            int left = 0;
            while (CURLMsg* msg = curl().multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    CURLcode result = msg->data.result;
                    if (result == CURLE_OK) {
                        head_complete();
                        end(std::nullopt);
                    } else {
                        end(detail::classify(result, easy, errbuf));
                    }
                }
            if (done || ready())
                return true;
            const auto now = Steady::now();
            if (now >= deadline)
                return false;
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            curl().multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(ms, 60'000)), nullptr);
        }
    }
};

std::shared_ptr<KeptConnection> KeptConnection::create(ClientOptions options)
{
    return std::shared_ptr<KeptConnection>(new KeptConnection(std::move(options)));
}

KeptConnection::KeptConnection(ClientOptions options) : s_(std::make_unique<State>())
{
    s_->options = std::move(options);
    if (!s_->held)
        return;  // every exchange is refused with the load error
    s_->multi = curl().multi_init();
    s_->easy = curl().easy_init();
}

KeptConnection::~KeptConnection() = default;

std::optional<KeptConnection::Exchange> KeptConnection::claim()
{
    if (held_.exchange(true, std::memory_order_acquire))
        return std::nullopt;
    return Exchange(shared_from_this());
}

KeptConnection::Exchange::Exchange(std::shared_ptr<KeptConnection> owner) : owner_(std::move(owner)) {}

KeptConnection::Exchange::Exchange(Exchange&& other) noexcept : owner_(std::move(other.owner_)) {}

KeptConnection::Exchange::~Exchange()
{
    if (!owner_)
        return;
    State& s = *owner_->s_;
    if (s.added) {
        // Ended half-way, the connection is closed rather than kept.
        detail::remove_transfer(s.multi, s.easy);
        s.added = false;
    }
    if (s.direct && !s.link.body_done)
        s.link.close();
    owner_->held_.store(false, std::memory_order_release);
}

int KeptConnection::Exchange::status() const { return owner_->s_->status; }

const Headers& KeptConnection::Exchange::headers() const
{
    State& s = *owner_->s_;
    if (s.headers_unread) {
        s.headers = s.link.reader.headers();
        s.headers_unread = false;
    }
    return s.headers;
}

std::optional<std::string_view> KeptConnection::Exchange::header(std::string_view name) const
{
    const State& s = *owner_->s_;
    if (s.headers_unread)
        return s.link.reader.header(name);
    return s.headers.get(name);
}

HttpResult<void> KeptConnection::Exchange::send(Request request, CancelToken interrupt)
{
    State& s = *owner_->s_;
    if (!s.held)
        return tl::unexpected(TransportError{TransportKind::Other, 0, s.held.error().message()});
    if (s.options.model_reach)
        return tl::unexpected(TransportError{TransportKind::Other, 0, "a kept connection does not act for the model"});
    if (!request.form.empty())
        return tl::unexpected(TransportError{TransportKind::Other, 0, "a kept connection sends no form parts"});
    if (!s.multi || !s.easy)
        return tl::unexpected(TransportError{TransportKind::Other, 0, "could not set up the request"});
    if (interrupt.cancelled() || (request.cancel && request.cancel->cancelled()))
        return tl::unexpected(stopped_error());
    if (s.added) {
        detail::remove_transfer(s.multi, s.easy);
        s.added = false;
    }
    s.errbuf[0] = 0;
    s.done = false;
    s.error.reset();
    s.head_done = false;
    s.status = 0;
    s.headers = Headers();
    s.headers_unread = false;
    s.body.clear();
    s.request = std::move(request);

    // A server on this machine over plain HTTP, without time limits to keep:
    // the direct way.
    if (s.request.url != s.url_text) {  // the same URL, request after request: read once
        s.url_text = s.request.url;
        auto read = url::parse(s.url_text);
        s.url = read ? std::optional<url::Url>(std::move(*read)) : std::nullopt;
        s.origin = s.url ? s.url->origin() : std::string();
    }
    s.direct = s.url && s.url->scheme == "http" && on_loopback_address(*s.url) && s.options.timeout.count() == 0 &&
               s.options.idle_timeout.count() == 0 && s.request.timeout.count() == 0 &&
               s.request.idle_timeout.count() == 0;
    if (s.direct)
        return s.send_direct(*s.url, interrupt);
    if (s.link.fd >= 0)
        s.link.close();

    // The handle is reset only when it is used: the direct way leaves it
    // alone.
    if (s.easy_used)
        curl().easy_reset(s.easy);
    if (s.header_list) {
        curl().slist_free_all(s.header_list);
        s.header_list = nullptr;
    }
    s.easy_used = true;
    ClientOptions options = s.options;
    if (s.request.timeout.count() > 0)
        options.timeout = s.request.timeout;
    detail::set_request_options(s.easy, s.request, s.request.url, options, s.errbuf, s.header_list);
    curl().easy_setopt(s.easy, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl().easy_setopt(s.easy, CURLOPT_WRITEDATA, &s);
    curl().easy_setopt(s.easy, CURLOPT_HEADERFUNCTION, &State::on_header);
    curl().easy_setopt(s.easy, CURLOPT_HEADERDATA, &s);
    if (CURLMcode rc = curl().multi_add_handle(s.multi, s.easy); rc != CURLM_OK)
        return tl::unexpected(TransportError{TransportKind::Other, 0, curl().multi_strerror(rc)});
    s.added = true;

    s.drive([&s] { return s.head_done; }, Steady::time_point::max(), interrupt);
    if (!s.head_done || (s.error && s.error->cancelled()))
        return tl::unexpected(s.error.value_or(stopped_error()));
    return {};
}

HttpResult<KeptConnection::Exchange::Step>
KeptConnection::Exchange::next(std::string& piece, std::chrono::milliseconds wait, CancelToken interrupt)
{
    State& s = *owner_->s_;
    if (s.direct)
        return s.next_direct(piece, wait, interrupt);
    auto take = [&]() -> std::optional<HttpResult<Step>> {
        if (!s.body.empty()) {
            piece = std::move(s.body);
            s.body.clear();
            return Step::Piece;
        }
        if (!s.done)
            return std::nullopt;
        if (s.error)
            return tl::unexpected(*s.error);
        return Step::End;
    };
    if (auto now = take())
        return std::move(*now);
    const auto now = Steady::now();
    const auto deadline = wait >= std::chrono::hours(24) ? Steady::time_point::max() : now + wait;
    s.drive([&s] { return !s.body.empty(); }, deadline, interrupt);
    if (auto got = take())
        return std::move(*got);
    return Step::Later;
}

}  // namespace pelunox::http
