#pragma once
// A blocking HTTP exchange with a server on 127.0.0.1, and a coroutine run
// to its end on an event loop of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace pelunox::test {

struct LocalAnswer {
    int status = 0;
    std::string body;
};

// Sends one request; status 0 when the connection failed.
inline LocalAnswer local_http(std::uint16_t port, const std::string& method, const std::string& target,
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "",
                              std::optional<std::string> host = std::nullopt)
{
    namespace bhttp = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec)
        return {};
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
    for (const auto& [name, value] : headers)
        req.set(name, value);
    req.body() = std::move(body);
    req.prepare_payload();
    bhttp::write(socket, req, ec);
    boost::beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res, ec);
    if (ec)
        return {};
    return {static_cast<int>(res.result_int()), res.body()};
}

// Runs `work` on a new event loop and gives its result.
template <typename T>
T run_coroutine(boost::asio::awaitable<T> work)
{
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr, T value) { out = std::move(value); });
    io.run();
    return std::move(*out);
}

}  // namespace pelunox::test
