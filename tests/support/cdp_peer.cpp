#include "support/cdp_peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace pelunox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string server_frame(uint8_t first_byte, std::string_view payload)
{
    std::string out(1, char(first_byte));
    if (payload.size() < 126) {
        out.push_back(char(payload.size()));
    } else if (payload.size() <= 0xffff) {
        out.push_back(char(126));
        out.push_back(char(payload.size() >> 8));
        out.push_back(char(payload.size() & 0xff));
    } else {
        out.push_back(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(char(uint64_t(payload.size()) >> shift & 0xff));
    }
    return out.append(payload);
}

std::string peer_reply(const Json& request, const Json& result)
{
    Json reply = Json::object();
    reply["id"] = request.value("id", Json());
    reply["result"] = result;
    return reply.dump();
}

struct CdpPeer::Impl {
    Script script;
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread accept_thread;
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> controls;
    // A duplicate descriptor of each connection: shutting one down ends the
    // connection without touching the socket object its thread uses.
    std::vector<int> connection_fds;
    std::vector<std::thread> connections;
    bool stopping = false;

    void serve(std::shared_ptr<tcp::socket> socket)
    {
        try {
            websocket::stream<tcp::socket&> ws(*socket);
            ws.read_message_max(128u << 20);
            ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
                std::lock_guard lock(mutex);
                if (kind == websocket::frame_type::pong)
                    controls.push_back("pong:" + std::string(payload));
            });
            ws.accept();
            for (;;) {
                beast::flat_buffer buffer;
                ws.read(buffer);
                std::string text = beast::buffers_to_string(buffer.data());
                {
                    std::lock_guard lock(mutex);
                    texts.push_back(text);
                }
                Json request = Json::parse(text, nullptr, false);
                for (const PeerAction& action : script(request)) {
                    switch (action.kind) {
                    case PeerAction::Kind::Text:
                    case PeerAction::Kind::Binary:
                        ws.text(action.kind == PeerAction::Kind::Text);
                        ws.write(asio::buffer(action.data));
                        break;
                    case PeerAction::Kind::Raw:
                        asio::write(ws.next_layer(), asio::buffer(action.data));
                        break;
                    case PeerAction::Kind::Pause:
                        std::this_thread::sleep_for(action.pause);
                        break;
                    case PeerAction::Kind::Close: {
                        // Returns once the client's answering close is read.
                        ws.close(websocket::close_code::normal);
                        std::lock_guard lock(mutex);
                        controls.push_back("close:" + std::to_string(ws.reason().code));
                        return;
                    }
                    }
                }
            }
        } catch (const std::exception&) {
            // The client went away or broke the protocol: this connection ends.
        }
    }

    void accept_loop()
    {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*socket, ec);
            std::lock_guard lock(mutex);
            if (ec || stopping)
                return;
            connection_fds.push_back(::dup(socket->native_handle()));
            connections.emplace_back([this, socket] { serve(socket); });
        }
    }
};

CdpPeer::CdpPeer(Script script) : impl_(std::make_shared<Impl>())
{
    impl_->script = std::move(script);
    impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

CdpPeer::~CdpPeer()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        for (int fd : impl_->connection_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Wake the blocking accept with one last connection.
    {
        tcp::socket poke(impl_->io);
        boost::system::error_code ec;
        poke.connect(impl_->acceptor.local_endpoint(), ec);
    }
    impl_->accept_thread.join();
    for (auto& t : impl_->connections)
        t.join();
    for (int fd : impl_->connection_fds)
        ::close(fd);
}

uint16_t CdpPeer::port() const
{
    return impl_->acceptor.local_endpoint().port();
}

std::string CdpPeer::url() const
{
    return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/browser/peer";
}

std::vector<std::string> CdpPeer::received() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->texts;
}

std::vector<std::string> CdpPeer::controls() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->controls;
}

}  // namespace pelunox::test
