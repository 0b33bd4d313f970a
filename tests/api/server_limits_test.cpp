// The server under answers it cannot send as they are and handlers that
// never answer: the answer stands in with a status and a sentence, the
// connection is closed once, and nothing keeps running for it afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/listener.hpp"
#include "api/server.hpp"
#include "api/sse.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"

using namespace pelunox;
using namespace pelunox::api;
using namespace std::chrono_literals;
using pelunox::test::http_call;

namespace {

Response with_header(std::string name, std::string value)
{
    Response r = json_response(200, Json{{"ok", true}});
    r.headers.add(std::move(name), std::move(value));
    return r;
}

}  // namespace

TEST(ServerAnswers, HeadersThatCannotBeSentAreReplacedByAnError)
{
    const std::string huge(70'000, 'n');
    Router r;
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/echo", [](Request& req) {
        // "n=<length>": a field of that many characters, as if echoed.
        return with_header("x-echo", std::string(std::stoul(req.query.substr(2)), 'q'));
    }));
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/many", [](Request&) {
        Response res = json_response(200, Json{{"ok", true}});
        for (int i = 0; i < 8; ++i)
            res.headers.add("x-part-" + std::to_string(i), std::string(10'000, 'p'));
        return res;
    }));
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/split", [](Request&) {
        return with_header("x-note", "a\r\nset-cookie: stolen=1");
    }));
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/badname", [](Request&) { return with_header("x note", "v"); }));
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/events", [huge](Request&) -> asio::awaitable<Response> {
        Response res = sse::response(sse::Stream{});
        res.headers.add("x-echo", huge);
        co_return res;
    }));
    test::TestServer server(std::move(r));

    struct Case {
        const char* what;
        std::string method, target;
        unsigned status;
        std::string says;  // part of the error text
    };
    const Case cases[] = {
        {"one echoed field over the limit", "GET", "/api/echo?n=70000", 400, "`x-echo` header would be 70000 bytes"},
        {"just over the limit", "GET", "/api/echo?n=" + std::to_string(kMaxAnswerField + 1), 400, "`x-echo`"},
        {"the same for HEAD", "HEAD", "/api/echo?n=70000", 400, ""},
        {"a long field passes", "GET", "/api/echo?n=7000", 200, ""},
        {"fields that are long together", "GET", "/api/many", 400, "headers would be"},
        {"a line break in a value", "GET", "/api/split", 500, "`x-note` header"},
        {"a name that is not a token", "GET", "/api/badname", 500, "header name"},
        {"an event stream's head", "GET", "/api/events", 400, "`x-echo` header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = http_call(server.port, c.method, c.target);
        EXPECT_EQ(res.status, c.status);
        EXPECT_TRUE(res.header("set-cookie").empty());
        if (!c.says.empty()) {
            EXPECT_NE(res.body.find(c.says), std::string::npos) << res.body;
        }
    }
    // The server goes on answering.
    EXPECT_EQ(http_call(server.port, "GET", "/api/echo?n=1").status, 200);
}

// The server runs on this thread so that the test can tell when nothing is
// left to run: after the watchdog has answered and closed, the loop must
// fall idle although the handler is still waiting.
TEST(ServerAnswers, AStalledHandlerGetsA504AndTheWatchStops)
{
    asio::io_context io;
    asio::steady_timer release(io, std::chrono::steady_clock::time_point::max());
    std::atomic<bool> handler_done = false;
    Router r;
    ASSERT_TRUE(r.add(RouteMethod::Post, "/api/stuck", [&](Request&) -> asio::awaitable<Response> {
        co_await release.async_wait(asio::as_tuple(asio::use_awaitable));
        handler_done = true;
        co_return json_response(200, Json{{"late", true}});
    }));
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/health", [](Request&) { return json_response(200, Json{{"ok", true}}); }));
    auto acc = bind_listener(io.get_executor(), "127.0.0.1", 0);
    ASSERT_TRUE(acc);
    auto port = acc->local_endpoint().port();
    SecurityOptions sec;
    sec.port = port;
    auto service = std::make_shared<const ApiService>(std::move(r), sec);
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { (void)co_await serve_connections(*acc, service, {.idle = 200ms}); },
        asio::detached);

    // Runs the loop until `done` holds.
    auto drive = [&](const std::atomic<bool>& done) {
        while (!done)
            io.run_one_for(50ms);
    };

    std::atomic<bool> answered = false;
    test::HttpResult res;
    std::thread client([&] {
        res = http_call(port, "POST", "/api/stuck", {}, "{}");
        answered = true;
    });
    drive(answered);
    client.join();
    EXPECT_EQ(res.status, 504u);
    EXPECT_NE(res.body.find("POST /api/stuck did not answer within 200 ms"), std::string::npos) << res.body;
    EXPECT_EQ(res.header("connection"), "close");

    // Once the close has run its course nothing is ready to run: a watchdog
    // re-armed to a time already past would be ready for ever.
    int ran = 0;
    while (ran < 10'000 && io.poll_one() > 0)
        ++ran;
    EXPECT_LT(ran, 10'000);
    EXPECT_EQ(io.poll_one(), 0u);
    EXPECT_FALSE(handler_done);

    // The late answer goes nowhere, and the server still serves.
    release.cancel();
    std::atomic<bool> served = false;
    std::thread next([&] {
        res = http_call(port, "GET", "/api/health");
        served = true;
    });
    drive(served);
    next.join();
    EXPECT_TRUE(handler_done);
    EXPECT_EQ(res.status, 200u);
    acc->close();
    io.run_for(100ms);
}
