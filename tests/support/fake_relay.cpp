#include "support/fake_relay.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace pelunox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using Done = std::function<void()>;

// One accepted manager connection, plain or TLS.
struct Link {
    virtual ~Link() = default;
    virtual void write_text(const std::string& data, Done done) = 0;
    virtual void write_ping(const std::string& payload, Done done) = 0;
    virtual void write_close(Done done) = 0;
    std::vector<std::string> frames;
    std::vector<std::string> pongs;
    bool open = true;
    // Writes go out one at a time, in order (Beast allows one in flight).
    std::deque<std::function<void(std::function<void()> done)>> writes;
    bool writing = false;
};

template <typename Next>
struct LinkOn : Link {
    explicit LinkOn(Next next) : ws(std::move(next)) {}
    websocket::stream<Next> ws;
    void write_text(const std::string& data, Done done) override
    {
        ws.text(true);
        ws.async_write(asio::buffer(data), [done](beast::error_code, size_t) { done(); });
    }
    void write_ping(const std::string& payload, Done done) override
    {
        ws.async_ping(websocket::ping_data(payload), [done](beast::error_code) { done(); });
    }
    void write_close(Done done) override
    {
        ws.async_close(websocket::close_code::normal, [done](beast::error_code) { done(); });
    }
};

}  // namespace

struct FakeRelay::Impl {
    std::string token;
    std::string service;
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::function<RelayGreeting(size_t)> greeting;
    std::vector<RelayUpgrade> upgrades;
    std::vector<std::shared_ptr<Link>> links;
    std::unique_ptr<asio::ssl::context> tls_context;

    void note(const std::function<void()>& change)
    {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // Runs on the io thread.
    void queue_write(const std::shared_ptr<Link>& link, std::function<void(std::function<void()>)> write)
    {
        link->writes.push_back(std::move(write));
        pump(link);
    }

    void pump(const std::shared_ptr<Link>& link)
    {
        if (link->writing || link->writes.empty())
            return;
        link->writing = true;
        auto next = std::move(link->writes.front());
        link->writes.pop_front();
        next([this, link] {
            link->writing = false;
            pump(link);
        });
    }

    void write_text(const std::shared_ptr<Link>& link, std::string frame)
    {
        auto data = std::make_shared<std::string>(std::move(frame));
        queue_write(link, [link, data](Done done) { link->write_text(*data, [data, done] { done(); }); });
    }

    void write_close(const std::shared_ptr<Link>& link)
    {
        queue_write(link, [link](Done done) { link->write_close(done); });
    }

    // Reads the upgrade request on a plain or TLS stream and, when it is
    // the manager's, runs the WebSocket on it.
    template <typename Next>
    asio::awaitable<void> serve(Next next)
    {
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        auto [ec, n] = co_await http::async_read(next, buffer, req, asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        RelayUpgrade up{std::string(req.target()), std::string(req[http::field::authorization]), false};
        up.accepted = websocket::is_upgrade(req) && up.target == "/connect/manager?service=" + service &&
                      (token.empty() || up.authorization == "Bearer " + token);
        note([&] { upgrades.push_back(up); });
        if (!up.accepted) {
            http::response<http::string_body> res{http::status::unauthorized, req.version()};
            res.set(http::field::content_type, "application/json");
            res.body() = R"({"ok":false,"error":"unauthorized"})";
            res.prepare_payload();
            co_await http::async_write(next, res, asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        auto link = std::make_shared<LinkOn<Next>>(std::move(next));
        link->ws.control_callback([this, raw = link.get()](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                note([&] { raw->pongs.push_back("pong:" + std::string(payload)); });
        });
        auto [aec] = co_await link->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (aec)
            co_return;
        size_t index = 0;
        RelayGreeting greet;
        note([&] {
            index = links.size();
            links.push_back(link);
            if (greeting)
                greet = greeting(index);
        });
        std::shared_ptr<Link> base = link;
        for (auto& f : greet.frames)
            write_text(base, std::move(f));
        if (greet.close_after)
            write_close(base);
        for (;;) {
            beast::flat_buffer frame;
            auto [rec, bytes] = co_await link->ws.async_read(frame, asio::as_tuple(asio::use_awaitable));
            if (rec)
                break;
            if (link->ws.got_text())
                note([&] { link->frames.push_back(beast::buffers_to_string(frame.data())); });
        }
        note([&] { link->open = false; });
    }

    asio::awaitable<void> serve_tls(tcp::socket socket)
    {
        beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls_context);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        co_await serve(std::move(stream));
    }

    asio::awaitable<void> accept_loop()
    {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            if (tls_context)
                asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
            else
                asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    std::shared_ptr<Link> link(size_t n) const
    {
        std::lock_guard lock(mutex);
        return n < links.size() ? links[n] : nullptr;
    }
};

FakeRelay::FakeRelay(std::string token, std::string service, std::optional<RelayTls> tls)
    : impl_(std::make_shared<Impl>())
{
    if (tls) {
        impl_->tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl_->tls_context->use_certificate_chain_file(tls->cert_file);
        impl_->tls_context->use_private_key_file(tls->key_file, asio::ssl::context::pem);
    }
    impl_->token = std::move(token);
    impl_->service = std::move(service);
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeRelay::~FakeRelay()
{
    impl_->io.stop();
    impl_->thread.join();
}

uint16_t FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRelay::url() const
{
    return (impl_->tls_context ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port());
}

void FakeRelay::greet(std::function<RelayGreeting(size_t)> greeting)
{
    std::lock_guard lock(impl_->mutex);
    impl_->greeting = std::move(greeting);
}

std::vector<RelayUpgrade> FakeRelay::upgrades() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

size_t FakeRelay::connection_count() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->links.size();
}

std::vector<std::string> FakeRelay::frames(size_t n) const
{
    std::lock_guard lock(impl_->mutex);
    return n < impl_->links.size() ? impl_->links[n]->frames : std::vector<std::string>{};
}

std::vector<std::string> FakeRelay::pongs(size_t n) const
{
    std::lock_guard lock(impl_->mutex);
    return n < impl_->links.size() ? impl_->links[n]->pongs : std::vector<std::string>{};
}

bool FakeRelay::open(size_t n) const
{
    std::lock_guard lock(impl_->mutex);
    return n < impl_->links.size() && impl_->links[n]->open;
}

void FakeRelay::send(size_t n, std::string frame)
{
    if (auto link = impl_->link(n))
        asio::post(impl_->io, [impl = impl_.get(), link, f = std::move(frame)]() mutable { impl->write_text(link, std::move(f)); });
}

void FakeRelay::ping(size_t n, std::string payload)
{
    if (auto link = impl_->link(n))
        asio::post(impl_->io, [impl = impl_.get(), link, payload] {
            impl->queue_write(link, [link, payload](std::function<void()> done) {
                link->write_ping(payload, done);
            });
        });
}

void FakeRelay::close(size_t n)
{
    if (auto link = impl_->link(n))
        asio::post(impl_->io, [impl = impl_.get(), link] { impl->write_close(link); });
}

bool FakeRelay::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(impl_->mutex);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        lock.unlock();
        bool held = condition();
        lock.lock();
        if (held)
            return true;
        if (impl_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return condition();
    }
}

}  // namespace pelunox::test
