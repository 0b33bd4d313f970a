#include "api/test_server.hpp"

#include <stdexcept>

#include "api/listener.hpp"

namespace pelunox::test {

TestServer::TestServer(api::Router router, api::SecurityOptions security, int threads, api::Layer layer,
                       std::shared_ptr<api::StartGate> gate)
    : acceptor_(io_)
{
    bind();
    security.port = port;
    service_ =
        std::make_shared<api::ApiService>(std::move(router), std::move(security), std::move(layer), std::move(gate));
    start(threads);
}

TestServer::TestServer(const std::function<std::shared_ptr<const api::ApiService>(unsigned short port)>& make,
                       int threads)
    : acceptor_(io_)
{
    bind();
    service_ = make(port);
    start(threads);
}

TestServer::~TestServer()
{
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

void TestServer::start(int threads)
{
    boost::asio::co_spawn(
        io_, [this]() -> boost::asio::awaitable<void> { (void)co_await api::serve_connections(acceptor_, service_); },
        boost::asio::detached);
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { io_.run(); });
}

}  // namespace pelunox::test
