// Skill server speed against node doing the same work in the same run:
//  - an empty endpoint's round trip through the embedded server (one call at
//    a time, then 100 calls at once), beside a node HTTP server that runs the
//    same script in a fresh context per call;
//  - WebSocket echo round trips through pn.wsSend / pn.wsRecv against npm's
//    ws, beside a node ws client echoing against the same server.
// Prints p50/p90 in milliseconds and the ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "script_host/peer_process.hpp"
#include "skills/server/embedded_server.hpp"
#include "skills_server/local_http.hpp"
#include "skills_server/skill_fixture.hpp"

namespace {

using namespace pelunox;
using Clock = std::chrono::steady_clock;

// Both folders come from the build as macros. They are held as std::string so that the commands
// below can be joined with +.
const std::string kBench = SKILLS_SERVER_BENCH_DIR;
const std::string kPeers = SKILLS_SERVER_PEERS_DIR;
const std::vector<std::pair<std::string, std::string>> kJsonType = {{"Content-Type", "application/json"}};

// Resident memory in MiB.
double rss_mib()
{
    // The first two fields of statm are the total and the resident size, counted in pages, taken
    // here as 4096 bytes: 25,600 resident pages give 100 MiB. If the file cannot be opened or
    // read, the result is 0.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, so sorting leaves the caller's order alone. The index is p times the count,
// rounded down: of 300 values, p50 is the one at index 150. The minimum keeps p = 1 on the last
// value; there must be at least one.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// One call at a time, `n` times: each call's time.
std::vector<double> sequential(std::uint16_t port, int n)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        auto t = Clock::now();
        auto a = test::local_http(port, "POST", "/api/call/empty", kJsonType, "{}");
        // A failed call is reported on stderr, but its time still counts.
        if (a.status != 200)
            std::fprintf(stderr, "call failed: %d %s\n", a.status, a.body.c_str());
        out.push_back(ms(Clock::now() - t));
    }
    return out;
}

// 100 calls at once: each call's time and the whole.
std::pair<std::vector<double>, double> parallel(std::uint16_t port)
{
    // Sized before the threads start: each writes only its own element, so no lock is needed as
    // long as the vector is not resized.
    std::vector<double> times(100);
    std::vector<std::thread> callers;
    // Taken before the first thread is created, so the whole includes starting and joining the
    // callers, while each call's own time starts inside its thread.
    auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i)
        callers.emplace_back([&, i] {
            auto t = Clock::now();
            (void)test::local_http(port, "POST", "/api/call/empty", kJsonType, "{}");
            times[i] = ms(Clock::now() - t);
        });
    for (auto& c : callers)
        c.join();
    return {times, ms(Clock::now() - t0)};
}

// The ratio is ours over node's, so below 1 the embedded server is faster: 2 ms against 4 ms
// prints 0.50.
void report(const char* what, const std::vector<double>& ours, const std::vector<double>& node)
{
    std::printf("%-34s ours p50 %7.2f ms p90 %7.2f ms | node p50 %7.2f ms p90 %7.2f ms | ratio p50 %.2f\n", what,
                percentile(ours, 0.5), percentile(ours, 0.9), percentile(node, 0.5), percentile(node, 0.9),
                percentile(ours, 0.5) / percentile(node, 0.5));
}

void endpoint_round_trips()
{
    test::SkillsFolder folder;
    auto skill = folder.skill("bench", {{"empty", ""}});
    auto url = skills::server::start_embedded(skill, 0);
    if (!url) {
        std::fprintf(stderr, "start failed: %s\n", url.error().message().c_str());
        return;
    }
    // The server is started with port 0, so the port in use is read from the address it returns.
    // The last colon is the one before the port; the first belongs to the scheme.
    auto port = static_cast<std::uint16_t>(std::stoi(url->substr(url->rfind(':') + 1)));
    // Node gets the path of the skill's own empty.js, so both servers run the same script. With
    // exec, node takes the place of the shell that started it.
    test::PeerProcess node("exec node " + kBench + "/node_endpoint_server.cjs " +
                           (skill.dir / "server" / "endpoints" / "empty.js").string());
    auto node_port = static_cast<std::uint16_t>(node.ports().at(0));
    (void)sequential(port, 20);  // warm-up
    (void)sequential(node_port, 20);
    // Read after the warm-up, so the growth printed covers the 300 calls of the next line and the
    // 700 after them. The calling side runs in this process too and is part of the figure.
    double before = rss_mib();
    // The two series are arguments of one call, so C++ leaves open which runs first, but they
    // never overlap.
    report("empty endpoint, one at a time", sequential(port, 300), sequential(node_port, 300));
    (void)sequential(port, 700);
    std::printf("%-34s %.1f MiB -> %.1f MiB\n", "resident memory over 1000 calls", before, rss_mib());
    auto [ours, ours_total] = parallel(port);
    auto [theirs, node_total] = parallel(node_port);
    report("empty endpoint, 100 at once", ours, theirs);
    std::printf("%-34s ours %7.1f ms | node %7.1f ms\n", "100 at once, all done after", ours_total, node_total);
    skills::server::stop_embedded(skill);
}

void websocket_echo()
{
    // Used in the script, in the node client's command and in the rates, so both sides are
    // measured over equally many round trips.
    constexpr int kRounds = 2000;
    test::TempDir certs;
    std::string cert = (certs.path() / "c.pem").string(), key = (certs.path() / "k.pem").string();
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
        " -out " + cert + " 2>/dev/null";
    // Without a certificate the peer cannot be given its arguments, so the echo part is skipped
    // and prints no figures.
    if (std::system(make.c_str()) != 0)
        return;
    // A shell assignment for one command, which lets node find its npm packages there. The space
    // at the end separates it from the command appended to it.
    std::string node_path = "NODE_PATH=" + kPeers + "/../scripthost/node_modules ";
    test::PeerProcess peer(node_path + "exec node " + kPeers + "/ws_peer.cjs " + cert + " " + key);
    std::string ws = fmt::format("ws://127.0.0.1:{}", peer.ports().at(0));
    test::SkillsFolder folder;
    // The script is a fmt format, hence the doubled braces. It takes the time itself, after
    // connecting and one warm-up echo, so neither is counted. If a reply is not data, it returns
    // that reply instead of a number, which the check below catches.
    auto skill = folder.skill("wsbench", {{"echo", fmt::format(R"(
        const h = (await pn.wsConnect('{}/echo')).handle;
        await pn.wsSend(h, 'warm'); await pn.wsRecv(h, 5000);
        const t = Date.now();
        for (let i = 0; i < {}; i++) {{ await pn.wsSend(h, 'ping'); const r = await pn.wsRecv(h, 5000); if (r.kind !== 'data') return r; }}
        const took = Date.now() - t; pn.wsClose(h); return took;)",
                                                                  ws, kRounds)}},
                              std::nullopt, {fmt::format("http://127.0.0.1:{}", peer.ports().at(0))});
    auto ours = test::call(skill, "echo");
    if (!ours || !ours->is_number()) {
        std::fprintf(stderr, "ws echo failed: %s\n", ours ? ours->dump().c_str() : ours.error().message().c_str());
        return;
    }
    // Runs after our own echo is finished, against the same address, and is expected to print its
    // milliseconds on the first line.
    std::string command = node_path + "node " + kBench + "/node_ws_client.cjs " + ws + "/echo " + std::to_string(kRounds);
    FILE* pipe = ::popen(command.c_str(), "r");
    // Zeroed so that atof finds an empty text and gives 0 if no line is read.
    char line[128] = {0};
    if (pipe && std::fgets(line, sizeof line, pipe)) {
    }
    if (pipe)
        ::pclose(pipe);
    double node_ms = std::atof(line);
    double ours_ms = ours->get<double>();
    // Round trips per second: 2000 in 100 ms are 20,000/s.
    std::printf("%-34s ours %7.1f ms (%.0f/s) | node ws client %7.1f ms (%.0f/s) | ratio %.2f\n",
                fmt::format("ws echo, {} round trips", kRounds).c_str(), ours_ms, kRounds * 1000.0 / ours_ms, node_ms,
                kRounds * 1000.0 / node_ms, ours_ms / node_ms);
}

}  // namespace

int main()
{
    // One after the other, so the parts do not compete for the machine. Either may return early
    // with a message or none; the exit status is 0 in any case.
    endpoint_round_trips();
    websocket_echo();
    return 0;
}
