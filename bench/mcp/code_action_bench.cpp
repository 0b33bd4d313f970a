// Tool calls from a turn's code action: the interpreter runs a loop of the
// test server's echo under its offered name, and each call goes the way a
// turn's code goes (the code-action tool callback, the manager's routing,
// the client, the session, the transport), on the manager's own
// multi-thread runtime; beside it the SDK's node client makes its 1000 calls
// of the same tool on the same kind of server. Over stdio (the test server
// as a child) and streamable HTTP (one test server), in five rounds; prints
// the median over the rounds of the mean time per call and the ratio ours /
// reference. A bare client runs in the same rounds as well, the floor the
// server and the connection set: over stdio one thread writing each request
// line to a server of its own and blocking for the answer's line, over HTTP
// one thread posting each request on one kept connection to the same server
// and blocking for the whole answer; each builds its request as a JSON
// message and writes its text, and parses the answer (the event's data over
// HTTP) as JSON and takes its result, as any client must. Ours and the bare
// client make 1000 timed calls a round each, in blocks of 100 taken in turn
// (ours first, then the bare client first, ...): a server's own pace drifts
// over a round (node compiles its code as it goes, collects its garbage now
// and then), and calls side by side in time meet the same server. Every
// server is put through kServerWarmup calls before it is timed (ours by a
// code action before the first round, the bare stdio client's own server
// each round, the HTTP server by the bare client). Every allocation of the
// program is counted: it prints what a call allocates, ours and the bare
// client's (with its thread's CPU time and context switches).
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
#include <memory>
#include <new>
#include <numeric>
#include <optional>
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
constexpr int kBlockCalls = 100;  // a round's calls go in blocks of this many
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

// A bare client: the floor the server and the connection set. It is
// connected and put through its warm-up when made; calls(n) makes n timed
// calls and says what they cost.
class BareClient {
public:
    virtual ~BareClient() = default;
    Spent calls(int n)
    {
        Spent before = process_usage(RUSAGE_THREAD);
        auto start = Steady::now();
        for (int i = 0; i < n; ++i)
            call();
        double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
        return per_call(before, process_usage(RUSAGE_THREAD), us, n);
    }

protected:
    // One request and its answer, taken as any client must.
    virtual void call() = 0;
};

// Over stdio: one thread writing each request line to a server of its own
// (a fresh one for each round, put through kServerWarmup calls) and
// blocking for the answer's line.
class BareStdio final : public BareClient {
public:
    explicit BareStdio(const mcp::McpServerConfig& config)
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
        child_.emplace(std::move(*child));
        in_ = child_->take_stdin();
        out_ = child_->take_stdout();
        exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"bare","version":"1"}}})"
                 "\n",
                 true);
        exchange(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n",
                 false);
        for (int i = 0; i < kServerWarmup; ++i)
            call();
    }
    ~BareStdio() override
    {
        in_.reset();  // end of input: the server leaves
        (void)child_->wait_exit(5s);
        child_->kill_tree();
        (void)child_->reap();
    }

private:
    void call() override { exchange(call_request(++id_) + "\n", true); }
    void exchange(const std::string& line, bool answered)
    {
        for (size_t done = 0; done < line.size();) {
            ssize_t n = ::write(in_.get(), line.data() + done, line.size() - done);
            if (n <= 0)
                throw std::runtime_error("bare client: the server's input closed");
            done += size_t(n);
        }
        while (answered) {
            if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
                take_result(std::string_view(pending_).substr(0, nl));
                pending_.erase(0, nl + 1);
                return;
            }
            char chunk[4096];
            ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("bare client: the server's output closed");
            pending_.append(chunk, size_t(n));
        }
    }

    std::optional<platform::Process> child_;
    platform::UniqueFd in_, out_;
    std::string pending_;
    int id_ = 0;
};

// Over streamable HTTP: a session of its own on the server at `url`
// (http://127.0.0.1:PORT/PATH), every request posted on one kept
// connection, each answer read to its end (its length, or its last chunk)
// before the next request goes.
class BareHttp final : public BareClient {
public:
    explicit BareHttp(const std::string& url)
    {
        const std::string rest = url.substr(url.find("//") + 2);
        host_port_ = rest.substr(0, rest.find('/'));
        path_ = rest.substr(host_port_.size());
        const int port = std::atoi(host_port_.substr(host_port_.find(':') + 1).c_str());
        sock_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sock_.get() < 0 || ::connect(sock_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("bare HTTP client: cannot connect to " + url);
        int one = 1;
        ::setsockopt(sock_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string head =
            post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"bare","version":"1"}}})");
        if (size_t at = lowered(head).find("\r\nmcp-session-id:"); at != std::string::npos) {
            size_t from = head.find_first_not_of(' ', at + 17);
            session_ = head.substr(from, head.find("\r\n", from) - from);
        }
        (void)post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        for (int i = 0; i < kWarmup; ++i)
            call();
    }

private:
    static std::string lowered(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }
    void fill()
    {
        char chunk[16384];
        ssize_t n = ::read(sock_.get(), chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("bare HTTP client: the server closed the connection");
        pending_.append(chunk, size_t(n));
    }
    // Posts one message and reads the whole answer into body_; answers its
    // headers.
    std::string post(const std::string& message)
    {
        std::string request = "POST " + path_ + " HTTP/1.1\r\nHost: " + host_port_ +
                              "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                              "MCP-Protocol-Version: 2025-06-18\r\n";
        if (!session_.empty())
            request += "Mcp-Session-Id: " + session_ + "\r\n";
        request += "Content-Length: " + std::to_string(message.size()) + "\r\n\r\n" + message;
        for (size_t done = 0; done < request.size();) {
            ssize_t n = ::write(sock_.get(), request.data() + done, request.size() - done);
            if (n <= 0)
                throw std::runtime_error("bare HTTP client: the connection closed");
            done += size_t(n);
        }
        size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
            fill();
        std::string head = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        const std::string lower = lowered(head);
        body_.clear();
        if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            while (pending_.size() < length)
                fill();
            body_.assign(pending_, 0, length);
            pending_.erase(0, length);
        } else if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            for (;;) {
                size_t line;
                while ((line = pending_.find("\r\n")) == std::string::npos)
                    fill();
                size_t size = std::strtoul(pending_.c_str(), nullptr, 16);
                while (pending_.size() < line + 2 + size + 2)
                    fill();
                body_.append(pending_, line + 2, size);
                pending_.erase(0, line + 2 + size + 2);
                if (size == 0)
                    break;
            }
        }
        return head;
    }
    // The answer comes as one event, or as the body itself.
    void call() override
    {
        const std::string head = post(call_request(++id_));
        if (lowered(head).find("\r\ncontent-type: text/event-stream") == std::string::npos)
            return take_result(body_);
        size_t data = body_.find("data:");
        if (data == std::string::npos)
            throw std::runtime_error("bare HTTP client: the event holds no data: " + body_);
        data = body_.find_first_not_of(' ', data + 5);
        take_result(std::string_view(body_).substr(data, body_.find('\n', data) - data));
    }

    std::string host_port_, path_;
    platform::UniqueFd sock_;
    std::string pending_, session_, body_;
    int id_ = 0;
};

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
        (void)BareHttp(*config.url).calls(kServerWarmup);

    std::vector<double> mine, theirs, floor, cpu, switches, allocations, floor_cpu, floor_switches, floor_allocations;
    std::vector<double> side_by_side;  // each block's ours / the bare client's block beside it
    for (int round = 0; round < rounds; ++round) {
        theirs.push_back(reference(target));
        std::unique_ptr<BareClient> bare;
        if (config.url)
            bare = std::make_unique<BareHttp>(*config.url);
        else
            bare = std::make_unique<BareStdio>(config);
        // The round's calls go in blocks, ours and the bare client's in
        // turn (ours first, then the bare client first, ...), so that the
        // server's own drift over a round weighs on both alike.
        Spent ours{}, floor_spent{};
        auto add = [](Spent& sum, const Spent& block) {
            sum.wall_us += block.wall_us * kBlockCalls;
            sum.cpu_us += block.cpu_us * kBlockCalls;
            sum.switches += block.switches * kBlockCalls;
            sum.allocations += block.allocations * kBlockCalls;
        };
        for (int block = 0; block < kCalls / kBlockCalls; ++block) {
            Spent mine_block{}, bare_block{};
            if (block % 2 == 0)
                mine_block = code_action(ctx, kBlockCalls);
            bare_block = bare->calls(kBlockCalls);
            if (block % 2 == 1)
                mine_block = code_action(ctx, kBlockCalls);
            add(ours, mine_block);
            add(floor_spent, bare_block);
            side_by_side.push_back(mine_block.wall_us / bare_block.wall_us);
        }
        mine.push_back(ours.wall_us / kCalls);
        cpu.push_back(ours.cpu_us / kCalls);
        switches.push_back(ours.switches / kCalls);
        allocations.push_back(ours.allocations / kCalls);
        floor.push_back(floor_spent.wall_us / kCalls);
        floor_cpu.push_back(floor_spent.cpu_us / kCalls);
        floor_switches.push_back(floor_spent.switches / kCalls);
        floor_allocations.push_back(floor_spent.allocations / kCalls);
        std::printf("  %s round %d: ours %.0f us, SDK node client %.0f us, bare client %.0f us per call (%.2f)\n", what,
                    round + 1, mine.back(), theirs.back(), floor.back(), mine.back() / floor.back());
    }
    std::printf("%s: code action %.0f us per call (%.0f us CPU, %.1f context switches of this process); SDK node "
                "client %.0f us per call; ratio %.2f\n",
                what, median(mine), median(cpu), median(switches), median(theirs), median(mine) / median(theirs));
    std::printf("%s: bare client %.0f us per call; code action / bare client %.2f (blocks side by side: median %.2f "
                "of %zu)\n",
                what, median(floor), median(mine) / median(floor), median(side_by_side), side_by_side.size());
    std::printf("%s: allocations per call: code action %.1f, bare client %.1f (its thread's CPU %.0f us, %.1f "
                "context switches per call)\n",
                what, median(allocations), median(floor_allocations), median(floor_cpu), median(floor_switches));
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
