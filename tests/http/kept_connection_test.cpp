// The kept connection's direct way against a raw peer on 127.0.0.1 that
// writes the exact bytes of an answer: what it reads of well-formed answers,
// what it refuses of malformed ones, and when it keeps the connection.

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/write.hpp>

#include "http/kept_connection.hpp"
#include "support/eventually.hpp"
#include "support/raw_peer.hpp"

namespace pelunox::http {
namespace {

using test::RawPeer;

// "<status> <body>" of the whole exchange, or "refused: <why>".
std::string exchange(KeptConnection& kept, std::uint16_t port, std::string method = "GET")
{
    auto claimed = kept.claim();
    if (!claimed)
        return "not claimed";
    Request request;
    request.method = std::move(method);
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/a";
    if (auto sent = claimed->send(std::move(request)); !sent)
        return "refused: " + sent.error().message;
    std::string body, piece;
    for (;;) {
        auto step = claimed->next(piece, std::chrono::seconds(5));
        if (!step)
            return "refused: " + step.error().message;
        if (*step == KeptConnection::Exchange::Step::End)
            break;
        if (*step == KeptConnection::Exchange::Step::Later)
            return "stalled";
        body += piece;
    }
    return std::to_string(claimed->status()) + " " + body;
}

void write_all(RawPeer::Socket& s, const std::string& bytes)
{
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(bytes), ec);
}

TEST(KeptConnection, ReadsWellFormedAnswersAndRefusesMalformedOnes)
{
    struct Case {
        const char* what;
        std::string answer;  // written at once, then the peer closes
        std::string expected;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const Case cases[] = {
        {"by length", ok + "Content-Length: 5\r\n\r\nhello", "200 hello"},
        {"chunked, with an extension and a trailer",
         ok + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
         "200 hello world"},
        {"gzip then chunked is chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "200 ab"},
        {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok", "200 ok"},
        {"to the end of the stream", ok + "\r\nuntil close", "200 until close"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "204 "},
        {"the same length twice", ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nok", "200 ok"},
        // Chunked must be the last coding of a response to frame it; else
        // the body runs to the end of the stream, as it came.
        {"chunked then gzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         "200 2\r\nab\r\n0\r\n\r\n"},
        {"chunked inside another token", ok + "Transfer-Encoding: xchunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         "200 2\r\nab\r\n0\r\n\r\n"},
        {"a header line without a colon", ok + "Content-Length: 2\r\nnot a field\r\n\r\nok",
         "refused: the answer is malformed: bad field"},
        {"two different lengths", ok + "Content-Length: 2\r\nContent-Length: 12\r\n\r\nokokokokokok",
         "refused: the answer's length is malformed"},
        {"two lengths in one field", ok + "Content-Length: 2, 12\r\n\r\nokokokokokok",
         "refused: the answer's length is malformed"},
        {"chunked beside a length", ok + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         "refused: the answer's length is malformed"},
        {"a length beside another coding", ok + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nab",
         "refused: the answer's length is malformed"},
        {"a chunk size that overflows", ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000001\r\nab\r\n",
         "refused: a chunk of the answer is malformed"},
        {"a chunk size that is not hex", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
         "refused: a chunk of the answer is malformed"},
        {"a head over 64 KiB", ok + "X-Long: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         "refused: the answer's head is too long"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "refused: the answer is malformed: bad version"},
        {"a body cut short", ok + "Content-Length: 10\r\n\r\nabc",
         "refused: the connection ended before the end of the answer"},
        {"a chunked body cut short", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
         "refused: the connection ended before the end of the answer"},
    };
    for (const Case& c : cases) {
        RawPeer peer([&](RawPeer::Socket& s, std::string&) { write_all(s, c.answer); });
        auto kept = KeptConnection::create();
        EXPECT_EQ(exchange(*kept, peer.port()), c.expected) << c.what;
    }
}

TEST(KeptConnection, TheHeadAndBodyMayComeInAnyPieces)
{
    const std::string answer =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/event-stream\r\n\r\n"
        "d\r\ndata: first\n\n\r\ne\r\ndata: second\n\n\r\n0\r\n\r\n";
    RawPeer peer([&](RawPeer::Socket& s, std::string&) {
        for (char c : answer) {
            write_all(s, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto kept = KeptConnection::create();
    EXPECT_EQ(exchange(*kept, peer.port()), "200 data: first\n\ndata: second\n\n");
}

TEST(KeptConnection, KeepsTheConnectionOnlyWhenTheAnswerAllows)
{
    struct Case {
        const char* what;
        std::string first;  // the first answer; the peer then answers a second request on the same connection
        bool reused;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const Case cases[] = {
        {"by length", ok + "Content-Length: 1\r\n\r\na", true},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", true},
        {"the server says close", ok + "Connection: close\r\nContent-Length: 1\r\n\r\na", false},
        {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", false},
        {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\na", true},
    };
    for (const Case& c : cases) {
        // One connection only: the peer answers a second request on it, or
        // sees the client close it.
        std::atomic<int> second{0};  // 1: a second request came, 2: the client closed
        RawPeer peer([&](RawPeer::Socket& s, std::string&) {
            write_all(s, c.first);
            std::string more;
            boost::system::error_code ec;
            boost::asio::read_until(s, boost::asio::dynamic_buffer(more), "\r\n\r\n", ec);
            if (!ec)
                write_all(s, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
            second = ec ? 2 : 1;
        });
        auto kept = KeptConnection::create();
        EXPECT_EQ(exchange(*kept, peer.port()), "200 a") << c.what;
        if (c.reused) {
            EXPECT_EQ(exchange(*kept, peer.port()), "200 b") << c.what;
        } else {
            EXPECT_TRUE(test::eventually([&] { return second.load() != 0; }, std::chrono::seconds(5)))
                << c.what << ": the connection was kept";
            EXPECT_EQ(second.load(), 2) << c.what;
        }
        kept.reset();  // a connection kept by mistake ends here, and the peer with it
    }
}

// Answers one after another on one connection, each read by the reader the
// last one left: a head too large for the reader's own space, one after an
// interim answer, a small one. Each shows its own status, body and headers
// and nothing of the one before.
TEST(KeptConnection, EachAnswerOnAKeptConnectionIsReadAfresh)
{
    std::string large = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    for (int i = 0; i < 60; ++i)
        large += "X-Field-" + std::to_string(i) + ": " + std::string(60, char('a' + i % 26)) + "\r\n";
    large += "Content-Length: 3\r\n\r\none";
    struct Answer {
        std::string bytes;
        std::string expected;  // "<status> <body>"
        std::optional<std::string> content_type;
        std::optional<std::string> field;  // X-Field-59
    };
    const Answer answers[] = {
        {large, "200 one", "text/event-stream", std::string(60, char('a' + 59 % 26))},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n",
         "202 two", "application/json", std::nullopt},
        {"HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nthree", "201 three", std::nullopt, std::nullopt},
    };
    std::atomic<int> requests{0};
    RawPeer peer([&](RawPeer::Socket& s, std::string&) {
        for (size_t i = 0; i < std::size(answers); ++i) {
            if (i > 0) {
                std::string more;
                boost::system::error_code ec;
                boost::asio::read_until(s, boost::asio::dynamic_buffer(more), "\r\n\r\n", ec);
                if (ec)
                    return;
            }
            ++requests;
            write_all(s, answers[i].bytes);
        }
    });
    auto kept = KeptConnection::create();
    for (const Answer& a : answers) {
        auto claimed = kept->claim();
        ASSERT_TRUE(claimed);
        Request request;
        request.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a";
        ASSERT_TRUE(claimed->send(std::move(request))) << a.expected;
        EXPECT_EQ(claimed->header("content-type"), a.content_type) << a.expected;
        EXPECT_EQ(claimed->headers().get("Content-Type"), a.content_type) << a.expected;
        EXPECT_EQ(claimed->header("X-Field-59"), a.field) << a.expected;
        std::string body, piece;
        for (;;) {
            auto step = claimed->next(piece, std::chrono::seconds(5));
            ASSERT_TRUE(step) << a.expected << ": " << step.error().message;
            ASSERT_NE(*step, KeptConnection::Exchange::Step::Later) << a.expected;
            if (*step == KeptConnection::Exchange::Step::End)
                break;
            body += piece;
        }
        EXPECT_EQ(std::to_string(claimed->status()) + " " + body, a.expected);
    }
    EXPECT_EQ(requests.load(), 3);  // all on the one connection
}

}  // namespace
}  // namespace pelunox::http
