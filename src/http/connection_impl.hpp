#pragma once
// What http_io.cpp and ws_stream.cpp share of a connection: the stream and
// its read buffer, errors in the project's terms, requests in Beast's, and
// the deadline of operations that take no time limit of their own. Only
// those two files include it.

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "http/byte_stream.hpp"
#include "http/http_io.hpp"

namespace pelunox::http {

struct Connection::Impl {
    explicit Impl(ByteStream s) : stream(std::move(s)) {}
    ByteStream stream;
    boost::beast::flat_buffer buffer;
};

NetError net_error(const boost::system::error_code& ec);

// The request as Beast holds it: fields in order and spelled as given.
// With `with_body` the body goes along with its length set as it is sent;
// without, the head stands as it is (what an upgrade is judged by).
boost::beast::http::request<boost::beast::http::string_body> to_beast_request(const WireRequest& request,
                                                                              bool with_body);

// Closes the socket it watches once `limit` has passed since it was made
// (zero: never), so that the operation in flight on it ends; fired() tells
// that failure from others. For executors that run one handler at a time.
class Deadline {
public:
    Deadline(boost::asio::any_io_executor ex, std::chrono::milliseconds limit)
        : state_(std::make_shared<State>(std::move(ex)))
    {
        if (limit.count() <= 0)
            return;
        state_->timer.expires_after(limit);
        state_->timer.async_wait([state = state_](boost::system::error_code ec) {
            if (ec || state->ended)
                return;
            state->fired = true;
            if (state->socket) {
                boost::system::error_code ignored;
                state->socket->close(ignored);
            }
        });
    }
    ~Deadline() { end(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // The socket to close from now on (it must not move while watched).
    void watch(boost::asio::ip::tcp::socket& socket) { state_->socket = &socket; }
    bool fired() const { return state_->fired; }
    void end()
    {
        state_->ended = true;
        state_->socket = nullptr;
        state_->timer.cancel();
    }

private:
    struct State {
        explicit State(boost::asio::any_io_executor ex) : timer(std::move(ex)) {}
        boost::asio::steady_timer timer;
        boost::asio::ip::tcp::socket* socket = nullptr;
        bool fired = false;
        bool ended = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace pelunox::http
