#pragma once
// A TCP connection, plain or TLS, behind one stream type: Beast's WebSocket
// and HTTP operations over a ByteStream are compiled once for both kinds,
// and the TLS reads, writes, handshakes and shutdowns once, in
// byte_stream.cpp, instead of once for every operation layered on them in
// every unit that uses them.
//
// The stream keeps the buffers of the read and of the write in flight (one
// of each at a time, as for any Asio stream) and passes them on as a list
// of at most kMaxBuffers non-empty buffers: a partial read or write, which
// every caller of read_some and write_some takes into account.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "core/awaitable.hpp"

// OpenSSL's connection object, for the host name a client sends.
struct ssl_st;

namespace pelunox::http {

class ByteStream {
public:
    using executor_type = Executor;
    using ErrorHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    using SizeHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    static constexpr std::size_t kMaxBuffers = 16;

    // A plain connection.
    explicit ByteStream(boost::asio::ip::tcp::socket socket);
    // A TLS connection over `socket` with the settings of `tls`, which must
    // outlive the stream; nothing is sent before `async_handshake`.
    ByteStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);
    ByteStream(ByteStream&&) noexcept;
    ByteStream& operator=(ByteStream&&) noexcept;
    ~ByteStream();

    executor_type get_executor();
    boost::asio::ip::tcp::socket& socket();
    bool secure() const;

    // TLS only: the OpenSSL connection and the check of the peer's
    // certificate (as asio::ssl::stream::set_verify_callback).
    ssl_st* native_handle();
    void set_verify_callback(std::function<bool(bool, boost::asio::ssl::verify_context&)> callback);

    template <typename Token>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler, boost::asio::ssl::stream_base::handshake_type t) {
                auto ex = executor_of(handler);
                start_handshake(t, ErrorHandler(std::move(handler)), std::move(ex));
            },
            token, type);
    }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& b) {
                reading().hold(b);
                auto ex = executor_of(handler);
                start_read(SizeHandler(std::move(handler)), std::move(ex));
            },
            token, buffers);
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& b) {
                writing().hold(b);
                auto ex = executor_of(handler);
                start_write(SizeHandler(std::move(handler)), std::move(ex));
            },
            token, buffers);
    }

    // The ends of a WebSocket connection (found by Beast through these
    // names): a TLS stream shuts TLS down, a plain one its socket, each as
    // Beast's own stream of that kind does.
    friend void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& ec)
    {
        stream.teardown_now(role, ec);
    }
    template <typename Handler>
    friend void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler)
    {
        auto ex = stream.executor_of(handler);
        stream.start_teardown(role, ErrorHandler(std::forward<Handler>(handler)), std::move(ex));
    }
    // What a WebSocket's time-out does: closes the socket.
    friend void beast_close_socket(ByteStream& stream);

    // A list of buffers as Asio takes it.
    template <typename Buffer>
    struct Span {
        using value_type = Buffer;
        using const_iterator = const Buffer*;
        Buffer items[kMaxBuffers];
        std::size_t count = 0;
        const Buffer* begin() const { return items; }
        const Buffer* end() const { return items + count; }
        // Takes the first kMaxBuffers non-empty buffers of `sequence`.
        template <typename Sequence>
        void hold(const Sequence& sequence)
        {
            count = 0;
            for (auto it = boost::asio::buffer_sequence_begin(sequence);
                 it != boost::asio::buffer_sequence_end(sequence) && count < kMaxBuffers; ++it)
                if (Buffer one(*it); one.size() > 0)
                    items[count++] = one;
        }
    };

    struct Impl;

private:
    // The executor a handler runs on; it goes beside the handler, whose
    // type-erased form cannot be required not to block.
    template <typename Handler>
    executor_type executor_of(const Handler& handler)
    {
        return executor_type(boost::asio::get_associated_executor(handler, get_executor()));
    }

    Span<boost::asio::mutable_buffer>& reading();
    Span<boost::asio::const_buffer>& writing();
    void start_handshake(boost::asio::ssl::stream_base::handshake_type type, ErrorHandler handler, executor_type ex);
    void start_read(SizeHandler handler, executor_type ex);
    void start_write(SizeHandler handler, executor_type ex);
    void teardown_now(boost::beast::role_type role, boost::system::error_code& ec);
    void start_teardown(boost::beast::role_type role, ErrorHandler handler, executor_type ex);

    std::unique_ptr<Impl> impl_;
};

}  // namespace pelunox::http
