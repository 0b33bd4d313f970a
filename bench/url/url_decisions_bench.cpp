// What the decisions on a URL's host cost: the updater's allow-list, a
// provider's name from its base URL, the DevTools client's reading of a
// WebSocket address and the loopback check of a browser's answer. Each is
// taken once per request, connection or stored record, so one small HTTP
// exchange on 127.0.0.1 is the reference measured in the same run.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "browser-automation/src/cdp/discovery.hpp"
#include "browser-automation/src/cdp/ws_url.hpp"
#include "http/client.hpp"
#include "stores/provider_host.hpp"
#include "support/scripted_server.hpp"
#include "updater/fetch.hpp"

using namespace pelunox;

namespace {

// A plain address, one with user information and a port, and the
// backslash form.
const char* const kAddresses[] = {
    "https://updates.example.org/api/desktop/update/latest?os=linux&arch=x86_64",
    "http://user@127.0.0.1:8090/pkg/app_1.5.0_amd64.deb?sig=1",
    "http://evil.example\\@127.0.0.1/pkg/app.deb",
};

void BM_UpdateAddressAllowed(benchmark::State& state)
{
    for (auto _ : state)
        for (const char* a : kAddresses)
            benchmark::DoNotOptimize(updater::is_update_url_allowed(a));
}

void BM_ProviderNameFromBaseUrl(benchmark::State& state)
{
    const char* const bases[] = {"https://API.OpenAI.com/v1", "localhost:11434/v1", "http://[0:0::1]:11434/v1"};
    for (auto _ : state)
        for (const char* b : bases)
            benchmark::DoNotOptimize(stores::providers::name_from_base_url(b));
}

void BM_DevToolsAddress(benchmark::State& state)
{
    const std::string answer = "ws://127.0.0.1:9222/devtools/browser/3f1c2a";
    for (auto _ : state) {
        benchmark::DoNotOptimize(browser_automation::cdp::parse_ws_url(answer));
        benchmark::DoNotOptimize(browser_automation::cdp::is_loopback_ws_url(answer, 9222));
    }
}

template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> work)
{
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

void BM_LoopbackExchange(benchmark::State& state)
{
    test::ScriptedServer server;
    server.on_request([](const test::Received&) { return test::Reply::text(200, "ok"); });
    boost::asio::io_context io;
    http::Client client(io.get_executor());
    for (auto _ : state) {
        http::Request r;
        r.url = server.url("/x");
        if (!run(io, client.fetch(std::move(r))))
            state.SkipWithError("the exchange failed");
    }
}

}  // namespace

BENCHMARK(BM_UpdateAddressAllowed);
BENCHMARK(BM_ProviderNameFromBaseUrl);
BENCHMARK(BM_DevToolsAddress);
BENCHMARK(BM_LoopbackExchange)->UseRealTime();

BENCHMARK_MAIN();
