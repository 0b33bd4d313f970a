// Turns at once against a provider that resets some connections before
// any byte of its answer (as one past its listen backlog does), beside the
// same requests sent straight to it.
//
//  1. through a manager (the program as `make run` builds it): `turns`
//     sessions each get a chat message at once; the time from the first send until every turn has answered.
//     The provider takes `answer_ms` before each step's answer and resets
//     the first `resets` step requests it gets, or with `every_second` 1
//     every second step request it gets, for as long as it runs (one bad
//     backend of two behind a balancer).
//  2. straight: the step requests of run 1, as the manager sent them, sent
//     again all at once to the same provider (which resets as many again),
//     a reset one sent again at once; the time until every one is answered.
//  3. through the manager with no reset, for reference.
//
//   reset_turns_bench [turns=50] [resets=8] [answer_ms=500] [every_second=0]
//
// PELUNOX_MANAGER=<program> runs that manager program instead of this
// tree's. SHOW_RETRIES=1 prints, for each manager run, when the step requests
// came and every retry record the turns kept.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/chat_provider.hpp"

namespace {
constexpr const char* kBuiltManager = PELUNOX_EXE;
const char* manager_program()
{
    const char* asked = std::getenv("PELUNOX_MANAGER");
    return asked && *asked ? asked : kBuiltManager;
}
}  // namespace
#undef PELUNOX_EXE
#define PELUNOX_EXE manager_program()
#include "api/manager_exe.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

struct Provider {
    test::ChatProvider model{"openai"};
    std::atomic<int> resets_left{0};
    // Every second step request is reset, and none is counted off.
    bool every_second = false;
    std::atomic<int> step_count{0};
    std::mutex mu;
    std::vector<std::string> step_bodies;
    // When each step request came (steady clock), resets included.
    std::vector<Clock::time_point> arrivals;

    explicit Provider(int answer_ms)
    {
        // The capability probes of a newly added model.
        for (const char* probe : {R"("max_tokens":1,)", R"("max_tokens":1})"})
            model.answer_side(probe, [](const std::string&) { return "OK"; });
        model.shape_steps = [this, answer_ms](test::Reply& reply, const test::Received& r) {
            {
                std::lock_guard lock(mu);
                arrivals.push_back(Clock::now());
            }
            if (every_second ? step_count.fetch_add(1) % 2 == 0 : resets_left.fetch_sub(1) > 0) {
                reply.reset();
                return;
            }
            {
                std::lock_guard lock(mu);
                step_bodies.push_back(r.body);
            }
            reply.delay_head(std::chrono::milliseconds(answer_ms));
        };
    }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Json post_json(unsigned short port, const std::string& target, const Json& body)
{
    auto r = test::http_call(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
    return Json::parse(r.body, nullptr, false);
}

// Run 1 or 3, on a manager of its own (the program as `make run` builds
// it): the seconds until every turn has answered, and how many did.
std::pair<double, int> turns_at_once(Provider& provider, int turns, int resets)
{
    test::TempDir home;
    const std::filesystem::path data = home.path() / "data";
    std::filesystem::create_directories(data);
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = test::free_port();
    pid_t pid = test::start_manager(home.path(), data, port, log);
    test::ManagerStop stop{pid};
    if (pid <= 0 || !test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30))) {
        fmt::print("the manager did not start:\n{}\n", test::read_text(log));
        return {0, 0};
    }
    const std::string pid_text =
        post_json(port, "/api/providers",
                  {{"name", "openai"}, {"base_url", provider.model.server.url("/v1")}, {"api_key", "sk-test"}})
            .value("id", "");
    post_json(port, "/api/providers/" + pid_text + "/models", {{"model_id", "test-model"}});
    std::vector<std::string> sessions;
    for (int i = 0; i < turns; ++i)
        sessions.push_back(post_json(port, "/api/sessions", Json::object()).value("id", ""));
    std::vector<std::unique_ptr<test::SseClient>> events;
    for (const auto& sid : sessions)
        events.push_back(std::make_unique<test::SseClient>(port, "/api/sessions/" + sid + "/events"));
    provider.resets_left = resets;
    {
        std::lock_guard lock(provider.mu);
        provider.arrivals.clear();
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (size_t i = 0; i < sessions.size(); ++i)
        clients.emplace_back([&, i] {
            post_json(port, "/api/chat",
                      {{"session_id", sessions[i]}, {"content", "go"}, {"provider_id", pid_text},
                       {"model_id", "test-model"}, {"enabled_memory", false}});
            while (auto f = events[i]->next(std::chrono::seconds(60)))
                if (f->event == "message.completed") {
                    ++answered;
                    break;
                }
        });
    for (auto& c : clients)
        c.join();
    const double took = seconds_since(start);
    for (auto& e : events)
        e->close();
    if (std::getenv("SHOW_RETRIES")) {
        std::lock_guard lock(provider.mu);
        std::string at;
        for (auto t : provider.arrivals)
            at += fmt::format(" {:.2f}", std::chrono::duration<double>(t - start).count());
        fmt::print("step requests came at (s):{}\n", at);
    }
    if (std::getenv("SHOW_RETRIES"))
        for (const auto& sid : sessions) {
            Json s = Json::parse(test::http_call(port, "GET", "/api/sessions/" + sid).body, nullptr, false);
            for (const auto& m : s["messages"])
                if (m.contains("parts"))
                    for (const auto& p : m["parts"])
                        if (p.value("type", "") == "retry")
                            fmt::print("{} {}\n", sid, p.dump());
        }
    return {took, answered.load()};
}

// Run 2.
std::pair<double, int> straight(Provider& provider, const std::vector<std::string>& bodies, int resets)
{
    provider.resets_left = resets;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (const auto& body : bodies)
        clients.emplace_back([&, body] {
            for (int attempt = 0; attempt < 50; ++attempt) {
                try {
                    auto r = test::http_call(provider.model.server.port(), "POST", "/v1/chat/completions",
                                             {{"Content-Type", "application/json"}}, body);
                    if (r.status == 200) {
                        ++answered;
                        return;
                    }
                } catch (const std::exception&) {
                    // Reset: sent again at once.
                }
            }
        });
    for (auto& c : clients)
        c.join();
    return {seconds_since(start), answered.load()};
}

}  // namespace

int main(int argc, char** argv)
{
    int turns = argc > 1 ? std::atoi(argv[1]) : 50;
    int resets = argc > 2 ? std::atoi(argv[2]) : 8;
    int answer_ms = argc > 3 ? std::atoi(argv[3]) : 500;
    const bool every_second = argc > 4 && std::atoi(argv[4]) != 0;

    Provider provider(answer_ms);
    provider.every_second = every_second;
    auto [through, through_done] = turns_at_once(provider, turns, resets);
    std::vector<std::string> bodies;
    {
        std::lock_guard lock(provider.mu);
        bodies = provider.step_bodies;
    }
    auto [direct, direct_done] = straight(provider, bodies, resets);
    Provider calm(answer_ms);
    auto [quiet, quiet_done] = turns_at_once(calm, turns, 0);

    const std::string reset =
        every_second ? std::string("every second connection") : fmt::format("{} connections", resets);
    fmt::print("{} turns at once through the manager, {} reset: {:.2f} s ({} answered)\n", turns, reset, through,
               through_done);
    fmt::print("the same {} requests straight to the provider, {} reset and sent again: {:.2f} s ({} answered)\n",
               bodies.size(), reset, direct, direct_done);
    fmt::print("{} turns at once through the manager, none reset: {:.2f} s ({} answered)\n", turns, quiet,
               quiet_done);
    fmt::print("through / straight: {:.2f}x (goal <= 2x)\n", direct > 0 ? through / direct : 0.0);
    return through_done == turns && direct_done == static_cast<int>(bodies.size()) ? 0 : 1;
}
