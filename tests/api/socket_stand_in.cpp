/*
 * Runs a WebSocket server on one io_context thread while the test's thread calls the public
 * methods. A new connection goes from accept_loop to serve, which answers the upgrade, registers
 * the socket under the next index and then collects messages until a read fails. Sends, pings and
 * closes go the other way: post hands them to the loop thread, which queues them on their
 * connection. What the getters read is guarded by mu_; the action queue needs no lock because it
 * is touched on the loop thread alone.
 */
#include "api/socket_stand_in.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace pelunox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct SocketStandIn::Impl {
    // The plain auto return type makes the result a copy, finished before the lock is released, so
    // callers never hold a reference into guarded state.
    template <typename F>
    auto locked(F f) const
    {
        std::lock_guard lock(mu_);
        return f();
    }

    struct Conn {
        explicit Conn(tcp::socket s) : ws(std::move(s)) {}
        beast::websocket::stream<tcp::socket> ws;
        std::vector<std::string> frames, pongs;
        bool closed = false;
        std::deque<std::function<asio::awaitable<void>(Conn&)>> actions;
        bool acting = false;
        // data is taken by value so that the buffer lives in the coroutine until the write ends.
        // The error is dropped: a send on a broken socket is silent.
        asio::awaitable<void> write(std::string data, bool text)
        {
            boost::system::error_code ec;
            ws.text(text);
            co_await ws.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
        }
    };

    // Port 0 lets the system choose a free port. The accept loop is spawned before the thread
    // starts, since run() returns at once when it has no work.
    Impl() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Impl()
    {
        io_.stop();
        // Joining here keeps the loop thread from using members that are about to be destroyed.
        thread_.join();
    }

    // Actions on one socket run one after the other, in the order asked:
    // a WebSocket takes one write at a time.
    void post(size_t n, std::function<asio::awaitable<void>(Conn&)> action)
    {
        asio::post(io_, [this, n, action] {
            // The index is looked up when the handler runs, not when the test asked; an index not
            // yet registered drops the action.
            std::shared_ptr<Conn> c = locked([&] { return n < conns_.size() ? conns_[n] : nullptr; });
            if (!c)
                return;
            c->actions.push_back(action);
            if (c->acting)
                return;
            c->acting = true;
            asio::co_spawn(
                io_,
                [c]() -> asio::awaitable<void> {
                    while (!c->actions.empty()) {
                        // The local copy keeps the closure alive while its coroutine is suspended:
                        // ping's coroutine reads the captured payload from it.
                        auto next = c->actions.front();
                        c->actions.pop_front();
                        co_await next(*c);
                    }
                    // Nothing suspends between finding the queue empty and this line, so no action
                    // can slip in and be left without a runner.
                    c->acting = false;
                },
                asio::detached);
        });
    }

    asio::awaitable<void> accept_loop()
    {
        while (true) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            asio::co_spawn(io_, serve(std::make_shared<Conn>(std::move(socket))), asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<Conn> c)
    {
        boost::system::error_code ec;
        beast::flat_buffer buffer;
        beast::http::request<beast::http::empty_body> upgrade;
        co_await beast::http::async_read(c->ws.next_layer(), buffer, upgrade,
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        // Captures a raw pointer because a shared_ptr stored inside the connection's own stream
        // would keep it alive for good. Pongs are noticed while serve is reading, and serve holds
        // c.
        c->ws.control_callback([this, raw = c.get()](beast::websocket::frame_type kind, beast::string_view payload) {
            if (kind == beast::websocket::frame_type::pong) {
                std::lock_guard lock(mu_);
                raw->pongs.emplace_back(payload);
            }
        });
        co_await c->ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        {
            // Target and connection are added under one lock, so index n means the same socket in
            // both lists. A failed upgrade takes no index.
            std::lock_guard lock(mu_);
            targets_.emplace_back(upgrade.target());
            conns_.push_back(c);
        }
        while (true) {
            beast::flat_buffer frame;
            co_await c->ws.async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
            // Locked only after the read has finished and released before the next one, so the
            // mutex is never held across a suspension.
            std::lock_guard lock(mu_);
            c->frames.push_back(beast::buffers_to_string(frame.data()));
        }
        std::lock_guard lock(mu_);
        c->closed = true;
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> targets_;
    std::vector<std::shared_ptr<Conn>> conns_;
};

SocketStandIn::SocketStandIn() : impl_(std::make_unique<Impl>()) { port = impl_->acceptor_.local_endpoint().port(); }

SocketStandIn::~SocketStandIn() = default;

std::vector<std::string> SocketStandIn::targets() const
{
    return impl_->locked([&] { return impl_->targets_; });
}

std::vector<std::string> SocketStandIn::frames(size_t n) const
{
    return impl_->locked(
        [&] { return n < impl_->conns_.size() ? impl_->conns_[n]->frames : std::vector<std::string>{}; });
}

std::vector<std::string> SocketStandIn::pongs(size_t n) const
{
    return impl_->locked(
        [&] { return n < impl_->conns_.size() ? impl_->conns_[n]->pongs : std::vector<std::string>{}; });
}

bool SocketStandIn::closed(size_t n) const
{
    // An unknown index answers false, the same as an open socket; count() tells the two apart.
    return impl_->locked([&] { return n < impl_->conns_.size() && impl_->conns_[n]->closed; });
}

size_t SocketStandIn::count() const
{
    return impl_->locked([&] { return impl_->conns_.size(); });
}

void SocketStandIn::send_text(size_t n, std::string text)
{
    impl_->post(n, [text](Impl::Conn& c) { return c.write(text, true); });
}

void SocketStandIn::send_binary(size_t n, std::string bytes)
{
    impl_->post(n, [bytes](Impl::Conn& c) { return c.write(bytes, false); });
}

void SocketStandIn::ping(size_t n, std::string payload)
{
    impl_->post(n, [payload](Impl::Conn& c) -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await c.ws.async_ping(beast::websocket::ping_data(payload), asio::redirect_error(asio::use_awaitable, ec));
    });
}

void SocketStandIn::close(size_t n)
{
    impl_->post(n, [](Impl::Conn& c) -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await c.ws.async_close(beast::websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    });
}

}  // namespace pelunox::test
