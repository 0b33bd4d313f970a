// Latency of the chat side's event path.
//
//  1. completion: whole chat turns against the scripted provider; the time
//     from the provider's last reply of a turn (written in one piece) to the
//     "message.completed" frame at an SSE client of the session.
//  2. deltas: 100 sessions streaming at once; each live part is published
//     on the event bus as the turn runner publishes it and read by one SSE
//     client per session; the time from publishing to the client's read.
//
//   chat_bench [turns=30] [sessions=100] [seconds=3] [deltas_per_second=50]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "core/heap.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void report(const char* what, std::vector<double> us)
{
    if (us.empty()) {
        fmt::print("{}: no samples\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))]; };
    fmt::print("{}: n={} p50={:.0f}us p90={:.0f}us p99={:.0f}us max={:.0f}us\n", what, us.size(), at(0.5), at(0.9),
               at(0.99), us.back());
}

std::vector<double> completion_latency(int turns)
{
    test::ChatApi api;
    test::ChatProvider model("openai");
    std::string pid = model.register_with(*api.app);
    std::vector<double> out;
    for (int i = 0; i < turns; ++i) {
        std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
        test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
        model.script({"final_answer", {{"answer", "done"}}});
        api.call("POST", "/api/chat",
                 Json{{"session_id", sid}, {"content", "go"}, {"provider_id", pid}, {"model_id", "test-model"},
                      {"enabled_memory", false}}
                     .dump());
        while (auto f = events.next(std::chrono::seconds(30))) {
            if (f->event == "message.completed") {
                out.push_back(static_cast<double>(now_ns() - model.last_answer_ns.load()) / 1000.0);
                break;
            }
        }
        events.close();
    }
    return out;
}

std::vector<double> delta_latency(int sessions, int seconds, int rate)
{
    test::ChatApi api;
    std::vector<std::string> ids;
    for (int i = 0; i < sessions; ++i)
        ids.push_back(api.new_session());
    std::mutex mu;
    std::vector<double> samples;
    std::atomic<bool> done{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> readers;
    for (const auto& sid : ids)
        readers.emplace_back([&, sid] {
            test::SseClient c(api.port(), "/api/sessions/" + sid + "/events");
            ++ready;
            std::vector<double> mine;
            while (auto f = c.next(std::chrono::seconds(2))) {
                if (f->event == "message.part") {
                    auto j = Json::parse(f->data);
                    mine.push_back(static_cast<double>(now_ns() - j["part"]["t"].get<int64_t>()) / 1000.0);
                }
                if (done && f->event == "session.idle")
                    break;
            }
            std::lock_guard lock(mu);
            samples.insert(samples.end(), mine.begin(), mine.end());
        });
    while (ready < sessions || events::target_count(api.app->events) < static_cast<size_t>(sessions))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Each session gets `rate` deltas a second, spread over the second.
    auto period = std::chrono::nanoseconds(1'000'000'000LL / (static_cast<int64_t>(rate) * sessions));
    auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    size_t k = 0;
    while (Clock::now() < end) {
        const std::string& sid = ids[k++ % ids.size()];
        Json part{{"type", "text"}, {"id", "text-1"}, {"text", "some streamed words "}, {"t", now_ns()}};
        events::emit_message_part(api.app->events, sid, "m1", std::move(part));
        next += period;
        std::this_thread::sleep_until(next);
    }
    done = true;
    for (const auto& sid : ids)
        events::emit(api.app->events, sid, "session.idle", Json{{"id", sid}});
    for (auto& t : readers)
        t.join();
    return samples;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the manager runs.
    pelunox::keep_freed_memory();
    int turns = argc > 1 ? std::atoi(argv[1]) : 30;
    int sessions = argc > 2 ? std::atoi(argv[2]) : 100;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 3;
    int rate = argc > 4 ? std::atoi(argv[4]) : 50;
    report("provider last byte -> message.completed at the client", completion_latency(turns));
    report(fmt::format("delta publish -> client SSE, {} sessions at {}/s each", sessions, rate).c_str(),
           delta_latency(sessions, seconds, rate));
    return 0;
}
