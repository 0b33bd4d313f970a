// A small timing program: the script host's dispatch round trip (curl ->
// local server -> __pnDispatch -> answer) against node's http server running
// the same handler, and WebSocket echo round trips from a script plugin
// against npm's ws client, both on the same ws echo server, in one run.
//
//   build/bench/script_host/scripthost_bench [requests] [round trips]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "script_host/peer_process.hpp"
#include "script_host/registry.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace {

// Compares a script plugin with node on two workloads: HTTP dispatch and WebSocket echo. main
// writes a plugin into a temporary folder, starts it through the script host, and starts the node
// peers from the kPeers directory. The HTTP part sends both servers through curl_round_trips,
// which reads curl's own timings. In the WebSocket part both sides time their loop themselves and
// print the milliseconds, which run_command captures. The plugin has to stay up until both parts
// are done, so it is stopped at the very end.
const std::string kPeers = SCRIPTHOST_PEERS_DIR;

// Runs cmd through the shell and collects its standard output until end of file. A failed popen
// gives an empty string, and the exit status is dropped, so callers notice a failure only by
// missing or unusable output.
std::string run_command(const std::string& cmd)
{
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

struct Figures {
    double p50_ms = 0;
    double per_second = 0;
};

// `n` GET requests in one curl process over one kept-alive connection.
Figures curl_round_trips(std::uint16_t port, int n)
{
    pelunox::test::TempDir dir;
    std::string config;
    for (int i = 0; i < n; ++i)
        config += "url = \"http://127.0.0.1:" + std::to_string(port) + "/tools/call?i=" + std::to_string(i)
            + "\"\noutput = \"/dev/null\"\n";
    pelunox::test::write_text(dir.path() / "urls", config);
    auto started = std::chrono::steady_clock::now();
    // The config file pairs each url with its own output, so response bodies go to /dev/null and
    // standard output carries just one time_total line per transfer.
    std::string times = run_command("curl -s -w '%{time_total}\\n' -K '" + (dir.path() / "urls").string() + "'");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<double> each;
    for (size_t at = 0; at < times.size();) {
        size_t end = times.find('\n', at);
        // curl reports seconds, so "0.001234" becomes 1.234 ms. Without a final newline, end is
        // npos; substr then stops at the end of the text and the next line ends the loop.
        each.push_back(std::atof(times.substr(at, end - at).c_str()) * 1000);
        at = end == std::string::npos ? times.size() : end + 1;
    }
    std::sort(each.begin(), each.end());
    // With an even count this takes the upper of the two middle values: index 1000 of 2000. The
    // rate divides by the wall time, which includes curl's startup, while the median comes from
    // the transfers alone.
    return {each.empty() ? 0 : each[each.size() / 2], n / wall};
}

}  // namespace

int main(int argc, char** argv)
{
    int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    int trips = argc > 2 ? std::atoi(argv[2]) : 5000;

    // The plugin: the shared handler plus a WebSocket echo loop.
    pelunox::test::TempDir dir;
    auto folder = dir.path() / "plugin";
    pelunox::test::write_text(folder / "lib" / "handler.js", pelunox::test::read_text(kPeers + "/dispatch_handler.js"));
    // main.js saves the handler found in globalThis.__pnDispatch and wraps it, so the shared
    // handler must be in place before this script runs. Only /ws-bench is answered here; other
    // paths go on to the saved handler. One message is received before the clock starts, which
    // keeps connecting and that first message out of the elapsed time. main returns a promise that
    // stays pending.
    pelunox::test::write_text(folder / "main.js", R"JS(
const handler = globalThis.__pnDispatch;
globalThis.__pnDispatch = async (method, path, query, body) => {
  if (path !== "/ws-bench") return handler(method, path, query, body);
  const [url, n, size] = query.split("|");
  const c = JSON.parse(await pnp.wsConnect(decodeURIComponent(url), "", 5000));
  await pnp.wsRecv(c.id, 5000);
  const message = "x".repeat(Number(size));
  const started = Date.now();
  for (let i = 0; i < Number(n); i++) {
    await pnp.wsSend(c.id, message);
    await pnp.wsRecv(c.id, 5000);
  }
  const elapsed = Date.now() - started;
  await pnp.wsClose(c.id);
  return String(elapsed);
};
globalThis.main = () => new Promise(() => {});
)JS");
    std::uint16_t port = pelunox::test::free_port();
    pelunox::script_host::StartInputs in{
        "bench", folder, "main.js", port, std::string(48, '0'), "http://127.0.0.1:8090", dir.path() / "data"};
    boost::asio::io_context io;
    auto started = boost::asio::co_spawn(io, pelunox::script_host::start(in), boost::asio::use_future);
    // run() drives the start coroutine on this thread and returns once no work is left. It must
    // come before started.get(), which would otherwise wait for a coroutine that nothing is
    // running.
    io.run();
    if (auto r = started.get(); !r) {
        std::fprintf(stderr, "host did not start: %s\n", r.error().message().c_str());
        return 1;
    }
    // exec replaces the shell with node, so the started process is node itself.
    pelunox::test::PeerProcess node_http("exec node node_dispatch_server.mjs", kPeers);
    std::uint16_t node_port = std::uint16_t(node_http.ports().at(0));

    // Warm both up, then measure.
    curl_round_trips(port, 200);
    curl_round_trips(node_port, 200);
    Figures host = curl_round_trips(port, requests);
    Figures node = curl_round_trips(node_port, requests);
    std::printf("dispatch round trip, %d requests through curl (keep-alive)\n", requests);
    std::printf("  script host: p50 %.3f ms, %.0f requests/s\n", host.p50_ms, host.per_second);
    std::printf("  node http:   p50 %.3f ms, %.0f requests/s\n", node.p50_ms, node.per_second);
    std::printf("  ratio (host/node p50): %.2f\n", node.p50_ms > 0 ? host.p50_ms / node.p50_ms : 0.0);

    pelunox::test::PeerProcess ws("exec node ws_server.mjs", kPeers);
    std::string url = "ws://127.0.0.1:" + std::to_string(ws.ports().at(0));
    const int size = 64;
    // The plugin splits the query at "|" and decodes the first part, hence the percent-encoded
    // address. With the defaults the query ends in "|5000|64". The single quotes keep the shell
    // from taking "|" as a pipe.
    std::string host_ms = run_command("curl -s 'http://127.0.0.1:" + std::to_string(port) + "/ws-bench?"
                                      + "ws%3A%2F%2F127.0.0.1%3A" + std::to_string(ws.ports().at(0)) + "|"
                                      + std::to_string(trips) + "|" + std::to_string(size) + "'");
    std::string node_ms = run_command("cd '" + kPeers + "' && node ws_echo_client.mjs " + url + " "
                                      + std::to_string(trips) + " " + std::to_string(size));
    // atof gives 0 for empty or non-numeric output, and the checks below then print 0 instead of
    // dividing by it. For example, 5000 trips in 250 ms come out as 20000 round trips/s.
    double h = std::atof(host_ms.c_str());
    double n = std::atof(node_ms.c_str());
    std::printf("WebSocket echo, %d round trips of %d bytes against npm ws\n", trips, size);
    std::printf("  script host: %.0f ms, %.0f round trips/s\n", h, h > 0 ? trips / (h / 1000) : 0.0);
    std::printf("  node ws:     %.0f ms, %.0f round trips/s\n", n, n > 0 ? trips / (n / 1000) : 0.0);
    std::printf("  ratio (host/node time): %.2f\n", n > 0 ? h / n : 0.0);
    pelunox::script_host::stop("bench");
    return 0;
}
