#pragma once
// A small blocking HTTP/1.1 client for tests (Beast on a plain socket), and a
// reader of server-sent event streams.

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace pelunox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpResult {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Receive and send timeouts of a blocking socket.
void set_socket_timeout(tcp::socket& s, std::chrono::milliseconds t);

// One request on a fresh connection; a body is sent as given (its length
// set for POST, PUT and PATCH even when empty). Throws on a socket error.
HttpResult http_call(unsigned short port, const std::string& method, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
                     bool send_content_type_json = false);

// One frame of an event stream: the fields as sent; "comment" holds the text
// of a comment line.
struct SseFrame {
    std::string event, data, id, comment;
};

class SseClient {
public:
    SseClient(unsigned short port, const std::string& target,
              std::vector<std::pair<std::string, std::string>> headers = {});

    // The next frame, or nothing when the stream ended or timed out.
    std::optional<SseFrame> next(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void close();

    unsigned status = 0;
    std::string content_type;

private:
    static SseFrame parse(const std::string& block);

    asio::io_context io_;
    tcp::socket sock_;
    beast::flat_buffer buf_;
    http::response_parser<http::empty_body> parser_;
    std::string pending_;
    std::function<std::size_t(std::uint64_t, beast::string_view, beast::error_code&)> on_chunk_;
};

}  // namespace pelunox::test
