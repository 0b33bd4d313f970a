#include "http/kept_connection.hpp"

#include <algorithm>

#include "core/text/ascii.hpp"
#include "http/curl_api.hpp"
#include "http/engine.hpp"

namespace pelunox::http {

using detail::curl;
using Steady = std::chrono::steady_clock;

namespace {

TransportError stopped_error() { return TransportError{TransportKind::Cancelled, 0, "request cancelled"}; }

}  // namespace

// Everything here is touched by the thread that drives the exchange holding
// the connection, and by no other.
struct KeptConnection::State {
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
    std::string body;  // what has come and was not handed over yet

    ~State()
    {
        if (added)
            curl().multi_remove_handle(multi, easy);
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
            curl().multi_remove_handle(multi, easy);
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
    if (!detail::load_curl())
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
        curl().multi_remove_handle(s.multi, s.easy);
        s.added = false;
    }
    owner_->held_.store(false, std::memory_order_release);
}

int KeptConnection::Exchange::status() const { return owner_->s_->status; }

const Headers& KeptConnection::Exchange::headers() const { return owner_->s_->headers; }

HttpResult<void> KeptConnection::Exchange::send(Request request, CancelToken interrupt)
{
    if (const auto& loaded = detail::load_curl(); !loaded)
        return tl::unexpected(TransportError{TransportKind::Other, 0, loaded.error().message()});
    State& s = *owner_->s_;
    if (s.options.model_reach)
        return tl::unexpected(TransportError{TransportKind::Other, 0, "a kept connection does not act for the model"});
    if (!request.form.empty())
        return tl::unexpected(TransportError{TransportKind::Other, 0, "a kept connection sends no form parts"});
    if (!s.multi || !s.easy)
        return tl::unexpected(TransportError{TransportKind::Other, 0, "could not set up the request"});
    if (interrupt.cancelled() || (request.cancel && request.cancel->cancelled()))
        return tl::unexpected(stopped_error());
    if (s.added) {
        curl().multi_remove_handle(s.multi, s.easy);
        s.added = false;
    }
    curl().easy_reset(s.easy);
    if (s.header_list) {
        curl().slist_free_all(s.header_list);
        s.header_list = nullptr;
    }
    s.errbuf[0] = 0;
    s.done = false;
    s.error.reset();
    s.head_done = false;
    s.status = 0;
    s.headers = Headers();
    s.body.clear();
    s.request = std::move(request);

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
