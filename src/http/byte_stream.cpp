/*
 * Runs a plain or a TLS connection behind one virtual interface, so that a single ByteStream type
 * serves both. The constructor picks the stream kind, and later calls go through impl_. A read or
 * write takes two steps: the header first stores the caller's buffers in the matching list, then
 * the start function joins the handler to its executor and passes both to the real stream.
 * Teardown takes the same route.
 */
#include "http/byte_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace pelunox::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A type-erased handler with the executor it runs on and its cancellation
// slot, as the operations below take a handler. (A moved-from handler has no
// slot.)
template <typename Erased>
struct Bound {
    using executor_type = ByteStream::executor_type;
    using cancellation_slot_type = boost::asio::cancellation_slot;

    executor_type get_executor() const noexcept { return ex; }
    cancellation_slot_type get_cancellation_slot() const noexcept
    {
        return handler ? handler.get_cancellation_slot() : cancellation_slot_type();
    }
    // Calls the handler as an rvalue because an any_completion_handler can be called only once and
    // is empty afterwards.
    template <typename... Args>
    void operator()(Args&&... args)
    {
        std::move(handler)(std::forward<Args>(args)...);
    }

    Erased handler;
    executor_type ex;
};

using BoundSize = Bound<ByteStream::SizeHandler>;
using BoundError = Bound<ByteStream::ErrorHandler>;

}  // namespace

// Lives on the heap behind impl_, so moving a ByteStream moves only a pointer, and the socket and
// both buffer lists keep their addresses.
struct ByteStream::Impl {
    virtual ~Impl() = default;
    virtual tcp::socket& socket() = 0;
    virtual boost::beast::ssl_stream<tcp::socket>* tls() { return nullptr; }
    virtual void read(BoundSize handler) = 0;
    virtual void write(BoundSize handler) = 0;
    virtual void teardown(boost::beast::role_type role, error_code& ec) = 0;
    virtual void async_teardown(boost::beast::role_type role, BoundError handler) = 0;

    Span<asio::mutable_buffer> reading;
    Span<asio::const_buffer> writing;
};

namespace {

template <typename Stream>
struct ImplOn final : ByteStream::Impl {
    template <typename... Args>
    explicit ImplOn(Args&&... args) : stream(std::forward<Args>(args)...)
    {}
    tcp::socket& socket() override { return boost::beast::get_lowest_layer(stream); }
    boost::beast::ssl_stream<tcp::socket>* tls() override
    {
        // Chosen at compile time, since &stream has the wrong type when the stream is a bare
        // socket. The null is what makes secure() false.
        if constexpr (std::is_same_v<Stream, tcp::socket>)
            return nullptr;
        else
            return &stream;
    }
    // Asio copies the list into the operation, but the memory it points at stays the caller's and
    // must live until the handler runs.
    void read(BoundSize handler) override { stream.async_read_some(reading, std::move(handler)); }
    void write(BoundSize handler) override { stream.async_write_some(writing, std::move(handler)); }
    void teardown(boost::beast::role_type role, error_code& ec) override
    {
        using boost::beast::websocket::teardown;
        // The using declaration hides the member of the same name, so this reaches Beast's
        // function instead of looking for a three-argument member.
        teardown(role, stream, ec);
    }
    void async_teardown(boost::beast::role_type role, BoundError handler) override
    {
        using boost::beast::websocket::async_teardown;
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            async_teardown(role, stream, std::move(handler));
        } else {
            // What Beast's own hook for its TLS stream does: the TLS close,
            // then the socket's teardown, the first error kept. That hook is
            // not called here because clang takes its friend declaration and
            // its definition for two functions and refuses the call.
            auto shutdown_ex = handler.ex;
            // The executor is copied beforehand because the handler moves into the lambda within
            // this same call, whose arguments have no fixed order of evaluation. Binding it keeps
            // the second step on the handler's executor.
            stream.async_shutdown(
                asio::bind_executor(shutdown_ex, [this, role, handler = std::move(handler)](error_code shut) mutable {
                    auto teardown_ex = handler.ex;
                    async_teardown(
                        role, socket(),
                        asio::bind_executor(teardown_ex, [shut, handler = std::move(handler)](error_code ec) mutable {
                            // If the TLS close fails and the socket teardown succeeds, the handler
                            // still gets the TLS error; ec counts only when shut is clear.
                            std::move(handler)(shut ? shut : ec);
                        }));
                }));
        }
    }

    Stream stream;
};

}  // namespace

ByteStream::ByteStream(tcp::socket socket) : impl_(std::make_unique<ImplOn<tcp::socket>>(std::move(socket))) {}

ByteStream::ByteStream(tcp::socket socket, asio::ssl::context& tls)
    : impl_(std::make_unique<ImplOn<boost::beast::ssl_stream<tcp::socket>>>(std::move(socket), tls))
{}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from stream has a null impl_ and can only be assigned to or destroyed.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream::executor_type ByteStream::get_executor() { return impl_->socket().get_executor(); }

tcp::socket& ByteStream::socket() { return impl_->socket(); }

bool ByteStream::secure() const { return impl_->tls() != nullptr; }

// Dereferences tls() without a check, so the stream must be secure(); the same holds for the
// verify callback and the handshake.
ssl_st* ByteStream::native_handle() { return impl_->tls()->native_handle(); }

void ByteStream::set_verify_callback(std::function<bool(bool, asio::ssl::verify_context&)> callback)
{
    impl_->tls()->set_verify_callback(std::move(callback));
}

ByteStream::Span<asio::mutable_buffer>& ByteStream::reading() { return impl_->reading; }

ByteStream::Span<asio::const_buffer>& ByteStream::writing() { return impl_->writing; }

void ByteStream::start_handshake(asio::ssl::stream_base::handshake_type type, ErrorHandler handler, executor_type ex)
{
    impl_->tls()->async_handshake(type, BoundError{std::move(handler), std::move(ex)});
}

void ByteStream::start_read(SizeHandler handler, executor_type ex)
{
    impl_->read(BoundSize{std::move(handler), std::move(ex)});
}

void ByteStream::start_write(SizeHandler handler, executor_type ex)
{
    impl_->write(BoundSize{std::move(handler), std::move(ex)});
}

void ByteStream::teardown_now(boost::beast::role_type role, error_code& ec) { impl_->teardown(role, ec); }

void ByteStream::start_teardown(boost::beast::role_type role, ErrorHandler handler, executor_type ex)
{
    impl_->async_teardown(role, BoundError{std::move(handler), std::move(ex)});
}

void beast_close_socket(ByteStream& stream)
{
    error_code ignored;
    stream.socket().close(ignored);
}

}  // namespace pelunox::http
