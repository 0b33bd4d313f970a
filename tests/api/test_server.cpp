/*
 * Binds a free loopback port, builds the service for that port and serves it from a pool of
 * threads running one io_context. Binding comes first in both constructors because the service
 * needs the port number; the accept loop is queued before the threads start, so they have work to
 * run.
 */
#include "api/test_server.hpp"

#include <stdexcept>

#include <boost/asio/ip/v6_only.hpp>

#include "api/listener.hpp"

namespace pelunox::test {

TestServer::TestServer(api::Router router, api::SecurityOptions security, int threads, api::Layer layer,
                       std::shared_ptr<api::StartGate> gate)
    : acceptor_(io_),
      v6_acceptor_(io_)
{
    bind();
    // Has to precede the move below, which hands these options to the service.
    security.port = port;
    service_ =
        std::make_shared<api::ApiService>(std::move(router), std::move(security), std::move(layer), std::move(gate));
    start(threads);
}

TestServer::TestServer(const std::function<std::shared_ptr<const api::ApiService>(unsigned short port)>& make,
                       int threads)
    : acceptor_(io_),
      v6_acceptor_(io_)
{
    bind();
    service_ = make(port);
    start(threads);
}

TestServer::~TestServer()
{
    // Stopping makes each run() return; the joins then keep the threads from outliving the
    // acceptors and service they use.
    io_.stop();
    for (auto& t : threads_)
        t.join();
}

void TestServer::bind()
{
    auto acc = api::bind_listener(io_.get_executor(), "127.0.0.1", 0);
    if (!acc)
        throw std::runtime_error(acc.error().to_string());
    acceptor_ = std::move(*acc);
    port = acceptor_.local_endpoint().port();
}

bool TestServer::also_on_v6_loopback()
{
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::address_v6::loopback(), port);
    v6_acceptor_.open(ep.protocol(), ec);
    // Keeps this socket off IPv4, where the first acceptor already holds the same port.
    if (!ec)
        v6_acceptor_.set_option(boost::asio::ip::v6_only(true), ec);
    if (!ec)
        v6_acceptor_.bind(ep, ec);
    if (!ec)
        v6_acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec)
        return false;
    boost::asio::co_spawn(
        io_,
        [this]() -> boost::asio::awaitable<void> { (void)co_await api::serve_connections(v6_acceptor_, service_); },
        boost::asio::detached);
    return true;
}

void TestServer::start(int threads)
{
    boost::asio::co_spawn(
        io_, [this]() -> boost::asio::awaitable<void> { (void)co_await api::serve_connections(acceptor_, service_); },
        boost::asio::detached);
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { io_.run(); });
}

}  // namespace pelunox::test
