#pragma once
// Runs an ApiService on 127.0.0.1 (a free port) with a small thread pool for
// the length of a test.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api/server.hpp"

namespace pelunox::test {

class TestServer {
public:
    explicit TestServer(api::Router router, api::SecurityOptions security = {}, int threads = 2, api::Layer layer = {},
                        std::shared_ptr<api::StartGate> gate = {})
        : acceptor_(io_)
    {
        bind();
        security.port = port;
        service_ = std::make_shared<api::ApiService>(std::move(router), std::move(security), std::move(layer),
                                                     std::move(gate));
        start(threads);
    }
    // Serves the service that `make` builds for the port bound.
    TestServer(const std::function<std::shared_ptr<const api::ApiService>(unsigned short port)>& make, int threads)
        : acceptor_(io_)
    {
        bind();
        service_ = make(port);
        start(threads);
    }
    ~TestServer()
    {
        io_.stop();
        for (auto& t : threads_)
            t.join();
    }

    boost::asio::io_context& io() { return io_; }
    unsigned short port = 0;

private:
    void bind()
    {
        auto acc = api::bind_listener(io_.get_executor(), "127.0.0.1", 0);
        if (!acc)
            throw std::runtime_error(acc.error().to_string());
        acceptor_ = std::move(*acc);
        port = acceptor_.local_endpoint().port();
    }
    void start(int threads)
    {
        boost::asio::co_spawn(
            io_,
            [this]() -> boost::asio::awaitable<void> { (void)co_await api::serve_connections(acceptor_, service_); },
            boost::asio::detached);
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<const api::ApiService> service_;
    std::vector<std::thread> threads_;
};

}  // namespace pelunox::test
