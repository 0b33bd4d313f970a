// What the decisions on a URL's host cost: the updater's allow-list, a
// provider's name from its base URL, the DevTools client's reading of a
// WebSocket address and the loopback check of a browser's answer. Each is
// taken once per request, connection or stored record, so one small HTTP
// exchange on 127.0.0.1 is the reference measured in the same run.
#include <benchmark/benchmark.h>

#include <boost/asio/this_coro.hpp>

#include "browser-automation/src/cdp/discovery.hpp"
#include "browser-automation/src/cdp/ws_url.hpp"
#include "core/block_on.hpp"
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

// A fresh client per request, as the updater and the media tools make one.
void BM_LoopbackExchange(benchmark::State& state)
{
    test::ScriptedServer server;
    server.on_request([](const test::Received&) { return test::Reply::text(200, "ok"); });
    const std::string address = server.url("/x");
    auto exchange = [&]() -> Awaitable<bool> {
        http::Client client(co_await boost::asio::this_coro::executor);
        http::Request r;
        r.url = address;
        co_return (co_await client.fetch(std::move(r))).has_value();
    };
    for (auto _ : state)
        if (!block_on(exchange()))
            state.SkipWithError("the exchange failed");
}

}  // namespace

BENCHMARK(BM_UpdateAddressAllowed);
BENCHMARK(BM_ProviderNameFromBaseUrl);
BENCHMARK(BM_DevToolsAddress);
BENCHMARK(BM_LoopbackExchange)->UseRealTime();

BENCHMARK_MAIN();
