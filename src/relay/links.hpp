#pragma once
// The relay's WebSocket links (a manager's session or a caller's socket,
// plain or TLS-free TCP) with their ordered write queues, and the small
// text helpers its routing shares. Everything here runs on the relay's one
// io thread.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/json/json.hpp"

namespace pelunox::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One accepted WebSocket. Writes go out one at a time, in queue order.
struct Link : std::enable_shared_from_this<Link> {
    explicit Link(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<beast::tcp_stream> ws;
    std::deque<std::string> queue;
    bool writing = false;
    bool open = true;
    bool close_after = false;
    // A manager's service and the installation it said it is
    // ("x-pelunox-instance", may be empty); for a caller's socket its entry
    // and upstream id.
    std::string service;
    std::string instance;
    // A manager's session has published its share, and has sent all it
    // sends when it starts (it asked for the share list, which comes last).
    bool published = false;
    bool started = false;
    std::string entry_id;
    std::string upstream_id;

    void send(std::string text)
    {
        if (!open)
            return;
        queue.push_back(std::move(text));
        pump();
    }
    void send_json(const Json& frame) { send(to_compact_json(frame)); }
    // Closes after the frames already queued.
    void close()
    {
        close_after = true;
        pump();
    }

private:
    void pump()
    {
        if (writing || !open)
            return;
        if (queue.empty()) {
            if (close_after) {
                open = false;
                ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
            }
            return;
        }
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            self->writing = false;
            self->queue.pop_front();
            if (ec) {
                self->open = false;
                self->queue.clear();
                return;
            }
            self->pump();
        });
    }
};

inline std::string text_of(const Json& j, const char* key)
{
    if (!j.is_object())
        return "";
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

inline http::response<http::string_body> json_answer(http::status status, unsigned version, const Json& body,
                                                     bool keep_alive)
{
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "application/json");
    res.body() = to_compact_json(body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

}  // namespace pelunox::relay
