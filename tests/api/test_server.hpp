#pragma once
// Runs an ApiService on 127.0.0.1 (a free port) with a small thread pool for
// the length of a test (compiled once, in test_server.cpp).

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api/listener.hpp"
#include "api/server.hpp"

namespace pelunox::test {

class TestServer {
public:
    explicit TestServer(api::Router router, api::SecurityOptions security = {}, int threads = 2, api::Layer layer = {},
                        std::shared_ptr<api::StartGate> gate = {});
    // Serves the service that `make` builds for the port bound.
    TestServer(const std::function<std::shared_ptr<const api::ApiService>(unsigned short port)>& make, int threads);
    ~TestServer();

    boost::asio::io_context& io() { return io_; }
    // Serves [::1] on the same port too, as a manager does; false when
    // another socket holds it there.
    bool also_on_v6_loopback();
    unsigned short port = 0;

private:
    void bind();
    void start(int threads);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::acceptor v6_acceptor_;
    std::shared_ptr<const api::ApiService> service_;
    std::vector<std::thread> threads_;
};

}  // namespace pelunox::test
