// The script host's local server on the wire: the bytes of its answers
// (status line, headers in order, length, Connection) for health, the
// script's answers, refusals and requests it cannot read.

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "plugin_fixture.hpp"

using pelunox::test::Plugin;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Sends `bytes`, ends the sending side and reads until the server closes.
std::string wire_exchange(std::uint16_t port, const std::string& bytes)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Connecting throws on failure, but from here on errors land in `ec` and are not checked: the
    // server may refuse and close early, and what counts is the bytes that came back.
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(bytes), ec);
    // Without this a kept-alive connection would stay open waiting for another request, and the
    // read below would not end. It also turns a body shorter than its announced length into a
    // cut-off one.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::string answer;
    // Reads until an error; end of file is the normal one here.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

// Connection, when expected, stands before Content-Length, the reverse of wire_refusal. The
// strings are compared whole, so the order matters. The length counts bytes, not characters.
std::string wire_answer(const std::string& status_line, const std::string& type, const std::string& body,
                        const std::string& connection = "")
{
    std::string out = status_line + "\r\nContent-Type: " + type + "\r\n";
    if (!connection.empty())
        out += "Connection: " + connection + "\r\n";
    return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The refusal of a request that could not be read: its length comes before
// the Connection header, which HTTP/1.1 callers get.
std::string wire_refusal(const std::string& version, const std::string& reason)
{
    // The reason "bad chunk" gives {"ok":false,"error":"read body: bad chunk"}, announced as 43
    // bytes.
    std::string body = R"({"ok":false,"error":"read body: )" + reason + "\"}";
    return version +
           " 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + (version == "HTTP/1.1" ? "Connection: close\r\n" : "") + "\r\n" + body;
}

// `main` returns a promise that never settles, and the dispatcher hands the request body back
// unchanged, so a case picks the script's answer through the body it sends.
const char* kEcho = "globalThis.main = () => new Promise(() => {});"
                    "globalThis.__pnDispatch = async (m, p, q, body) => body;";

// One plugin serves the whole table in order, so a refused or unreadable request must also leave
// the server able to answer the next case.
TEST(ScriptHostWire, AnswersByteForByte)
{
    Plugin p(kEcho);
    ASSERT_TRUE(p.start()) << p.log();
    // Some HTTP/1.1 cases leave this header out and still expect 200: a missing Host is accepted,
    // while one naming another host gets 403.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(p.port) + "\r\n";
    const std::string json = "application/json";
    const std::string health = R"({"ok":true,"embedded":true})";
    struct Case {
        const char* what;
        std::string request;
        std::string expected;
    };
    // Lengths are exact. In "script status" the JSON takes 16 bytes and two blanks make 18; the
    // answer takes its status from `__status`, drops that key and the blanks, and leaves "{}".
    // 16777217 is 16 MiB plus one byte, and the refusal names the limit although hardly any body
    // follows, so the announced length alone decides. "body cut short" sends 3 of 10 bytes. An
    // unreadable head gets no answer at all, just a closed connection.
    const Case cases[] = {
        {"health", "GET / HTTP/1.1\r\n" + host + "\r\n", wire_answer("HTTP/1.1 200 OK", json, health)},
        {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", wire_answer("HTTP/1.0 200 OK", json, health)},
        {"HTTP/1.0 kept", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         wire_answer("HTTP/1.0 200 OK", json, health, "keep-alive")},
        {"close asked", "GET /?x HTTP/1.1\r\nConnection: close\r\n\r\n",
         wire_answer("HTTP/1.1 200 OK", json, health, "close")},
        {"script text", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
         wire_answer("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "hello")},
        {"script status", "POST /echo HTTP/1.1\r\nContent-Length: 18\r\n\r\n{\"__status\":404}  ",
         wire_answer("HTTP/1.1 404 Not Found", json, "{}")},
        {"pipelined", "GET / HTTP/1.1\r\n\r\nPOST /e HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
         wire_answer("HTTP/1.1 200 OK", json, health) +
             wire_answer("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "ab")},
        {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         wire_answer(
             "HTTP/1.1 403 Forbidden", json,
             R"({"ok":false,"error":"this plugin only answers requests addressed to 127.0.0.1 or localhost"})")},
        {"foreign origin", "GET / HTTP/1.0\r\nOrigin: http://evil.example\r\n\r\n",
         wire_answer("HTTP/1.0 403 Forbidden", json,
                     R"({"ok":false,"error":"requests from other web pages are not allowed"})")},
        {"announced length over the limit", "POST /e HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n",
         wire_refusal("HTTP/1.1", "length limit exceeded")},
        {"closing, over the limit", "POST /e HTTP/1.1\r\nConnection: close\r\nContent-Length: 16777217\r\n\r\n",
         wire_refusal("HTTP/1.1", "length limit exceeded")},
        {"HTTP/1.0 over the limit", "POST /e HTTP/1.0\r\nContent-Length: 16777217\r\n\r\nabc",
         wire_refusal("HTTP/1.0", "length limit exceeded")},
        {"HTTP/1.0 kept, over the limit",
         "POST /e HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 16777217\r\n\r\n",
         wire_refusal("HTTP/1.0", "length limit exceeded")},
        {"bad chunk", "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         wire_refusal("HTTP/1.1", "bad chunk")},
        {"body cut short", "POST /e HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
         wire_refusal("HTTP/1.1", "partial message")},
        {"bad head", "GET / HTTP/1.1\r\nBad Header\r\n\r\n", ""},
        {"nothing sent", "", ""},
    };
    // Each case opens a connection of its own; the pipelined one expects both answers on it, in
    // the order of the requests.
    for (const auto& c : cases)
        EXPECT_EQ(wire_exchange(p.port, c.request), c.expected) << c.what;
}

// A caller still sending an over-limit body after the refusal came is not
// reset: the server ends its side and takes what comes until the caller is
// done.
TEST(ScriptHostWire, AnOverLimitBodyIsDrainedAfterTheRefusal)
{
    Plugin p(kEcho);
    ASSERT_TRUE(p.start()) << p.log();
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), p.port));
    // wire_exchange would not do here: it ends the sending side, and this caller has to be able to
    // send after the refusal.
    asio::write(socket, asio::buffer(std::string("POST /e HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n")));
    std::string refusal;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(refusal), ec);
    // End of file, not a reset, shows that the server ended its sending side in an orderly way
    // while this side is still open.
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(refusal, wire_refusal("HTTP/1.1", "length limit exceeded"));
    // 8 << 20 is 8 MiB, about half the announced length, so the body is still unfinished
    // afterwards. The write goes on until everything is handed over or an error occurs, so a reset
    // on the way shows up in `ec`.
    asio::write(socket, asio::buffer(std::string(8 << 20, 'a')), ec);
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
