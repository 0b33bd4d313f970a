// Tool calls from a turn's code action: the interpreter runs a loop of 1000
// calls of the test server's echo under its offered name, and each goes the
// way a turn's code goes (the code-action tool callback, the manager's
// routing, the client, the session, the transport), on the manager's own
// multi-thread runtime; beside it the SDK's node client makes its 1000 calls
// of the same tool on the same kind of server. Over stdio (the test server
// as a child) and streamable HTTP (one test server), in five interleaved
// rounds (ours, then the reference); prints the median over the rounds of
// the mean time per call and the ratio ours / reference. A bare client runs in
// the same rounds as well, the floor the server and the connection set: over
// stdio one thread writing each request line to a server of its own and
// blocking for the answer's line, over HTTP one thread posting each request on
// one kept connection to the same server and blocking for the whole answer;
// each builds its request as a JSON message and writes its text, and parses
// the answer (the event's data over HTTP) as JSON and takes its result, as any
// client must. A round of a thousand calls lasts long enough (tens of
// milliseconds at the least) that one late wake-up on a busy machine does not
// decide it. A server's own code speeds up with use for thousands of requests
// (node compiles it as it goes), so that whatever runs later would gain: every
// server is put through kServerWarmup calls before it is timed (ours by a code
// action before the first round, the bare stdio client's own server each time,
// the HTTP server by the bare client), and from round to round the order turns
// round (ours, SDK, bare; then bare, SDK, ours). Every allocation of the
// program is counted: it prints what a call allocates, ours and the bare
// HTTP client's (with its thread's CPU time and context switches).
//
//   mcp_bench code_action [ROUNDS] [stdio|http]   (both transports by default)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/code/code_callback.hpp"
#include "executor/exec.hpp"
#include "mcp/harness.hpp"
#include "mcp/manager.hpp"
#include "platform/runtime.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Every allocation of the program is counted, to show what a call allocates.
namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kWarmup = 30;
constexpr int kCalls = 1000;
constexpr int kServerWarmup = 3000;

std::string calls_code(int n)
{
    return "for i in range(" + std::to_string(n) +
           "):\n"
           "    answer = mcp_bench_echo(text=\"hello\")\n"
           "print(answer)\n";
}

// What this process (or thread) spent, per call: wall time, CPU time of
// all its threads, context switches (voluntary and not) and allocations
// (of the whole process).
struct Spent {
    double wall_us = 0, cpu_us = 0, switches = 0, allocations = 0;
};

Spent process_usage(int who = RUSAGE_SELF)
{
    rusage u{};
    ::getrusage(who, &u);
    auto us = [](timeval t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return {0, us(u.ru_utime) + us(u.ru_stime), double(u.ru_nvcsw + u.ru_nivcsw),
            double(g_allocations.load(std::memory_order_relaxed))};
}

Spent per_call(const Spent& before, const Spent& after, double wall_us, int n)
{
    return {wall_us / n, (after.cpu_us - before.cpu_us) / n, (after.switches - before.switches) / n,
            (after.allocations - before.allocations) / n};
}

Spent code_action(const std::shared_ptr<const agent::CodeToolContext>& ctx, int n)
{
    executor::PythonExecutor interp;
    Spent before = process_usage();
    auto start = Steady::now();
    auto out = interp.execute(calls_code(n), agent::code_tool_callback(ctx));
    double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    Spent after = process_usage();
    if (!out)
        throw std::runtime_error("the code action failed: " + out.error().message());
    if (out->output != "hello")
        throw std::runtime_error("the code action printed " + out->output);
    return per_call(before, after, us, n);
}

// The SDK client's mean time per call over its calls after the warm-up.
double reference(const std::vector<std::string>& target)
{
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {mcp::test::kPeers + "/reference_client.mjs", "bench", std::to_string(kWarmup + kCalls), "echo",
              R"({"text":"hello"})"};
    o.args.insert(o.args.end(), target.begin(), target.end());
    auto r = platform::run_captured(o, {.timeout = 300s});
    if (!r || !r->status || !r->status->success())
        throw std::runtime_error("reference client failed: " + (r ? r->err.text() : r.error().message()));
    std::vector<double> us;
    for (auto& v : Json::parse(r->out.text()))
        us.push_back(v.get<double>());
    us.erase(us.begin(), us.begin() + std::min<size_t>(kWarmup, us.size()));
    return std::accumulate(us.begin(), us.end(), 0.0) / us.size();
}

// What a client does for a request: builds the message and writes its
// text ({"jsonrpc":"2.0","id":ID,"method":"tools/call","params":{"name":
// "echo","arguments":{"text":"hello"}}}, the bytes the code action sends).
std::string call_request(int id)
{
    Json arguments = Json::object();
    arguments["text"] = "hello";
    Json params = Json::object();
    params["name"] = "echo";
    params["arguments"] = std::move(arguments);
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = "tools/call";
    message["params"] = std::move(params);
    return message.dump();
}

// What a client does with an answer: parses it and takes its result.
void take_result(std::string_view text)
{
    Json answer = Json::parse(text);
    auto result = answer.find("result");
    if (result == answer.end())
        throw std::runtime_error("bare client: the answer holds no result: " + std::string(text));
    Json taken = std::move(*result);
    if (!taken.is_object())
        throw std::runtime_error("bare client: the result is not an object");
}

// The bare client's mean time per call over its calls after the warm-up.
double bare_stdio(const mcp::McpServerConfig& config)
{
    platform::SpawnOptions o;
    o.program = *config.command;
    o.args = config.args;
    o.stdin_mode = platform::Stdio::Pipe;
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Inherit;
    auto child = platform::Process::spawn(o);
    if (!child)
        throw std::runtime_error("bare client: " + child.error().message());
    platform::UniqueFd in = child->take_stdin(), out = child->take_stdout();
    std::string pending;
    auto exchange = [&](const std::string& line, bool answered) {
        for (size_t done = 0; done < line.size();) {
            ssize_t n = ::write(in.get(), line.data() + done, line.size() - done);
            if (n <= 0)
                throw std::runtime_error("bare client: the server's input closed");
            done += size_t(n);
        }
        while (answered) {
            if (size_t nl = pending.find('\n'); nl != std::string::npos) {
                take_result(std::string_view(pending).substr(0, nl));
                pending.erase(0, nl + 1);
                return;
            }
            char chunk[4096];
            ssize_t n = ::read(out.get(), chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("bare client: the server's output closed");
            pending.append(chunk, size_t(n));
        }
    };
    exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
             R"("capabilities":{},"clientInfo":{"name":"bare","version":"1"}}})"
             "\n",
             true);
    exchange(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
             "\n",
             false);
    auto call = [&](int id) { exchange(call_request(id) + "\n", true); };
    for (int i = 1; i <= kServerWarmup; ++i)
        call(i);
    auto start = Steady::now();
    for (int i = 1; i <= kCalls; ++i)
        call(kServerWarmup + i);
    double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count() / kCalls;
    in.reset();  // end of input: the server leaves
    (void)child->wait_exit(5s);
    child->kill_tree();
    (void)child->reap();
    return us;
}

// The bare client over streamable HTTP: a session of its own on the server
// at `url` (http://127.0.0.1:PORT/PATH), every request posted on one kept
// connection, each answer read to its end (its length, or its last chunk)
// before the next request goes; `calls` of them are timed (and what its
// thread spent on them).
Spent bare_http(const std::string& url, int calls = kCalls)
{
    const std::string rest = url.substr(url.find("//") + 2);
    const std::string host_port = rest.substr(0, rest.find('/'));
    const std::string path = rest.substr(host_port.size());
    const int port = std::atoi(host_port.substr(host_port.find(':') + 1).c_str());
    platform::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock.get() < 0 || ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bare HTTP client: cannot connect to " + url);
    int one = 1;
    ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending, session, body;
    auto fill = [&] {
        char chunk[16384];
        ssize_t n = ::read(sock.get(), chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("bare HTTP client: the server closed the connection");
        pending.append(chunk, size_t(n));
    };
    auto lowered = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    // Posts one message and reads the whole answer into `body`; answers its
    // headers.
    auto post = [&](const std::string& message) {
        std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + host_port +
                              "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                              "MCP-Protocol-Version: 2025-06-18\r\n";
        if (!session.empty())
            request += "Mcp-Session-Id: " + session + "\r\n";
        request += "Content-Length: " + std::to_string(message.size()) + "\r\n\r\n" + message;
        for (size_t done = 0; done < request.size();) {
            ssize_t n = ::write(sock.get(), request.data() + done, request.size() - done);
            if (n <= 0)
                throw std::runtime_error("bare HTTP client: the connection closed");
            done += size_t(n);
        }
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
            fill();
        std::string head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);
        const std::string lower = lowered(head);
        body.clear();
        if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            while (pending.size() < length)
                fill();
            body.assign(pending, 0, length);
            pending.erase(0, length);
        } else if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            for (;;) {
                size_t line;
                while ((line = pending.find("\r\n")) == std::string::npos)
                    fill();
                size_t size = std::strtoul(pending.c_str(), nullptr, 16);
                while (pending.size() < line + 2 + size + 2)
                    fill();
                body.append(pending, line + 2, size);
                pending.erase(0, line + 2 + size + 2);
                if (size == 0)
                    break;
            }
        }
        return head;
    };
    const std::string head =
        post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
             R"("capabilities":{},"clientInfo":{"name":"bare","version":"1"}}})");
    if (size_t at = lowered(head).find("\r\nmcp-session-id:"); at != std::string::npos) {
        size_t from = head.find_first_not_of(' ', at + 17);
        session = head.substr(from, head.find("\r\n", from) - from);
    }
    (void)post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // The answer comes as one event, or as the body itself.
    auto call = [&](int id) {
        const std::string head = post(call_request(id));
        if (lowered(head).find("\r\ncontent-type: text/event-stream") == std::string::npos)
            return take_result(body);
        size_t data = body.find("data:");
        if (data == std::string::npos)
            throw std::runtime_error("bare HTTP client: the event holds no data: " + body);
        data = body.find_first_not_of(' ', data + 5);
        take_result(std::string_view(body).substr(data, body.find('\n', data) - data));
    };
    for (int i = 1; i <= kWarmup; ++i)
        call(i);
    Spent before = process_usage(RUSAGE_THREAD);
    auto start = Steady::now();
    for (int i = 1; i <= calls; ++i)
        call(kWarmup + i);
    double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    return per_call(before, process_usage(RUSAGE_THREAD), us, calls);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Connects the server as "bench", then runs the interleaved rounds.
int measure(const char* what, mcp::McpServerConfig config, const std::vector<std::string>& target, int rounds)
{
    platform::Runtime runtime;  // the manager's: one thread per processor
    config.name = "bench";
    // Connected on that runtime, as the manager connects its servers.
    auto client = boost::asio::co_spawn(runtime.executor(), mcp::McpClient::connect(config, std::nullopt),
                                        boost::asio::use_future)
                      .get();
    if (!client) {
        std::fprintf(stderr, "%s: %s\n", what, client.error().message().c_str());
        return 1;
    }
    pelunox::test::TempDir dir;
    auto manager = std::make_shared<mcp::McpManager>(dir.path());
    manager->register_client("bench", std::move(*client));

    auto ctx = std::make_shared<agent::CodeToolContext>();
    ctx->runtime = runtime.executor();
    ctx->agent_name = "build";
    ctx->session_id = "bench";
    ctx->message_id = "bench";
    ctx->mcp = manager;
    (void)code_action(ctx, kServerWarmup);
    if (config.url)
        (void)bare_http(*config.url, kServerWarmup);

    std::vector<double> mine, theirs, floor, cpu, switches, allocations, floor_cpu, floor_switches, floor_allocations;
    auto ours = [&] {
        Spent spent = code_action(ctx, kCalls);
        mine.push_back(spent.wall_us);
        cpu.push_back(spent.cpu_us);
        switches.push_back(spent.switches);
        allocations.push_back(spent.allocations);
    };
    auto bare = [&] {
        if (!config.url)
            return floor.push_back(bare_stdio(config));
        Spent spent = bare_http(*config.url);
        floor.push_back(spent.wall_us);
        floor_cpu.push_back(spent.cpu_us);
        floor_switches.push_back(spent.switches);
        floor_allocations.push_back(spent.allocations);
    };
    for (int round = 0; round < rounds; ++round) {
        const bool ours_first = round % 2 == 0;
        ours_first ? ours() : bare();
        theirs.push_back(reference(target));
        ours_first ? bare() : ours();
        std::printf("  %s round %d (%s first): ours %.0f us, SDK node client %.0f us, bare client %.0f us per call\n",
                    what, round + 1, ours_first ? "ours" : "bare", mine.back(), theirs.back(), floor.back());
    }
    std::printf("%s: code action %.0f us per call (%.0f us CPU, %.1f context switches of this process); SDK node "
                "client %.0f us per call; ratio %.2f\n",
                what, median(mine), median(cpu), median(switches), median(theirs), median(mine) / median(theirs));
    std::printf("%s: bare client %.0f us per call; code action / bare client %.2f\n", what, median(floor),
                median(mine) / median(floor));
    std::printf("%s: allocations per call: code action %.1f", what, median(allocations));
    if (!floor_cpu.empty())
        std::printf(", bare client %.1f (its thread's CPU %.0f us, %.1f context switches per call)",
                    median(floor_allocations), median(floor_cpu), median(floor_switches));
    std::printf("\n");
    manager->disconnect("bench");
    return 0;
}

}  // namespace

int code_action_bench_main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string only = argc > 2 ? argv[2] : "";
    mcp::McpServerConfig stdio;
    stdio.command = "node";
    stdio.args = {mcp::test::kPeers + "/test_server.mjs", "--stdio"};
    std::vector<std::string> stdio_target{"stdio", *stdio.command};
    stdio_target.insert(stdio_target.end(), stdio.args.begin(), stdio.args.end());
    if (only != "http")
        if (int rc = measure("1000 echo calls over stdio", stdio, stdio_target, rounds))
            return rc;
    if (only == "stdio")
        return 0;

    mcp::test::NodeTestServer server;
    mcp::McpServerConfig http;
    http.type = "http";
    http.url = server.url("/mcp");
    return measure("1000 echo calls over streamable HTTP", http, {"http", server.url("/mcp")}, rounds);
}
