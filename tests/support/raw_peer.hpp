#pragma once
// A raw peer on 127.0.0.1 for the tests that check a client's bytes on the
// wire: it takes one connection on a thread of its own, keeps the request it
// reads (the head, and as many body bytes as its Content-Length gives), then
// runs `script` on the socket with the head (which the script may change,
// to hide what differs between runs), and closes the socket. A peer
// that no client reached ends with the test. accept_upgrade() answers a
// WebSocket upgrade by hand.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace pelunox::test {

class RawPeer {
public:
    using Socket = boost::asio::ip::tcp::socket;

    explicit RawPeer(std::function<void(Socket&, std::string& head)> script)
        : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          thread_([this, script = std::move(script)] {
              namespace asio = boost::asio;
              Socket s(io_);
              boost::system::error_code ec;
              acceptor_.accept(s, ec);
              if (ec)
                  return;
              std::string data;
              const std::size_t head = asio::read_until(s, asio::dynamic_buffer(data), "\r\n\r\n", ec);
              if (ec)
                  return;
              std::size_t length = 0;
              if (auto at = data.find("Content-Length: "); at != std::string::npos && at < head)
                  length = std::stoul(data.substr(at + 16));
              if (data.size() < head + length)
                  asio::read(s, asio::dynamic_buffer(data), asio::transfer_exactly(head + length - data.size()), ec);
              request = data;
              this->head = data.substr(0, head);
              script(s, this->head);
          })
    {}
    ~RawPeer()
    {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // What the client sent, once the script has started.
    std::string request;
    std::string head;

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

// Accepts the WebSocket upgrade whose request head is `head` on the socket,
// and shows its key as "*" in `head` (it differs on every run).
inline void accept_upgrade(RawPeer::Socket& s, std::string& head)
{
    std::string key;
    if (auto at = head.find("Sec-WebSocket-Key: "); at != std::string::npos) {
        auto end = head.find("\r\n", at);
        key = head.substr(at + 19, end - at - 19);
        head.replace(at + 19, end - at - 19, "*");
    }
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char accept[64];
    const int n = EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " +
                               std::string(reinterpret_cast<char*>(accept), n) + "\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(answer), ec);
}

}  // namespace pelunox::test
