// The HTTP client against the scripted server on 127.0.0.1: streaming,
// time limits, cancellation, redirects, multipart, URL checks and the
// wording of transport failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include "http/client.hpp"
#include "http/engine.hpp"
#include "support/ports.hpp"
#include "support/run_on.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::http {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ScriptedServer;
using Clock = std::chrono::steady_clock;

using test::run;

// The timer lives in the coroutine's frame, so it stays valid for the whole wait and goes with the
// frame when the wait is abandoned.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d)
{
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

Request get(std::string url)
{
    Request r;
    r.url = std::move(url);
    return r;
}

// An error does not empty the other fields: after a failure in mid-body the status and the chunks
// that came before it are still there. A status of 0 with an error means the headers never came.
struct Streamed {
    int status = 0;
    std::string content_type;
    Clock::duration headers_after{};
    std::vector<std::string> chunks;
    std::optional<TransportError> error;
};

// The client is taken by reference and must outlive the coroutine. The request is taken by value
// because the body starts running after the call has returned, when a caller's temporary could be
// gone.
asio::awaitable<Streamed> stream_all(Client& client, Request request)
{
    Streamed out;
    auto start = Clock::now();
    auto resp = co_await client.send(std::move(request));
    if (!resp) {
        out.error = resp.error();
        co_return out;
    }
    out.headers_after = Clock::now() - start;
    out.status = resp->status();
    out.content_type = std::string(resp->headers().get("content-type").value_or(""));
    // A read has three outcomes: a failed result is a transport error, a good result holding
    // nothing is the normal end of the body, and anything else is data. Testing the outer result
    // alone would take the end for a chunk.
    for (;;) {
        auto chunk = co_await resp->next_chunk();
        if (!chunk) {
            out.error = chunk.error();
            break;
        }
        if (!*chunk)
            break;
        out.chunks.push_back(std::move(**chunk));
    }
    co_return out;
}

// Tests compare the joined text since the network may cut or merge pieces on the way, so chunk
// borders prove nothing.
std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v)
        s += x;
    return s;
}

TEST(HttpClient, HeadersArriveBeforeTheBodyWhichComesChunkByChunk)
{
    {
        SCOPED_TRACE("the server sends the head and one piece, then holds the rest back for ever");
        ScriptedServer server;
        server.push(Reply::openai_sse({"one"}, false).hang());
        asio::io_context io;
        Client client(io.get_executor());
        // Kept in a named variable because a coroutine lambda reads its captures through the
        // closure, which must live until run() returns.
        auto first_piece = [&]() -> asio::awaitable<std::pair<int, std::string>> {
            auto resp = co_await client.send(get(server.url("/s")));
            // The checks inside coroutines are EXPECT, never ASSERT: ASSERT leaves by a plain
            // return, which a coroutine may not contain. The early co_return below does its work.
            EXPECT_TRUE(resp);
            if (!resp)
                co_return std::pair{0, std::string()};
            auto chunk = co_await resp->next_chunk();
            EXPECT_TRUE(chunk && *chunk);
            co_return std::pair{resp->status(), chunk && *chunk ? **chunk : std::string()};
        };
        // Only a client that waited for the whole body would reach the limit.
        using namespace asio::experimental::awaitable_operators;
        // Whichever side ends first cancels the other, so a passing run does not sit out the 30
        // seconds. Index 0 of the variant is the piece; index 1, a monostate, is the timer.
        auto out = run(io, [&]() -> asio::awaitable<std::variant<std::pair<int, std::string>, std::monostate>> {
            co_return co_await (first_piece() || sleep_for(30s));
        }());
        // Must come before the reads below, since std::get throws when the timer has won.
        ASSERT_EQ(out.index(), 0u) << "the headers or the first piece waited for the end of the body";
        EXPECT_EQ(std::get<0>(out).first, 200);
        EXPECT_EQ(std::get<0>(out).second, "data: one\n\n");
    }
    {
        SCOPED_TRACE("a whole stream in delayed pieces");
        ScriptedServer server;
        server.push(Reply::openai_sse({"one", "two", "three"}).delay_pieces(100ms));
        asio::io_context io;
        Client client(io.get_executor());
        auto out = run(io, stream_all(client, get(server.url("/s"))));
        ASSERT_FALSE(out.error) << out.error->message;
        EXPECT_EQ(out.status, 200);
        EXPECT_EQ(out.content_type, "text/event-stream");
        EXPECT_EQ(joined(out.chunks), "data: one\n\ndata: two\n\ndata: three\n\ndata: [DONE]\n\n");
    }
}

TEST(HttpClient, PostsBodyAndHeadersAndReadsWholeReply)
{
    ScriptedServer server;
    server.push(Reply::json(201, R"({"ok":true})").header("X-Reply", "yes"));
    asio::io_context io;
    Client client(io.get_executor());
    Request req;
    req.method = "POST";
    // The query is part of the target the server must see, checked below as "/v1/things?x=1".
    req.url = server.url("/v1/things?x=1");
    req.body = R"({"a":1})";
    req.headers.add("Content-Type", "application/json");
    req.headers.add("X-Custom", "value");
    auto out = run(io, client.fetch(std::move(req)));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status, 201);
    EXPECT_EQ(out->body, R"({"ok":true})");
    // The server sent "X-Reply"; the lookup in lower case finds it all the same.
    EXPECT_EQ(out->headers.get("x-reply"), "yes");
    auto got = server.requests().at(0);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/v1/things?x=1");
    EXPECT_EQ(got.body, R"({"a":1})");
    EXPECT_EQ(got.header("content-type"), "application/json");
    EXPECT_EQ(got.header("x-custom"), "value");
    // With an Expect header the client would hold the body back until the server answered 100
    // Continue.
    EXPECT_FALSE(got.header("expect"));
}

TEST(HttpClient, SlowReaderGetsEveryByteThroughPausedTransfer)
{
    ScriptedServer server;
    // More than 3 MiB of counted numbers, "0,1,2,": as the text keeps changing, a lost, doubled or
    // swapped piece shows up in the comparison, which a body of one repeated letter would not
    // reveal.
    std::string body;
    for (int i = 0; body.size() < (3u << 20); ++i)
        body += std::to_string(i) + ",";
    server.push(Reply::text(200, body).split_every(1 << 16));
    asio::io_context io;
    // The limit is 65,536 bytes and the body at least 48 times that, so it cannot all wait in the
    // buffer while the reader sleeps.
    Client client(io.get_executor(), {.buffer_limit = 64 << 10});
    auto slow = [&]() -> asio::awaitable<std::string> {
        auto resp = co_await client.send(get(server.url()));
        std::string got;
        int n = 0;
        // An error ends the loop just as the end of the body does, but then the text is short and
        // the comparison with the full body fails.
        while (auto chunk = co_await resp->next_chunk()) {
            if (!*chunk)
                break;
            got += **chunk;
            // The pause comes after chunks 8, 16, 24 and so on, long enough for the sender to get
            // ahead of the reader.
            if (++n % 8 == 0)
                co_await sleep_for(2ms);
        }
        co_return got;
    };
    EXPECT_EQ(run(io, slow()), body);
}

TEST(HttpClient, ConcurrentTransfersOnOneClientAcrossThreads)
{
    ScriptedServer server;
    // The reply repeats the target, so an answer handed to the wrong caller would show. Pieces of
    // three bytes give the transfers many chances to interleave.
    server.on_request([](const test::Received& r) { return Reply::text(200, "echo " + r.target).split_every(3); });
    asio::io_context io;
    Client client(io.get_executor());
    std::vector<std::future<HttpResult<FullResponse>>> futures;
    // All eight are spawned before a thread starts: run() returns at once when the loop has no
    // work.
    for (int i = 0; i < 8; ++i)
        futures.push_back(asio::co_spawn(io, client.fetch(get(server.url("/r" + std::to_string(i)))), asio::use_future));
    std::vector<std::thread> threads;
    // Four threads run the same loop, so a transfer may be resumed on a different thread from one
    // step to the next.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { io.run(); });
    // The threads end when the loop has run out of work, so the futures below are ready and get()
    // does not block.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        auto r = futures[i].get();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "echo /r" + std::to_string(i));
    }
}

TEST(HttpClient, TimeLimits)
{
    // The replies that must be cut never end (or answer only after a
    // minute): ending with a time-out at all shows the limit; the outer
    // bound only keeps a fault from hanging the suite.
    ScriptedServer server;
    asio::io_context io;
    // An empty detail is found in any message, so for the case of the total limit the error kind
    // is what gets checked.
    struct Case {
        const char* name;
        Reply reply;
        ClientOptions options;
        bool ok;
        const char* detail;
    };
    // In the last case the five gaps between its six pieces already add up to 2,000 ms, more than
    // the 1,500 ms limit, while a single gap is 400 ms. It passes only if the idle clock starts
    // again with the data.
    std::vector<Case> cases = {
        {"total limit covers a streamed body", Reply::openai_sse({"a"}, false).hang(), {.timeout = 300ms}, false, ""},
        {"idle limit cuts a silent body", Reply::openai_sse({"a"}, false).hang(), {.idle_timeout = 250ms}, false,
         "no data received for 250 ms"},
        {"idle limit cuts silent headers", Reply::text(200, "x").delay_head(60s), {.idle_timeout = 250ms}, false,
         "no data received"},
        // Longer in all than the idle limit, with gaps far below it.
        {"steady pieces keep the idle limit away",
         Reply::openai_sse({"a", "b", "c", "d", "e", "f"}).delay_pieces(400ms), {.idle_timeout = 1500ms}, true, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        // The limits belong to the client and not to the request, so each case makes its own;
        // server and loop are shared.
        Client client(io.get_executor(), c.options);
        auto start = Clock::now();
        auto out = run(io, stream_all(client, get(server.url())));
        auto took = Clock::now() - start;
        if (c.ok) {
            EXPECT_FALSE(out.error);
            continue;
        }
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, TransportKind::Timeout);
        EXPECT_NE(out.error->message.find(c.detail), std::string::npos) << out.error->message;
        // Below the 60 seconds after which the delayed head would come, so a reply that did arrive
        // cannot pass for a time-out.
        EXPECT_LT(took, 30s);
        EXPECT_TRUE(describe(*out.error).starts_with("The server did not respond in time."));
    }
}

TEST(HttpClient, CancelTokenStopsTheTransfer)
{
    // Neither reply ever ends on its own: a transfer that ends was stopped.
    {
        SCOPED_TRACE("before the headers: cancelled once the server has the request");
        ScriptedServer server;
        server.push(Reply::text(200, "late").delay_head(60s));
        asio::io_context io;
        Client client(io.get_executor());
        CancelToken token;
        // A second thread is needed because run() keeps this one busy until the transfer ends.
        // Waiting for the request to reach the server makes sure a transfer under way is
        // cancelled, not one that has yet to start.
        std::thread canceller([&] {
            if (server.wait_for_requests(1, 20s))
                token.cancel();
        });
        Request req = get(server.url());
        // The request gets a copy of the token, and cancelling the original reaches it: the copies
        // share one state.
        req.cancel = token;
        auto out = run(io, stream_all(client, std::move(req)));
        // Joined before the first ASSERT. A failed ASSERT returns from the test, and destroying a
        // thread that was not joined ends the whole program.
        canceller.join();
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->cancelled());
        EXPECT_TRUE(server.wait_client_gone(20s)) << "the connection must be closed";
    }
    {
        SCOPED_TRACE("during the body: cancelled once the first piece is in");
        ScriptedServer server;
        server.push(Reply::openai_sse({"first"}, false).hang());
        asio::io_context io;
        Client client(io.get_executor());
        CancelToken token;
        // Written out instead of using stream_all, because the token has to be fired between two
        // reads.
        auto work = [&]() -> asio::awaitable<Streamed> {
            Request req = get(server.url());
            req.cancel = token;
            Streamed out;
            auto resp = co_await client.send(std::move(req));
            if (!resp) {
                out.error = resp.error();
                co_return out;
            }
            for (;;) {
                auto chunk = co_await resp->next_chunk();
                if (!chunk) {
                    out.error = chunk.error();
                    break;
                }
                if (!*chunk)
                    break;
                out.chunks.push_back(std::move(**chunk));
                // The loop goes on after this. The next read must report the cancellation as an
                // error, not as a normal end of the body, and must not wait for data that never
                // comes.
                token.cancel();
            }
            co_return out;
        };
        auto out = run(io, work());
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->cancelled());
        // What was read before the cancellation stays with the caller.
        EXPECT_EQ(joined(out.chunks), "data: first\n\n");
        EXPECT_TRUE(server.wait_client_gone(20s)) << "the connection must be closed";
    }
}

TEST(HttpClient, ATokenFiredOnAnotherThreadLeavesAnEndedLoopAlone)
{
    // A token lives longer than the requests it stops (a chat's, a relay's).
    ScriptedServer server;
    {
        SCOPED_TRACE("fired once the request, its client and its loop are gone");
        server.push(Reply::text(200, "ok"));
        // Declared outside the inner block so that it outlives the loop and the client.
        CancelToken token;
        {
            asio::io_context io;
            Client client(io.get_executor());
            Request req = get(server.url());
            req.cancel = token;
            auto out = run(io, stream_all(client, std::move(req)));
            ASSERT_FALSE(out.error) << out.error->message;
        }
        // Nothing is checked after this. The call itself is the test: reaching for the loop that
        // is gone would be a use of freed memory.
        token.cancel();
    }
    {
        SCOPED_TRACE("fired while the loop that held the response ends");
        // Where the cancellation lands depends on the timing of the threads, so the round is
        // repeated to hit different moments.
        for (int i = 0; i < 20; ++i) {
            server.push(Reply::openai_sse({"first"}, false).hang());
            CancelToken token;
            // Declared outside the inner block so that the thread can still be running while the
            // client and the loop are destroyed; it is joined after that.
            std::optional<std::thread> canceller;
            {
                asio::io_context io;
                Client client(io.get_executor());
                // Declared after the loop and the client, so it is destroyed before them even when
                // the ASSERT below leaves early.
                std::optional<Response> held;
                auto work = [&]() -> asio::awaitable<bool> {
                    Request req = get(server.url());
                    req.cancel = token;
                    auto resp = co_await client.send(std::move(req));
                    // Moving the response out of the coroutine keeps the transfer open after the
                    // coroutine has ended.
                    if (resp)
                        held.emplace(std::move(*resp));
                    co_return held.has_value();
                };
                // Stopped with the response held: the body never ends.
                bool got = false;
                // The open transfer could keep run() from returning, as its body never ends, so
                // the completion handler stops the loop by hand.
                asio::co_spawn(io, work(), [&](std::exception_ptr, bool ok) {
                    got = ok;
                    io.stop();
                });
                io.run();
                // When this fails the thread has not been started yet, so leaving here is no
                // trouble for the empty optional.
                ASSERT_TRUE(got);
                // The token is captured by value, so the thread uses its own copy while this one
                // goes on to tear things down.
                canceller.emplace([token] { token.cancel(); });
                held.reset();
                // A stopped loop returns from run() at once until it is restarted. The second
                // run() lets the work left by dropping the response finish, while the other thread
                // may be cancelling.
                io.restart();
                io.run();
            }
            canceller->join();
        }
    }
}

TEST(HttpClient, ALoopThatEndsWithATransferUnderWayFreesItAndItsCaller)
{
    // What the waiting caller holds (here a marker) goes with the loop, as
    // it does for any other operation the loop never completed.
    ScriptedServer server;
    for (bool body : {false, true}) {
        SCOPED_TRACE(body ? "waiting for the body" : "waiting for the headers");
        server.push(body ? Reply::openai_sse({"first"}, false).hang() : Reply::text(200, "late").delay_head(60s));
        // The coroutine's closure takes over the only strong pointer, so the weak one expires
        // exactly when that closure is destroyed.
        auto marker = std::make_shared<int>(0);
        std::weak_ptr<int> seen = marker;
        // The server is shared by both passes and keeps its earlier requests, so the one to wait
        // for is the next after those.
        const size_t asked = server.requests().size() + 1;
        {
            asio::io_context io;
            Client client(io.get_executor());
            // The lambda is passed uncalled, and co_spawn keeps it alive along with the coroutine.
            // Calling it here would destroy the closure at the end of the statement and leave the
            // coroutine reading captures that are gone.
            asio::co_spawn(
                io,
                [&client, &server, marker = std::move(marker), body]() -> asio::awaitable<void> {
                    auto resp = co_await client.send(get(server.url()));
                    while (resp && body && co_await resp->next_chunk()) {
                    }
                },
                asio::detached);
            // Runs the loop in steps of 10 ms until the server has the request, for at most about
            // 5 seconds.
            for (int i = 0; i < 500 && server.requests().size() < asked; ++i)
                io.run_for(10ms);
            // Time for the head and first piece to come in, so that in the body pass the caller is
            // waiting in next_chunk and no longer in send.
            io.run_for(100ms);
            // The marker must still be held here: a caller that had already finished would make
            // the check after the block pass for nothing.
            ASSERT_FALSE(seen.expired());
        }
        EXPECT_TRUE(seen.expired()) << "the caller and its transfer were never freed";
    }
}

TEST(HttpClient, DroppingTheResponseOrLosingARaceStopsTheTransfer)
{
    for (bool race : {false, true}) {
        SCOPED_TRACE(race ? "awaitable race" : "response dropped");
        ScriptedServer server;
        server.push(Reply::openai_sse({"x"}, false).hang());
        asio::io_context io;
        Client client(io.get_executor());
        // Without the race the coroutine simply ends after the headers, and the response goes with
        // its frame. That alone must close the connection.
        auto work = [&]() -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            auto resp = co_await client.send(get(server.url()));
            EXPECT_TRUE(resp);
            if (race) {
                // The first piece comes (the generous timer loses); the
                // second never does (the short timer wins, however slow the
                // machine).
                auto ex = co_await asio::this_coro::executor;
                asio::steady_timer generous(ex, 30s);
                auto winner = co_await (resp->next_chunk() || generous.async_wait(asio::use_awaitable));
                EXPECT_EQ(winner.index(), 0u);
                asio::steady_timer brief(ex, 50ms);
                // When the short timer wins, the pending read is cancelled, and with it the whole
                // transfer, not just this one wait.
                auto second = co_await (resp->next_chunk() || brief.async_wait(asio::use_awaitable));
                EXPECT_EQ(second.index(), 1u);
                // A read after a lost race must fail with the cancellation at once. Waiting again
                // would hang, as the server sends nothing more.
                auto after = co_await resp->next_chunk();
                EXPECT_FALSE(after);
                EXPECT_TRUE(after.error().cancelled());
            }
        };
        run(io, work());
        EXPECT_TRUE(server.wait_client_gone(20s));
    }
}

TEST(HttpClient, RedirectsKeepCredentialsOnlyWithinTheOrigin)
{
    ScriptedServer a;
    ScriptedServer b;
    asio::io_context io;
    auto with_auth = [](std::string url) {
        Request r;
        r.method = "POST";
        r.url = std::move(url);
        r.body = "{}";
        r.headers.add("Content-Type", "application/json");
        r.headers.add("Authorization", "Bearer sk-secret");
        r.headers.add("x-api-key", "sk-secret");
        r.headers.add("X-Session", "plain");
        // The last argument marks a header as secret. X-Token needs it because the client does not
        // know the name; Authorization and x-api-key are treated as credentials without it, and
        // X-Session, unmarked, counts as an ordinary header.
        r.headers.add("X-Token", "marked", true);
        return r;
    };

    {
        SCOPED_TRACE("not followed unless asked");
        a.push(Reply::redirect(302, b.url("/x")));
        Client client(io.get_executor());
        auto out = run(io, client.fetch(with_auth(a.url("/start"))));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->status, 302);
        // The count shows that the other server was never contacted, which the 302 handed back to
        // the caller does not prove by itself.
        EXPECT_EQ(b.request_count(), 0u);
    }
    {
        SCOPED_TRACE("same origin keeps them; 307 keeps method and body");
        // Queued replies are used up in order: the redirect answers "/start", the text answers
        // "/next".
        a.push(Reply::redirect(307, "/next"));
        a.push(Reply::text(200, "done"));
        Client client(io.get_executor(), {.follow_redirects = true});
        auto out = run(io, client.fetch(with_auth(a.url("/start"))));
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->body, "done");
        // The response carries the address it finally came from, not the one asked for.
        EXPECT_EQ(out->url, a.url("/next"));
        auto second = a.requests().back();
        EXPECT_EQ(second.method, "POST");
        EXPECT_EQ(second.body, "{}");
        EXPECT_EQ(second.header("authorization"), "Bearer sk-secret");
        EXPECT_EQ(second.header("x-api-key"), "sk-secret");
    }
    {
        SCOPED_TRACE("another origin loses them; 303 turns into GET");
        a.push(Reply::redirect(303, b.url("/elsewhere")));
        b.push(Reply::text(200, "there"));
        Client client(io.get_executor(), {.follow_redirects = true});
        auto out = run(io, client.fetch(with_auth(a.url("/start"))));
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->body, "there");
        // Index 0 is this request because the block above left the second server without any.
        auto got = b.requests().at(0);
        EXPECT_EQ(got.method, "GET");
        EXPECT_EQ(got.body, "");
        EXPECT_FALSE(got.header("authorization"));
        EXPECT_FALSE(got.header("x-api-key"));
        EXPECT_FALSE(got.header("x-token"));
        // The switch to GET drops the body, and the header describing it must go as well.
        EXPECT_FALSE(got.header("content-type"));
        EXPECT_EQ(got.header("x-session"), "plain");
    }
    {
        SCOPED_TRACE("loops and other schemes end the request");
        // Answers every request with one more redirect, so only the limit of 3 can end the chain.
        a.on_request([&](const test::Received&) { return Reply::redirect(302, "/again"); });
        Client client(io.get_executor(), {.follow_redirects = true, .max_redirects = 3});
        auto out = run(io, client.fetch(get(a.url("/loop"))));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().curl_code, CURLE_TOO_MANY_REDIRECTS);
        a.on_request([&](const test::Received&) { return Reply::redirect(302, "file:///etc/passwd"); });
        out = run(io, client.fetch(get(a.url("/file"))));
        ASSERT_FALSE(out);
        // The new address is held to the same scheme check as a first one, so a redirect cannot
        // lead to a local file.
        EXPECT_EQ(out.error().kind, TransportKind::InvalidUrl);
    }
}

// A Location whose authority reads differently to different URL readers:
// the request goes where the one reader reads the host, and the caller's
// credentials are dropped whenever that origin changes. The other host is
// a real server on another loopback address.
TEST(HttpClient, RedirectsAreReadAndJudgedByOneReader)
{
    ScriptedServer a;
    // Same machine, but another host name and so another origin. The system must let a server bind
    // 127.0.0.2.
    ScriptedServer b("127.0.0.2");
    asio::io_context io;
    auto with_auth = [](std::string url) {
        Request r;
        r.url = std::move(url);
        r.headers.add("Authorization", "Bearer sk-secret");
        r.headers.add("Cookie", "sid=secret");
        r.headers.add("Proxy-Authorization", "Basic c2VjcmV0");
        r.headers.add("X-Token", "marked", true);
        r.headers.add("X-Plain", "kept");
        return r;
    };
    struct Case {
        std::string location;
        bool to_b;  // the request lands on the other host
    };
    const std::string a_host = fmt::format("127.0.0.1:{}", a.port());
    const std::string b_host = fmt::format("127.0.0.2:{}", b.port());
    // A backslash reads as a slash, so in the first case the host ends before it and the rest,
    // with the @, is path. Without a backslash, what stands before the @ is user information and
    // the host follows it. "%31%32%37" decodes to 127 and 0x7f is 127, so both spell the second
    // host. A # ends the authority too. "http:/file" names no host and stays on the first server.
    const Case cases[] = {
        {fmt::format("http://{}\\@{}/file", b_host, a_host), true},
        {fmt::format("//{}\\@{}/file", b_host, a_host), true},
        {fmt::format("/\\{}/file", b_host), true},
        {fmt::format("\\\\{}/file", b_host), true},
        {fmt::format("http:\\\\{}/file", b_host), true},
        {fmt::format("http://{}@{}/file", a_host, b_host), true},
        {fmt::format("http://%31%32%37.0.0.2:{}/file", b.port()), true},
        {fmt::format("http://0x7f.0.0.2:{}/file", b.port()), true},
        {fmt::format("http://{}#@{}/file", b_host, a_host), true},
        {"http:/file", false},
        {"/file", false},
        {fmt::format("http://user@{}/file", a_host), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // The servers are shared by all cases, so requests are counted from here: one on each when
        // the redirect crosses over, two on the first when it does not.
        size_t a_before = a.request_count();
        size_t b_before = b.request_count();
        a.push(Reply::redirect(302, c.location));
        (c.to_b ? b : a).push(Reply::text(200, "there"));
        Client client(io.get_executor(), {.follow_redirects = true});
        auto out = run(io, client.fetch(with_auth(a.url("/start"))));
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->body, "there");
        // ASSERT and not EXPECT: a request that went astray leaves a queued reply behind, which
        // would answer the wrong request in the next case.
        ASSERT_EQ(b.request_count(), b_before + (c.to_b ? 1 : 0));
        ASSERT_EQ(a.request_count(), a_before + (c.to_b ? 1 : 2));
        auto got = (c.to_b ? b : a).requests().back();
        EXPECT_EQ(got.header("x-plain"), "kept");
        if (c.to_b) {
            // (A user name in the Location itself may come as libcurl's
            // Basic header: the redirecting server's, not the caller's.)
            EXPECT_NE(got.header("authorization").value_or(""), "Bearer sk-secret");
            EXPECT_FALSE(got.header("cookie"));
            EXPECT_FALSE(got.header("proxy-authorization"));
            EXPECT_FALSE(got.header("x-token"));
        } else {
            // Holds for the case with a user name in the Location as well: the origin is the same,
            // and the caller's own header wins over the one that name could produce.
            EXPECT_EQ(got.header("authorization"), "Bearer sk-secret");
            EXPECT_EQ(got.header("cookie"), "sid=secret");
        }
    }
}

TEST(HttpClient, MultipartFormBody)
{
    ScriptedServer server;
    server.push(Reply::json(200, "{}"));
    asio::io_context io;
    Client client(io.get_executor());
    Request req;
    req.method = "POST";
    req.url = server.url("/upload");
    // A part is given as name, content, file name and type. The explicit length takes the content
    // past the zero byte after RIFF, where a plain C string would end.
    req.form = {{"model", "whisper-1", {}, {}},
                {"file", std::string("RIFF\0\x01bin", 9), "audio.wav", "audio/wav"}};
    auto out = run(io, client.fetch(std::move(req)));
    ASSERT_TRUE(out) << out.error().message;
    auto got = server.requests().at(0);
    auto type = got.header("content-type").value_or("");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // The boundary differs from request to request, so it is read back from the header; the first
    // equals sign there is the one after "boundary".
    std::string boundary = type.substr(type.find('=') + 1);
    const std::string& body = got.body;
    // A part with neither file name nor type gets no Content-Type line: the blank line follows the
    // disposition directly.
    EXPECT_NE(body.find("--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                        "Content-Type: audio/wav\r\n\r\n" +
                        std::string("RIFF\0\x01bin", 9)),
              std::string::npos);
    EXPECT_TRUE(body.ends_with("--" + boundary + "--\r\n"));

    // A request may have a body or a form. With both set it fails, instead of one of them being
    // dropped unnoticed.
    Request both;
    both.method = "POST";
    both.url = server.url();
    both.body = "x";
    both.form = {{"a", "b", {}, {}}};
    EXPECT_FALSE(run(io, client.fetch(std::move(both))));
}

TEST(HttpClient, FailuresAreClassifiedAndWorded)
{
    ScriptedServer server;
    asio::io_context io;
    // One client serves all the cases, so a failed transfer must not spoil the ones after it.
    Client client(io.get_executor());
    struct Case {
        const char* name;
        std::string url;
        // Empty where the request never gets as far as the server; a reply queued there would be
        // left over and answer a later case.
        std::optional<Reply> reply;
        TransportKind kind;
        const char* sentence;
    };
    // The sentences that end in an open bracket also check that the technical detail follows in
    // brackets. For a bad URL there is no such sentence, and the message itself comes first.
    std::vector<Case> cases = {
        {"only http and https", "ftp://127.0.0.1/file", {}, TransportKind::InvalidUrl, "unsupported URL scheme"},
        {"no file URLs", "file:///etc/passwd", {}, TransportKind::InvalidUrl, "unsupported URL scheme"},
        {"malformed", "http://", {}, TransportKind::InvalidUrl, "malformed URL"},
        {"refused", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/", {}, TransportKind::Refused,
         "Connection to the server was refused. The server may be down, or your network is blocking it. ("},
        {"dropped mid-body", server.url(), Reply::openai_sse({"a", "b"}).drop(), TransportKind::Closed,
         "The connection to the server was closed unexpectedly. Check your network and try again. ("},
        {"dropped without length", server.url(), Reply::text(200, "abc").drop(), TransportKind::Closed,
         "The connection to the server was closed unexpectedly."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            server.push(*c.reply);
        auto out = run(io, stream_all(client, get(c.url)));
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, c.kind) << out.error->message;
        EXPECT_TRUE(describe(*out.error).starts_with(c.sentence)) << describe(*out.error);
    }
}

TEST(HttpClient, CurlCodesChooseTheSentence)
{
    struct Case {
        CURLcode code;
        TransportKind kind;
        const char* sentence;
    };
    std::vector<Case> cases = {
        {CURLE_COULDNT_RESOLVE_HOST, TransportKind::Resolve,
         "Could not reach the AI provider (the server address could not be resolved). Check your internet "
         "connection."},
        {CURLE_COULDNT_RESOLVE_PROXY, TransportKind::Proxy,
         "Could not connect through your network proxy. Check your proxy settings."},
        {CURLE_SSL_CONNECT_ERROR, TransportKind::Tls,
         "Could not establish a secure connection to the AI provider (TLS handshake failed)."},
        {CURLE_PEER_FAILED_VERIFICATION, TransportKind::Certificate,
         "The AI provider's security certificate could not be verified."},
        {CURLE_OPERATION_TIMEDOUT, TransportKind::Timeout,
         "The AI provider did not respond in time. Check your network and try again."},
        {CURLE_GOT_NOTHING, TransportKind::Closed,
         "The connection to the AI provider was closed unexpectedly. Check your network and try again."},
        {CURLE_COULDNT_CONNECT, TransportKind::Refused,
         "Connection to the AI provider was refused. The provider may be down, or your network is blocking it."},
        {CURLE_TOO_MANY_REDIRECTS, TransportKind::Other, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(c.code));
        // The line break at the end of the detail is cut off, so the text can be put inside
        // brackets.
        auto e = detail::classify(c.code, nullptr, "detail text\n");
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, "detail text");
        // Two forms of the name: the full one where the peer is first mentioned, the short one
        // where it comes up again, as in "The provider may be down". The proxy sentence uses
        // neither.
        PeerWords words{"AI provider", "provider"};
        EXPECT_EQ(transport_sentence(e.kind, words), c.sentence);
        // A kind without a sentence of its own, as for too many redirects, shows the detail alone
        // and without brackets.
        EXPECT_EQ(describe(e, words), *c.sentence ? std::string(c.sentence) + " (detail text)" : "detail text");
    }
    // With no sentence and a blank detail there is nothing to show, so a general text stands in.
    EXPECT_EQ(describe(TransportError{TransportKind::Other, 0, "  "}), "Network error");
    // A detail of 300 characters is cut to its first 200, with no mark at the cut.
    std::string long_detail(300, 'x');
    EXPECT_EQ(describe(TransportError{TransportKind::Other, 0, long_detail}), std::string(200, 'x'));
}

TEST(HttpHeaders, LookupIsCaseInsensitiveAndDebugTextHidesCredentials)
{
    Headers h;
    h.add("Authorization", "Bearer sk-1");
    h.add("x-api-key", "sk-2");
    h.add("X-Secret", "sk-3", true);
    h.add("Content-Type", "application/json");
    EXPECT_EQ(h.get("content-type"), "application/json");
    EXPECT_EQ(h.get("X-API-KEY"), "sk-2");
    EXPECT_FALSE(h.get("missing"));
    std::string dbg = h.to_debug_string();
    // All three secret values begin with "sk-", so one search covers the two names known as
    // credentials and the one marked by hand.
    EXPECT_EQ(dbg.find("sk-"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("Content-Type: application/json"), std::string::npos);
    // Replaces the entry whatever the case of its name: there are still four headers, where a
    // second add would make five.
    h.set("content-type", "text/plain");
    EXPECT_EQ(h.size(), 4u);
    EXPECT_EQ(h.get("Content-Type"), "text/plain");
}

}  // namespace
}  // namespace pelunox::http
