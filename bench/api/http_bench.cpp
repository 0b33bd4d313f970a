// Throughput of GET /api/health through the API server against a bare
// Beast hello-world server with the same number of threads, and the time
// one broadcast event takes to reach 1,000 clients of /api/events.
//
//   api_bench http [threads=4] [seconds=1] [connections=64] [sse_clients=1000] [rounds=6]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "api/listener.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "api/state.hpp"
#include "app/app_state.hpp"
#include "events/bus.hpp"

using namespace pelunox;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Runs both servers and all their clients in one process, over loopback. Each server has its own
// io_context and threads, and each rate measurement makes a further pool for its clients, so the
// two sides share the machine but no event loop. The rate rounds come first; after them a separate
// single-threaded context holds the event-stream clients, while the main thread publishes one
// event and waits on counters. The run ends by leaving the process directly, with the servers
// still up.
struct Pool {
    asio::io_context io;
    std::vector<std::thread> threads;
    // Keeps run() from returning while the context has nothing to do; without it the threads could
    // end before work arrives.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
    void start(int n)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] { io.run(); });
    }
    ~Pool()
    {
        work.reset();
        // Open connections would keep run() busy after the guard is gone, so the context is
        // stopped before the joins.
        io.stop();
        for (auto& t : threads)
            t.join();
    }
};

// The reference: the smallest keep-alive Beast server, one coroutine per
// connection, answering every request with the same JSON.
asio::awaitable<void> hello_session(tcp::socket socket)
{
    beast::tcp_stream stream(std::move(socket));
    // Lives across requests because a read may take in bytes of the next one, which must be there
    // for the next parse.
    beast::flat_buffer buf;
    boost::system::error_code ec;
    while (true) {
        http::request<http::string_body> req;
        // Errors land in ec instead of being thrown, so a client that closes its connection simply
        // ends the loop, and the socket closes with the stream.
        co_await http::async_read(stream, buf, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = R"({"status":"ok","role":"app"})";
        res.keep_alive(req.keep_alive());
        // Must follow the setting of the body: it derives Content-Length from it, here 28. A
        // keep-alive client needs that length to know where the answer ends.
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
    }
}

asio::awaitable<void> hello_accept(tcp::acceptor& acc)
{
    while (true) {
        // Several threads run the context, so each connection gets its own strand, which keeps its
        // handlers from running at the same time.
        auto [ec, s] = co_await acc.async_accept(asio::make_strand(acc.get_executor()), asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        asio::co_spawn(s.get_executor(), hello_session(std::move(s)), asio::detached);
    }
}

// Keep-alive clients sending GET /api/health in a loop for `seconds`.
double measure_rps(std::uint16_t port, int connections, double seconds, int client_threads)
{
    Pool pool;
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    const std::string request = fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
    for (int i = 0; i < connections; ++i) {
        // Each connection has one request in flight at a time, so the rate is bound by the round
        // trip: 64 connections at 1 ms each give at most 64,000 requests a second. A client whose
        // connect or read throws ends silently, since the completion is detached, and adds nothing
        // more to the count.
        asio::co_spawn(asio::make_strand(pool.io), [&]() -> asio::awaitable<void> {
            tcp::socket s(co_await asio::this_coro::executor);
            co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
            s.set_option(tcp::no_delay(true));
            beast::flat_buffer buf;
            while (!stop) {
                co_await asio::async_write(s, asio::buffer(request), asio::use_awaitable);
                http::response<http::string_body> res;
                co_await http::async_read(s, buf, res, asio::use_awaitable);
                // Counted only once the whole answer has been read and parsed.
                ++done;
            }
        }, asio::detached);
    }
    pool.start(client_threads);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm up
    // The counter is not reset after the warm-up; the rate comes from the difference of two
    // readings.
    long start = done;
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long end = done;
    // The sleep may overrun, so the rate is divided by the time measured: 50,000 answers in 1.25 s
    // give 40,000 requests a second, whatever was asked for.
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    return static_cast<double>(end - start) / elapsed;
}

}  // namespace

int http_bench_main(int argc, char** argv)
{
    int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    int connections = argc > 3 ? std::atoi(argv[3]) : 64;
    int sse_clients = argc > 4 ? std::atoi(argv[4]) : 1000;
    // At least one round, because the median below indexes into its list and cannot take an empty
    // one.
    int rounds = std::max(1, argc > 5 ? std::atoi(argv[5]) : 6);

    // Both ends of each connection are in this process, so 1,000 event clients need about 2,000
    // descriptors, more than the common soft limit of 1,024. The soft limit is raised to the hard
    // one, which needs no privilege.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);

    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/pelunox-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    auto app = app::AppState::new_in_dir(dir);

    // The API server.
    Pool api_pool;
    auto state = api::ApiState::create(app, api_pool.io.get_executor());
    // Port 0 lets the system pick a free port. It is known only after the bind, so the listener
    // comes before the security options that carry the port.
    auto acc = api::bind_listener(api_pool.io.get_executor(), "127.0.0.1", 0);
    auto api_port = acc->local_endpoint().port();
    api::SecurityOptions sec;
    sec.port = api_port;
    // A manager always has the user's credential; the health check goes
    // without it, and the way it is let through is part of what is measured.
    sec.token = "bench-credential";
    auto service = std::make_shared<const api::ApiService>(std::move(*api::router(state)), sec);
    asio::co_spawn(api_pool.io, [&]() -> asio::awaitable<void> { (void)co_await api::serve_connections(*acc, service); },
                   asio::detached);
    api_pool.start(threads);

    // The bare reference.
    Pool ref_pool;
    tcp::acceptor ref_acc(ref_pool.io, {asio::ip::make_address("127.0.0.1"), 0});
    auto ref_port = ref_acc.local_endpoint().port();
    asio::co_spawn(ref_pool.io, hello_accept(ref_acc), asio::detached);
    ref_pool.start(threads);

    // Interleaved rounds, the order turned each round: on a loaded machine
    // the load changes within seconds, and a round of each taken back to
    // back sees the same load; the medians of the rates and of the rounds'
    // ratios are printed.
    int client_threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) - threads);
    std::vector<double> refs, ourss, ratios;
    for (int r = 0; r < rounds; ++r) {
        double ref = 0, ours = 0;
        // Even rounds start with the reference and odd ones with the API server, so with six
        // rounds each goes first three times.
        if (r % 2 == 0) {
            ref = measure_rps(ref_port, connections, seconds, client_threads);
            ours = measure_rps(api_port, connections, seconds, client_threads);
        } else {
            ours = measure_rps(api_port, connections, seconds, client_threads);
            ref = measure_rps(ref_port, connections, seconds, client_threads);
        }
        refs.push_back(ref);
        ourss.push_back(ours);
        ratios.push_back(ours / ref);
    }
    // Takes a copy, so sorting leaves the caller's list alone. An even count averages the middle
    // two: 0.7, 0.8, 0.9 and 1.0 give 0.85.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    // The ratio is the median of the rounds' own ratios, so it need not equal the quotient of the
    // two rates printed before it.
    std::printf("GET /api/health: %.0f req/s; bare Beast: %.0f req/s; ratio %.1f%% (rounds %.1f-%.1f%%; %d rounds of "
                "%.1f s, %d server threads, %d connections)\n",
                median(ourss), median(refs), 100.0 * median(ratios), 100.0 * *low, 100.0 * *high, rounds, seconds,
                threads, connections);

    // SSE fan-out: clients connect, read the head and the first heartbeat,
    // then one broadcast event is timed until every client has it.
    asio::io_context cio;
    std::atomic<int> ready{0}, received{0};
    // Each client writes only its own slot, and does so before raising `received`, so a main
    // thread that sees the count also sees the time. Slots of clients that got nothing keep the
    // clock's epoch.
    std::vector<Clock::time_point> arrival(static_cast<std::size_t>(sse_clients));
    const std::string sse_req = fmt::format("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", api_port);
    for (int i = 0; i < sse_clients; ++i) {
        // `i` is captured by value: the coroutines first run after this loop has ended.
        asio::co_spawn(cio, [&, i]() -> asio::awaitable<void> {
            tcp::socket s(cio);
            co_await s.async_connect({asio::ip::make_address("127.0.0.1"), api_port}, asio::use_awaitable);
            co_await asio::async_write(s, asio::buffer(sse_req), asio::use_awaitable);
            asio::streambuf buf;
            // Bytes read past the match stay in buf, and the next read_until searches them first,
            // so an event that arrives together with the heartbeat is not missed.
            co_await asio::async_read_until(s, buf, "__heartbeat", asio::use_awaitable);
            ++ready;
            co_await asio::async_read_until(s, buf, "bench.ping", asio::use_awaitable);
            arrival[static_cast<std::size_t>(i)] = Clock::now();
            ++received;
        }, asio::detached);
    }
    // One thread runs all clients, so they need no strands; its own work of reading for the other
    // clients is part of each arrival time.
    std::thread client_thread([&] { cio.run(); });
    // One deadline for both waits: if connecting takes 50 s, 10 s are left for the delivery.
    auto wait_until = Clock::now() + std::chrono::seconds(60);
    while (ready < sse_clients && Clock::now() < wait_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The second wait is for the clients that became ready, so a few failed connects do not hold
    // it until the deadline.
    int connected = ready;
    auto t0 = Clock::now();
    events::emit_global(app->events, "bench.ping", Json{{"n", 1}});
    // The polling step does not blur the result, which comes from the clients' own time stamps.
    while (received < connected && Clock::now() < wait_until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Starting from t0 passes over the slots never filled. Arrivals after 3, 7 and 5 ms give 7 ms;
    // with none at all the figure is 0.
    Clock::time_point last = t0;
    for (int i = 0; i < sse_clients; ++i)
        if (arrival[static_cast<std::size_t>(i)] > last)
            last = arrival[static_cast<std::size_t>(i)];
    std::printf("SSE fan-out: %d of %d clients received the broadcast in %.2f ms\n", received.load(), sse_clients,
                std::chrono::duration<double, std::milli>(last - t0).count());
    cio.stop();
    client_thread.join();
    std::filesystem::remove_all(dir);
    std::fflush(stdout);
    // Leaves without running destructors, so the server pools are neither stopped nor joined. It
    // does not flush stdio either, hence the flush before it.
    std::_Exit(0);
}
