/*
 * Sends HTTP requests through a shared engine and hands the answers to coroutines. A request is
 * checked first, then becomes a Transfer that the engine begins; send() returns once that start
 * reports success or an error, and the body is then pulled chunk by chunk through the Response.
 * Work on a running transfer is posted to the engine's strand, whether it comes from a reader, a
 * destructor or a cancellation. Dropping a Response therefore also stops a transfer that is still
 * going.
 */
#include "http/client.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/engine.hpp"

namespace pelunox::http {

namespace {

TransportError cancelled_error()
{
    return TransportError{TransportKind::Cancelled, 0, "request cancelled"};
}

// Refuses URLs that are malformed or not http/https before any I/O.
std::optional<TransportError> check_url(const std::string& url)
{
    const auto held = detail::hold_curl();
    if (!held)
        return TransportError{TransportKind::Other, 0, held.error().message()};
    CURLU* u = detail::curl().url();
    std::optional<TransportError> error;
    // With no flags set, libcurl does not guess a scheme, so "example.com/a" fails here as
    // malformed.
    if (detail::curl().url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        error = TransportError{TransportKind::InvalidUrl, CURLE_URL_MALFORMAT, "malformed URL"};
    } else {
        char* scheme = nullptr;
        detail::curl().url_get(u, CURLUPART_SCHEME, &scheme, 0);
        // Copied before the free below, as libcurl allocated the string. A failed lookup leaves
        // the pointer null, giving an empty scheme that is then refused.
        std::string s = scheme ? scheme : "";
        detail::curl().free(scheme);
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s != "http" && s != "https")
            error = TransportError{TransportKind::InvalidUrl, CURLE_UNSUPPORTED_PROTOCOL,
                                   fmt::format("unsupported URL scheme \"{}\": only http and https are allowed", s)};
    }
    // Both outcomes meet here so that the URL handle is released on success and on error alike.
    detail::curl().url_cleanup(u);
    return error;
}

// Lets an Asio cancellation of the awaiting operation stop the transfer.
template <typename Handler>
void hook_cancellation(Handler& handler, const std::shared_ptr<detail::Transfer>& t)
{
    // Must run before the handler is moved into its wrapper, because the slot is read from the
    // handler itself.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected())
        return;
    // A weak pointer keeps the slot from prolonging the transfer's life; a cancellation that comes
    // after the transfer is gone does nothing.
    std::weak_ptr<detail::Transfer> weak = t;
    slot.assign([weak](asio::cancellation_type) {
        if (auto t = weak.lock())
            asio::post(t->engine->strand(), [t] { t->engine->abort(t, cancelled_error()); });
    });
}

void abort_later(const std::shared_ptr<detail::Transfer>& t)
{
    // The closure owns a reference, so the transfer outlives the Response that let go of it. The
    // flags are read on the strand, and a transfer that is finished and no longer active is left
    // alone.
    asio::post(t->engine->strand(), [t] {
        if (t->active || !t->finished)
            t->engine->abort(t, cancelled_error());
    });
}

}  // namespace

// ---------------------------------------------------------------------------

Response::Response(std::shared_ptr<detail::Transfer> t) : t_(std::move(t)) {}

Response& Response::operator=(Response&& o) noexcept
{
    if (this != &o) {
        // The old transfer is stopped before its pointer is overwritten, since nobody could read
        // or cancel it through this object afterwards.
        if (t_)
            abort_later(t_);
        t_ = std::move(o.t_);
    }
    return *this;
}

Response::~Response()
{
    if (t_)
        abort_later(t_);
}

int Response::status() const { return t_ ? t_->status : 0; }

const Headers& Response::headers() const
{
    // A static object, because the function returns a reference that must stay valid when there is
    // no transfer.
    static const Headers none;
    return t_ ? t_->headers : none;
}

const std::string& Response::url() const
{
    static const std::string none;
    return t_ ? t_->effective_url : none;
}

asio::awaitable<HttpResult<std::optional<std::string>>> Response::next_chunk()
{
    if (!t_)
        co_return tl::unexpected(TransportError{TransportKind::Other, 0, "no response"});
    // The lambda captures its own pointer to the transfer, so the wait does not depend on this
    // Response staying alive.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, detail::ChunkSignature>(
        [t = t_](auto handler) {
            hook_cancellation(handler, t);
            auto waiter = detail::wrap_handler<HttpResult<std::optional<std::string>>>(std::move(handler));
            asio::post(t->engine->strand(), [t, h = std::move(waiter)]() mutable {
                // There is room for one waiter, so a second next_chunk() must not start before the
                // first has completed. The waiter is stored before deliver() runs, which lets that
                // call find it.
                t->chunk_waiter = std::move(h);
                t->engine->deliver(*t);
            });
        },
        asio::use_awaitable);
}

asio::awaitable<HttpResult<std::string>> Response::read_all(size_t limit)
{
    std::string body;
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk)
            co_return tl::unexpected(std::move(chunk.error()));
        // An empty optional marks the end of the body, as opposed to an error.
        if (!*chunk)
            break;
        // Checked before appending, so body never exceeds the limit. With a limit of 10 and 6
        // bytes held, a chunk of 4 is accepted and one of 5 is refused.
        if (body.size() + (*chunk)->size() > limit) {
            cancel();
            co_return tl::unexpected(
                TransportError{TransportKind::Other, 0, fmt::format("response body larger than {} bytes", limit)});
        }
        body += **chunk;
    }
    co_return body;
}

void Response::cancel()
{
    // Returns before the abort has run. t_ is kept, so status and headers can still be asked for.
    if (t_)
        asio::post(t_->engine->strand(), [t = t_] { t->engine->abort(t, cancelled_error()); });
}

// ---------------------------------------------------------------------------

Client::Client(asio::any_io_executor executor, ClientOptions options)
    : options_(std::move(options)), engine_(std::make_shared<detail::Engine>(std::move(executor)))
{
}

Client::~Client() = default;

asio::awaitable<HttpResult<Response>> Client::send(Request request)
{
    // This check and the two after it come before the Transfer is made, so a refused request never
    // reaches the engine.
    if (auto error = check_url(request.url))
        co_return tl::unexpected(std::move(*error));
    if (!request.body.empty() && !request.form.empty())
        co_return tl::unexpected(
            TransportError{TransportKind::Other, 0, "a request carries either a body or form parts, not both"});
    if (request.cancel && request.cancel->cancelled())
        co_return tl::unexpected(cancelled_error());

    auto t = std::make_shared<detail::Transfer>(engine_, std::move(request), options_);
    // The request has been moved into the transfer, so the token is read from there and no longer
    // from the parameter.
    if (t->request.cancel) {
        // The token may fire on any thread: only the weak handle goes there,
        // and the transfer is looked up on its own strand. Were it held on the
        // cancelling thread, that thread could be the one to drop it last,
        // after its loop had ended and taken the transfer's timer with it.
        // The transfer forgets the callback when it goes (~Transfer).
        std::weak_ptr<detail::Transfer> weak = t;
        t->cancel_id = t->request.cancel->on_cancel([weak, strand = t->engine->strand()] {
            asio::post(strand, [weak] {
                if (auto t = weak.lock())
                    t->engine->abort(t, cancelled_error());
            });
        });
    }
    auto initiate = [t](auto handler) {
        hook_cancellation(handler, t);
        auto waiter = detail::wrap_handler<std::optional<TransportError>>(std::move(handler));
        asio::post(t->engine->strand(), [t, h = std::move(waiter)]() mutable { t->engine->begin(t, std::move(h)); });
    };
    auto error =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, detail::HeadSignature>(initiate, asio::use_awaitable);
    if (error)
        co_return tl::unexpected(std::move(*error));
    // From here the Response holds the transfer, and its destructor takes over stopping it.
    co_return Response(std::move(t));
}

asio::awaitable<HttpResult<FullResponse>> Client::fetch(Request request, size_t limit)
{
    auto response = co_await send(std::move(request));
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    // The response stays in scope while the body is read; destroying it earlier would abort the
    // transfer.
    auto body = co_await response->read_all(limit);
    if (!body)
        co_return tl::unexpected(std::move(body.error()));
    co_return FullResponse{response->status(), response->headers(), response->url(), std::move(*body)};
}

}  // namespace pelunox::http
