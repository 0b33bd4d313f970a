// Speed of the DevTools client against Debian's chromium, headless: the
// round trip of one Runtime.evaluate("1"), and commands per second with 32
// in flight. Prints one line per figure.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "browser-automation/src/cdp/client.hpp"
#include "browser-automation/src/cdp/launcher.hpp"

using namespace pelunox;
using namespace pelunox::browser_automation::cdp;
using Clock = std::chrono::steady_clock;

int main()
{
    BrowserLaunchConfig config;
    if (::getuid() == 0)
        config.extra_args.push_back("--no-sandbox");
    auto launched = launch_chrome(config);
    if (!launched) {
        std::fprintf(stderr, "launch failed: %s\n", launched.error().text().c_str());
        return 1;
    }
    auto client = CdpClient::connect(launched->ws_url, 30.0);
    if (!client) {
        std::fprintf(stderr, "connect failed: %s\n", client.error().text().c_str());
        return 1;
    }
    Json create = Json::object();
    create["url"] = "about:blank";
    auto target = (*client)->send("Target.createTarget", create);
    Json attach = Json::object();
    attach["targetId"] = target->result->at("targetId");
    attach["flatten"] = true;
    auto attached = (*client)->send("Target.attachToTarget", attach);
    const std::string session = attached->result->at("sessionId").get<std::string>();

    for (int i = 0; i < 50; ++i)
        (void)(*client)->evaluate("1", session, true, false);
    std::vector<double> micros;
    for (int i = 0; i < 1000; ++i) {
        auto start = Clock::now();
        (void)(*client)->evaluate("1", session, true, false);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("evaluate_round_trip_us median=%.1f p90=%.1f\n", micros[micros.size() / 2], micros[micros.size() * 9 / 10]);

    constexpr int kInFlight = 32;
    constexpr int kPerThread = 200;
    std::atomic<int> failures{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kInFlight; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                if (!(*client)->evaluate("1", session, true, false))
                    ++failures;
        });
    for (auto& t : threads)
        t.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("commands_per_second_32_in_flight=%.0f failures=%d\n", kInFlight * kPerThread / secs, failures.load());
    launched->kill_tree();
    return 0;
}
