// tools/call round trips, one after another, over stdio (server-memory's
// read_graph) and streamable HTTP (the test server's echo tool): our
// backend against the SDK's node client on the same servers in the same
// run, in interleaved rounds (ours, then the reference, five times over) so
// that a busy machine weighs on both alike. Prints the medians over the
// rounds of each round's p50 and p90, and the ratio ours / reference.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "mcp/harness.hpp"
#include "mcp/protocol_backend.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each side makes 30 + 200 = 230 timed calls per round, and figures() discards the first 30.
constexpr int kWarmup = 30;
constexpr int kCalls = 200;
constexpr int kRounds = 5;

struct Figures {
    double p50 = 0, p90 = 0;
};

// Expects one round's latencies in call order, because the warm-up calls are cut from the front;
// sorting first would drop the 30 fastest calls instead. Of 230 samples 200 stay, so p50 is
// us[100] and p90 is us[180]. At least one sample must be left after the cut.
Figures figures(std::vector<double> us)
{
    us.erase(us.begin(), us.begin() + std::min<size_t>(kWarmup, us.size()));
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

// Each call finishes before the next one starts, so a sample is one full round trip as the caller
// sees it. A failed call throws, which ends the benchmark rather than counting an error as a
// latency.
std::vector<double> ours(mcp::test::Loop& loop, const mcp::McpProtocolBackend& backend, const std::string& tool,
                         const Json& args)
{
    std::vector<double> us;
    for (int i = 0; i < kWarmup + kCalls; ++i) {
        auto start = Clock::now();
        auto r = loop.run(backend.call_tool(tool, args));
        if (!r)
            throw std::runtime_error(r.error().message());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

// The latencies are the numbers the node client prints as a JSON array, not the run time of its
// process. They have to be microseconds, since report() sets them beside ours.
std::vector<double> reference(const std::string& tool, const Json& args, std::vector<std::string> target,
                              std::vector<std::pair<std::string, std::string>> env = {})
{
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {mcp::test::kPeers + "/reference_client.mjs", "bench", std::to_string(kWarmup + kCalls), tool,
              to_compact_json(args)};
    // The target goes last: the transport name, then either the server's command line or its URL.
    o.args.insert(o.args.end(), target.begin(), target.end());
    o.env_set = env;
    auto r = platform::run_captured(o, {.timeout = 300s});
    if (!r || !r->status || !r->status->success())
        throw std::runtime_error("reference client failed: " + (r ? r->err.text() : r.error().message()));
    std::vector<double> us;
    for (auto& v : Json::parse(r->out.text()))
        us.push_back(v.get<double>());
    return us;
}

// The median of each figure over the rounds.
Figures median(std::vector<Figures> rounds)
{
    // Each figure is sorted on its own, so the reported p50 and p90 may come from different
    // rounds. With five rounds the middle one is v[2].
    auto mid = [&](double Figures::*field) {
        std::vector<double> v;
        for (const auto& r : rounds)
            v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {mid(&Figures::p50), mid(&Figures::p90)};
}

void report(const char* what, Figures mine, Figures theirs)
{
    // A ratio below 1 means our backend is faster: 300 us against 400 us prints 0.75.
    std::printf("%s: ours p50 %.0f us p90 %.0f us; SDK node client p50 %.0f us p90 %.0f us; p50 ratio %.2f\n", what,
                mine.p50, mine.p90, theirs.p50, theirs.p90, mine.p50 / theirs.p50);
}

}  // namespace

int round_trip_bench_main(int, char**)
{
    mcp::test::Loop loop;
    pelunox::test::TempDir dir;
    std::string memory_file = (dir.path() / "memory.jsonl").string();

    auto memory = mcp::test::npm_server_config("memory", "mcp-server-memory");
    memory.env["MEMORY_FILE_PATH"] = memory_file;
    auto stdio = loop.run(mcp::McpProtocolBackend::connect_stdio(memory));
    if (!stdio) {
        std::fprintf(stderr, "%s\n", stdio.error().message().c_str());
        return 1;
    }
    std::vector<std::string> target{"stdio", *memory.command};
    target.insert(target.end(), memory.args.begin(), memory.args.end());
    std::vector<Figures> mine, theirs;
    for (int round = 0; round < kRounds; ++round) {
        // Our side keeps one connection for all rounds, while the reference starts a new client
        // process in each.
        mine.push_back(figures(ours(loop, **stdio, "read_graph", Json::object())));
        theirs.push_back(figures(reference("read_graph", Json::object(), target, {{"MEMORY_FILE_PATH", memory_file}})));
    }
    stdio->reset();
    report("tools/call over stdio (server-memory read_graph)", median(mine), median(theirs));

    mcp::test::NodeTestServer server;
    mcp::McpServerConfig http;
    http.name = "bench";
    http.type = "http";
    http.url = server.url("/mcp");
    auto streamable = loop.run(mcp::McpProtocolBackend::connect_http(http, std::nullopt, "2025-11-25"));
    if (!streamable) {
        std::fprintf(stderr, "%s\n", streamable.error().message().c_str());
        return 1;
    }
    Json args{{"text", "hello"}};
    // The vectors are reused, so without clearing them the medians would mix stdio rounds with
    // HTTP ones.
    mine.clear();
    theirs.clear();
    for (int round = 0; round < kRounds; ++round) {
        mine.push_back(figures(ours(loop, **streamable, "echo", args)));
        theirs.push_back(figures(reference("echo", args, {"http", server.url("/mcp")})));
    }
    streamable->reset();
    report("tools/call over streamable HTTP (test server echo)", median(mine), median(theirs));
    return 0;
}
