// The yardstick of the manager start-up benchmark: a bare Boost.Beast server
// on 127.0.0.1 that answers GET /api/health with the manager's body and ends
// on POST /api/shutdown or a termination signal. Nothing else. With THREADS
// above one, that many threads run the one context and every connection has
// a strand of its own, as a multi-threaded Beast server has.
//
//   bare_health_server PORT [THREADS=1]

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Runs one connection as a coroutine, answering its requests one after another until a read or
// write fails, the client asks to close, or a shutdown is answered. The socket comes by value so
// that the coroutine owns it; `io` is a reference and has to outlive every connection.
asio::awaitable<void> serve(tcp::socket socket, asio::io_context& io)
{
    boost::beast::tcp_stream stream(std::move(socket));
    // Kept across requests: a read may take in bytes of the next request, and the next turn of the
    // loop parses them from here.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code ec;
        co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/json");
        bool shutdown = req.method() == http::verb::post && req.target() == "/api/shutdown";
        if (req.target() == "/api/health")
            res.body() = R"({"status":"ok","role":"manager"})";
        else if (shutdown)
            res.body() = R"({"ok":true})";
        else
            res.result(http::status::not_found);
        res.keep_alive(req.keep_alive() && !shutdown);
        // Sets Content-Length from the body, so it has to follow the choice of answer. A 404 gets
        // length 0, which lets a client on a kept connection see where it ends.
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || shutdown || !res.keep_alive()) {
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            // Only after the write has finished, or the client could lose its answer to the
            // shutdown.
            if (shutdown)
                io.stop();
            co_return;
        }
    }
}

asio::awaitable<void> listen(tcp::acceptor acceptor, asio::io_context& io, bool strands)
{
    for (;;) {
        if (strands) {
            auto socket = co_await acceptor.async_accept(asio::make_strand(io), asio::use_awaitable);
            // Taken before the socket is moved from; serve then resumes on this connection's
            // strand, never on two threads at once.
            auto ex = socket.get_executor();
            asio::co_spawn(ex, serve(std::move(socket), io), asio::detached);
        } else {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            asio::co_spawn(io, serve(std::move(socket), io), asio::detached);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: bare_health_server PORT [THREADS]\n", stderr);
        return 1;
    }
    asio::io_context io;
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1])));
    tcp::acceptor acceptor(io, at);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping makes run() return in every thread, with open connections left unfinished.
    signals.async_wait([&io](auto, int) { io.stop(); });
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    asio::co_spawn(io, listen(std::move(acceptor), io, threads > 1), asio::detached);
    std::vector<std::thread> more;
    // Counts from 1 because the main thread runs the context too: THREADS=4 starts three more.
    for (int i = 1; i < threads; ++i)
        more.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : more)
        t.join();
    return 0;
}
