#include "support/blocking_ws.hpp"

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/awaitable.hpp"
#include "http/http_io.hpp"
#include "http/ws_stream.hpp"

namespace pelunox::test {

struct BlockingWebSocket::Impl {
    pelunox::http::EventLoop loop;
    std::thread thread;
    pelunox::http::WebSocket ws;
    std::mutex read_mu, write_mu;
    std::once_flag closed;

    Impl()
    {
        loop.keep_running();
        thread = std::thread([this] { loop.run(); });
    }
    ~Impl()
    {
        shut();
        loop.stop();
        thread.join();
    }

    // Runs `op` on the loop and waits for what it gives.
    template <typename T, typename Op>
    T on_loop(Op op)
    {
        std::promise<T> result;
        pelunox::http::spawn(loop.executor(), run(this, std::move(op), &result));
        return result.get_future().get();
    }

    // As on_loop, but past `limit` the socket is closed, which ends `op`;
    // nullopt then.
    template <typename T, typename Op>
    std::optional<T> on_loop_for(Op op, std::chrono::milliseconds limit)
    {
        std::promise<T> result;
        auto done = result.get_future();
        pelunox::http::spawn(loop.executor(), run(this, std::move(op), &result));
        if (done.wait_for(limit) == std::future_status::ready)
            return done.get();
        shut();
        done.wait();
        return std::nullopt;
    }

    // Closes the socket at once, on the loop's thread.
    void shut()
    {
        std::promise<void> closed_now;
        pelunox::http::post(loop.executor(), [&] {
            ws.close_now();
            closed_now.set_value();
        });
        closed_now.get_future().wait();
    }

    template <typename T, typename Op>
    static Awaitable<void> run(Impl* self, Op op, std::promise<T>* result)
    {
        try {
            result->set_value(co_await op(self));
        } catch (...) {
            result->set_exception(std::current_exception());
        }
    }
};

BlockingWebSocket::BlockingWebSocket(uint16_t port, const std::string& target,
                                     std::vector<std::pair<std::string, std::string>> headers,
                                     const std::string& host_header, std::size_t max_message)
    : impl_(std::make_unique<Impl>())
{
    pelunox::http::WsClientOptions options;
    options.host = "127.0.0.1";
    options.port = std::to_string(port);
    options.target = target;
    options.host_header = host_header;
    options.max_message = max_message;
    options.headers = [headers = std::move(headers)] {
        pelunox::http::Headers out;
        for (const auto& [name, value] : headers)
            out.set(name, value);
        return out;
    };
    auto ex = impl_->loop.executor();
    auto made = impl_->on_loop<pelunox::http::NetResult<pelunox::http::WebSocket>>(
        [ex, options = std::move(options)](Impl*) { return pelunox::http::connect_websocket(ex, options); });
    if (!made)
        throw std::runtime_error("websocket to port " + std::to_string(port) + target + ": " + made.error().message);
    impl_->ws = std::move(*made);
}

BlockingWebSocket::~BlockingWebSocket() = default;

void BlockingWebSocket::write(const std::string& data, bool text)
{
    std::lock_guard lock(impl_->write_mu);
    auto failed =
        impl_->on_loop<pelunox::http::NetStatus>([&data, text](Impl* self) { return self->ws.write(data, text); });
    if (failed)
        throw std::runtime_error("websocket write: " + failed->message);
}

BlockingWebSocket::Next BlockingWebSocket::next(std::chrono::milliseconds limit)
{
    using Frame = pelunox::http::NetResult<pelunox::http::WsFrame>;
    std::lock_guard lock(impl_->read_mu);
    auto read = [](Impl* self) { return self->ws.read(); };
    std::optional<Frame> got;
    if (limit.count() > 0)
        got = impl_->on_loop_for<Frame>(read, limit);
    else
        got = impl_->on_loop<Frame>(read);
    if (!got)
        return {std::nullopt, "no message within " + std::to_string(limit.count()) + " ms"};
    Frame& frame = *got;
    if (!frame)
        return {std::nullopt, frame.error().message.empty() ? "closed" : frame.error().message};
    return {std::move(frame->data), {}};
}

std::string BlockingWebSocket::read(std::chrono::milliseconds limit)
{
    auto got = next(limit);
    if (!got.data)
        throw std::runtime_error("websocket read: " + got.error);
    return std::move(*got.data);
}

void BlockingWebSocket::close()
{
    std::call_once(impl_->closed, [this] {
        std::lock_guard lock(impl_->write_mu);
        impl_->on_loop<pelunox::http::NetStatus>([](Impl* self) { return self->ws.close(); });
    });
}

void BlockingWebSocket::close_now() { impl_->shut(); }

}  // namespace pelunox::test
