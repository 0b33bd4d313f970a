// POST /api/chat with memory extraction switched on (every turn ends with
// an extraction run, the idle check one second after each message) against
// the same endpoint with it switched off, turns interleaved: the time of the
// POST itself and of the whole turn up to "message.completed". The goal is
// within 1.05x: neither the idle check nor the end-of-turn trigger waits on
// a review call.
//
//   memory_bench extraction_chat [turns=40]

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "core/heap.hpp"
#include "stores/settings_store.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
    double post_us = 0;
    double turn_us = 0;
};

Sample one_turn(test::ChatApi& api, test::ChatProvider& model, const std::string& pid, bool extraction)
{
    {
        auto settings = api.app->settings().lock();
        auto m = settings->settings().memory;
        m.auto_extract_enabled = extraction;
        m.extract_every_n_turns = 1;
        m.extract_idle_secs = 1;
        (void)settings->set_memory_settings(m);
    }
    std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    model.script({"final_answer", {{"answer", "Done: the deploy runs on Fridays."}}});
    std::string body = Json{{"session_id", sid}, {"content", "Our deploys run on Fridays after the review."},
                            {"provider_id", pid}, {"model_id", "test-model"}, {"enabled_memory", true}}
                           .dump();
    auto start = Clock::now();
    api.call("POST", "/api/chat", body);
    auto posted = Clock::now();
    while (auto f = events.next(std::chrono::seconds(30)))
        if (f->event == "message.completed")
            break;
    auto done = Clock::now();
    events.close();
    return {std::chrono::duration<double, std::micro>(posted - start).count(),
            std::chrono::duration<double, std::micro>(done - start).count()};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int extraction_chat_bench_main(int argc, char** argv)
{
    pelunox::keep_freed_memory();
    int turns = argc > 1 ? std::atoi(argv[1]) : 40;
    test::ChatApi api;
    test::ChatProvider model("openai");
    std::string pid = model.register_with(*api.app);
    model.answer_side("You are the memory extractor.", [](const std::string&) {
        return std::string(R"({"memories": [{"kind": "fact", "body": "Deploys run on Fridays after the review"}]})");
    });
    std::vector<double> post_on, post_off, turn_on, turn_off;
    (void)one_turn(api, model, pid, false);  // warm-up
    for (int i = 0; i < turns; ++i) {
        for (bool on : {i % 2 == 0, i % 2 != 0}) {
            Sample s = one_turn(api, model, pid, on);
            (on ? post_on : post_off).push_back(s.post_us);
            (on ? turn_on : turn_off).push_back(s.turn_us);
        }
    }
    double po = median(post_on), pf = median(post_off), to = median(turn_on), tf = median(turn_off);
    fmt::print("POST /api/chat median: extraction on {:.0f}us, off {:.0f}us, ratio {:.3f}\n", po, pf, po / pf);
    fmt::print("whole turn median:     extraction on {:.0f}us, off {:.0f}us, ratio {:.3f}\n", to, tf, to / tf);
    return 0;
}
