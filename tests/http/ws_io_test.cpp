// WebSocket details a client on the network layer can see: pings and pongs
// as they come in, pongs and a close without a code sent, the peer's close
// told apart from the end of the stream, and headers added beside the
// handshake's own.

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_io.hpp"
#include "http/ws_stream.hpp"
#include "support/run_loop.hpp"
#include "support/ws_serve.hpp"

namespace pelunox::http {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a loop of its own; what it throws fails the test.
void run_ws(const std::function<Awaitable<void>(Executor)>& work) { pelunox::test::run_loop(work); }

TEST(WsIo, ControlFramesAndHowTheSocketEnded)
{
    struct Case {
        const char* what;
        bool server_closes;        // a closing handshake, or the stream just ends
        bool client_closes_first;  // the client's close without a code
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the server closes", true, false, {"ping", "pong", "pong sent", "closed got_close"}},
        {"the stream ends", false, false, {"ping", "pong", "pong sent", "closed end_of_stream"}},
        {"the client closes", true, true, {"ping", "pong", "pong sent", "client close sent"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        WireRequest upgrade;
        std::string port;
        run_ws([&](Executor ex) -> Awaitable<void> {
            auto listener = Listener::open(ex, "127.0.0.1", 0);
            EXPECT_TRUE(listener.has_value());
            if (!listener)
                co_return;
            spawn(ex, pelunox::test::serve_one_websocket(*listener, upgrade, [&](WebSocket& ws) -> Awaitable<void> {
                      EXPECT_FALSE(co_await ws.ping());
                      EXPECT_FALSE(co_await ws.pong());
                      // The client's pong is taken in on the way to its text.
                      auto text = co_await ws.read();
                      EXPECT_TRUE(text.has_value());
                      if (c.client_closes_first) {
                          auto end = co_await ws.read();
                          EXPECT_EQ(end.error().kind, NetError::Kind::closed);
                          EXPECT_TRUE(ws.got_close());
                          co_return;
                      }
                      if (c.server_closes)
                          co_await ws.close();
                      else
                          ws.close_now(true);
                  }));
            WsClientOptions options;
            options.host = "127.0.0.1";
            port = std::to_string(listener->port());
            options.port = port;
            options.headers = [] {
                Headers h;
                h.add("User-Agent", "mine");
                h.add("Host", "second");
                return h;
            };
            options.add_headers = true;
            options.limit_each_stage = true;
            options.connect_limit = 3000ms;
            auto ws = co_await connect_websocket(ex, options);
            EXPECT_TRUE(ws.has_value());
            if (!ws)
                co_return;
            ws->on_control([&](WsControl kind) { log.push_back(kind == WsControl::ping ? "ping" : "pong"); });
            // The server's ping arrives while this read waits; then a pong
            // of ours goes out, and text after it.
            auto reader = [&]() -> Awaitable<void> {
                auto frame = co_await ws->read();
                EXPECT_FALSE(frame.has_value());
                if (frame || c.client_closes_first)
                    co_return;
                const auto& e = frame.error();
                std::string how = e.kind == NetError::Kind::closed ? "closed" : "other";
                if (ws->got_close())
                    how += " got_close";
                if (e.end_of_stream)
                    how += " end_of_stream";
                log.push_back(how);
            };
            spawn(ex, reader());
            co_await http::sleep_for(50ms);
            EXPECT_FALSE(co_await ws->pong());
            log.push_back("pong sent");
            EXPECT_FALSE(co_await ws->write("after the pong"));
            if (c.client_closes_first) {
                EXPECT_FALSE(co_await ws->close_without_code());
                log.push_back("client close sent");
            }
            co_await http::sleep_for(200ms);
            listener->close();
        });
        EXPECT_EQ(log, c.expected) << c.what;
        std::vector<std::string> sent;
        for (const auto& h : upgrade.headers)
            if (h.name == "Host" || h.name == "User-Agent")
                sent.push_back(h.name + ": " + h.value);
        EXPECT_EQ(sent, (std::vector<std::string>{"Host: 127.0.0.1:" + port, "Host: second", "User-Agent: mine"}))
            << c.what;
    }
}

}  // namespace
}  // namespace pelunox::http
