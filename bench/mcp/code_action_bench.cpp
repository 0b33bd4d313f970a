// Tool calls from a turn's code action: the interpreter runs a loop of 200
// calls of the test server's echo under its offered name, and each goes the
// way a turn's code goes (the code-action tool callback, the manager's
// routing, the client, the session, the transport), on the manager's own
// multi-thread runtime; beside it the SDK's node client makes its 200 calls
// of the same tool on the same kind of server. Over stdio (the test server
// as a child) and streamable HTTP (one test server), in five interleaved
// rounds (ours, then the reference); prints the median over the rounds of
// the mean time per call and the ratio ours / reference.
//
//   mcp_bench code_action [ROUNDS] [stdio|http]   (both transports by default)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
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

namespace {

constexpr int kWarmup = 30;
constexpr int kCalls = 200;

std::string calls_code(int n)
{
    return "for i in range(" + std::to_string(n) +
           "):\n"
           "    answer = mcp_bench_echo(text=\"hello\")\n"
           "print(answer)\n";
}

// What this process spent on one code action, per call: wall time, CPU time
// of all its threads, and context switches (voluntary and not).
struct Spent {
    double wall_us = 0, cpu_us = 0, switches = 0;
};

Spent process_usage()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto us = [](timeval t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return {0, us(u.ru_utime) + us(u.ru_stime), double(u.ru_nvcsw + u.ru_nivcsw)};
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
    return {us / n, (after.cpu_us - before.cpu_us) / n, (after.switches - before.switches) / n};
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
    (void)code_action(ctx, kWarmup);

    std::vector<double> mine, theirs, cpu, switches;
    for (int round = 0; round < rounds; ++round) {
        Spent spent = code_action(ctx, kCalls);
        mine.push_back(spent.wall_us);
        cpu.push_back(spent.cpu_us);
        switches.push_back(spent.switches);
        theirs.push_back(reference(target));
        std::printf("  %s round %d: ours %.0f us, SDK node client %.0f us per call\n", what, round + 1,
                    mine.back(), theirs.back());
    }
    std::printf("%s: code action %.0f us per call (%.0f us CPU, %.1f context switches of this process); SDK node "
                "client %.0f us per call; ratio %.2f\n",
                what, median(mine), median(cpu), median(switches), median(theirs), median(mine) / median(theirs));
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
        if (int rc = measure("200 echo calls over stdio", stdio, stdio_target, rounds))
            return rc;
    if (only == "stdio")
        return 0;

    mcp::test::NodeTestServer server;
    mcp::McpServerConfig http;
    http.type = "http";
    http.url = server.url("/mcp");
    return measure("200 echo calls over streamable HTTP", http, {"http", server.url("/mcp")}, rounds);
}
