// The liveness probe against a raw peer on 127.0.0.1 that writes the exact
// bytes of an answer: the manager's word counts in the body of an HTTP
// answer, also one the read time-out cut short, and nowhere else.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/write.hpp>

#include "app/probe.hpp"
#include "support/raw_peer.hpp"

namespace pelunox::app {
namespace {

using test::RawPeer;

TEST(Probe, TheManagersWordCountsInTheBodyOfAnHttpAnswerOnly)
{
    const std::string body = R"({"status":"ok","role":"manager"})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    struct Case {
        const char* what;
        std::string answer;
        bool stall;  // the peer keeps the connection open past the read time-out
        bool up;
    };
    const Case cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\n" + length + "\r\n" + body, false, true},
        {"to the end of the stream", "HTTP/1.0 200 OK\r\n\r\n" + body, false, true},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"rol\r\nd\r\ne\":\"manager\"}\r\n0\r\n\r\n",
         false, true},
        {"cut short by the time-out", "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n" + body, true, true},
        {"another server", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false, false},
        {"the word in a header only", "HTTP/1.1 200 OK\r\nX-Role: \"manager\"\r\nContent-Length: 2\r\n\r\n{}", false,
         false},
        {"not HTTP", body + "\r\n\r\n", false, false},
        {"a malformed head", "HTTP/1.1 200 OK\r\nno colon\r\n" + length + "\r\n" + body, false, false},
    };
    for (const Case& c : cases) {
        RawPeer peer([&](RawPeer::Socket& s, std::string&) {
            boost::system::error_code ec;
            boost::asio::write(s, boost::asio::buffer(c.answer), ec);
            if (c.stall)
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        });
        EXPECT_EQ(is_manager_up_on("127.0.0.1", peer.port()), c.up) << c.what;
    }
}

}  // namespace
}  // namespace pelunox::app
