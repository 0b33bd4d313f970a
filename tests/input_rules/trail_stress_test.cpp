// Eight threads recording into one trail while another lists the newest
// entries and a conversation's history: the cap holds at every read, each
// writer's entries keep its order, and every record reaches the event bus
// exactly once. This binary is built from the trail's own sources and the
// event bus alone, so it also builds with the thread sanitizer in a build
// folder of its own:
//   cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
//   cmake --build build-tsan --target input_rules_trail_stress_tests
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "events/bus.hpp"
#include "input_rules/decision_trail.hpp"

namespace pelunox::input_rules {
namespace {

TEST(TrailStress, EightWritersAndAReader)
{
    events::EventBus bus;
    DecisionTrail trail;
    std::atomic<int> announced{0};
    bus.set_recorder([&](std::string_view target, std::string_view type, const Json&) {
        if (target == events::kGlobalTarget && type == "input.message.routed")
            announced.fetch_add(1);
    });
    auto listener = events::subscribe_global(bus);

    constexpr int kWriters = 8, kEach = 2000;
    std::atomic<bool> done{false}, over_cap{false};
    std::thread reader([&] {
        while (!done.load()) {
            if (trail.recent("", 1000).size() > kTrailCapacity)
                over_cap = true;
            std::size_t mine = 0;
            for (const auto& e : trail.recent("tg", 200))
                mine += e.peer == "p3";
            if (mine > kTrailCapacity)
                over_cap = true;
            while (listener.try_next()) {
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                connectors::InboundMessage m;
                m.channel_id = "tg";
                m.peer = "p" + std::to_string(w);
                m.text = std::to_string(i);
                trail.record(make_trail_entry(m, "", "direct", "", {}), [&bus](Json payload) {
                    events::emit_global(bus, "input.message.routed", std::move(payload));
                });
            }
        });
    for (auto& t : writers)
        t.join();

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (announced.load() < kWriters * kEach && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    reader.join();

    EXPECT_FALSE(over_cap.load());
    EXPECT_EQ(announced.load(), kWriters * kEach);
    auto kept = trail.recent("", 1000);
    EXPECT_EQ(kept.size(), kTrailCapacity);
    std::map<std::string, int> newer;  // walking newest first, each writer's numbers fall
    for (const auto& e : kept) {
        int i = std::stoi(e.text);
        if (auto it = newer.find(e.peer); it != newer.end()) {
            EXPECT_LT(i, it->second) << e.peer;
        }
        newer[e.peer] = i;
    }
    bus.set_recorder(nullptr);
}

}  // namespace
}  // namespace pelunox::input_rules
