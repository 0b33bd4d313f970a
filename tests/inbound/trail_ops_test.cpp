// Recording decisions over a real application state: one
// "input.message.routed" per record read by an event-stream client of
// /api/events on 127.0.0.1, sender labels with and without the Secretary,
// the history of one conversation, the handles that announce (those that
// know their root) and eight writers under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "api/api_fixture.hpp"
#include "connectors/manager.hpp"
#include "core/handle.hpp"
#include "inbound/entries/handle.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/handle.hpp"
#include "inbound/secretary_stand_in.hpp"
#include "input_rules/decision_trail.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::input_rules {
namespace {

using test::InstalledSecretary;

connectors::InboundMessage message(std::string channel, std::string peer, std::string sender_uid = "",
                                   std::string sender_title = "", std::string text = "hi")
{
    connectors::InboundMessage m;
    m.channel_id = std::move(channel);
    m.peer = std::move(peer);
    m.sender_uid = std::move(sender_uid);
    m.sender_title = std::move(sender_title);
    m.text = std::move(text);
    return m;
}

void add_channel(app::AppState& app, std::string id, Json config = Json::object())
{
    connectors::Channel c;
    c.id = std::move(id);
    c.connector = "secretary-webapp";
    c.config = std::move(config);
    ASSERT_TRUE(app.connectors->channels().lock()->put(c));
}

TEST(TrailOps, EveryRecordIsAnnouncedOnceOnTheEventStream)
{
    pelunox::test::RoutedApi api;
    pelunox::test::SseClient sse(api.port(), "/api/events");
    ASSERT_EQ(sse.next()->event, "__heartbeat");

    auto m = message("tg", "-100", "42", "Ann", "\u0633\u0644\u0627\u0645 \U0001F600");
    m.peer_kind = "group";
    m.mentioned = true;
    record_decision(api.app, m, "direct", "sent to team", {"g1"});
    record_decision(api.app, message("tg", "7"), "no-match", "no team entry matches this input", {});
    record_decision(api.app, message("mail", "x"), "dropped", "duplicate platform message id (dedup)", {});

    auto kept = api.app->decision_trail->recent("", 10);
    ASSERT_EQ(kept.size(), 3u);
    for (int i = 2; i >= 0; --i) {
        std::optional<pelunox::test::SseFrame> frame;
        while ((frame = sse.next()) && frame->event != "input.message.routed") {
        }
        ASSERT_TRUE(frame);
        auto data = parse_json(frame->data);
        ASSERT_TRUE(data);
        // The payload is the kept entry, its 17 keys in order.
        EXPECT_EQ(data->dump(), kept[i].to_json().dump());
        EXPECT_EQ(data->size(), 17u);
    }
    EXPECT_EQ(kept[2].sender_label, "Ann");
    EXPECT_EQ(kept[2].targets, std::vector<std::string>{"g1"});

    // The next event is the next record's: nothing was announced twice.
    record_decision(api.app, message("tg", "8"), "debounced", "", {});
    std::optional<pelunox::test::SseFrame> frame;
    while ((frame = sse.next()) && frame->event != "input.message.routed") {
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ((*parse_json(frame->data))["peer"], "8");
}

TEST(TrailOps, SenderLabels)
{
    pelunox::test::TempDataDir dir;
    auto app = ::pelunox::test::plugged_app(dir.path);
    add_channel(*app, "secretary-shop", Json{{"webapp", "shop"}, {"company", "acme"}});
    add_channel(*app, "plain");

    struct Row {
        connectors::InboundMessage m;
        std::string without, with;  // label with no Secretary, and with the test one
    };
    const Row rows[] = {
        {message("secretary-shop", "p", "", "Ann"), "", ""},
        {message("secretary-shop", "p", " Boss-ID ", "Owner"), "Owner", "boss"},
        {message("secretary-shop", "p", "42", "Ann"), "Ann", "Ann"},
        {message("secretary-shop", "p", "42", ""), "42", "42"},
        {message("plain", "p", "boss-id", "Owner"), "Owner", "Owner"},
        {message("unknown", "p", "boss-id", ""), "boss-id", "boss-id"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(sender_label(*app, row.m), row.without) << row.m.sender_uid;
    EXPECT_EQ(manager_uid_for_channel(*app, "secretary-shop"), std::nullopt);

    InstalledSecretary secretary(*app, "boss-id");
    for (const auto& row : rows)
        EXPECT_EQ(sender_label(*app, row.m), row.with) << row.m.sender_uid;
    EXPECT_EQ(manager_uid_for_channel(*app, "secretary-shop"), "boss-id");
    EXPECT_EQ(manager_uid_for_channel(*app, "plain"), std::nullopt);
    EXPECT_EQ(manager_uid_for_channel(*app, "unknown"), std::nullopt);

    // The label is taken when the decision is recorded.
    record_decision(app, rows[1].m, "filtered", "", {});
    EXPECT_EQ(app->decision_trail->recent("secretary-shop", 1)[0].sender_label, "boss");
}

// Two roots in one process: the Secretary lookup installed in one leaves the
// other's labels and owners alone.
TEST(TrailOps, EachRootAsksItsOwnSecretary)
{
    pelunox::test::TempDataDir dir;
    pelunox::test::TempDir other_dir;
    auto app = ::pelunox::test::plugged_app(dir.path);
    auto other = ::pelunox::test::plugged_app(other_dir.path());
    for (auto* root : {app.get(), other.get()})
        add_channel(*root, "secretary-shop", Json{{"webapp", "shop"}, {"company", "acme"}});
    const auto m = message("secretary-shop", "p", "boss-id", "Owner");

    InstalledSecretary secretary(*app, "boss-id");
    EXPECT_EQ(sender_label(*app, m), "boss");
    EXPECT_EQ(manager_uid_for_channel(*app, "secretary-shop"), "boss-id");
    EXPECT_EQ(sender_label(*other, m), "Owner");
    EXPECT_EQ(manager_uid_for_channel(*other, "secretary-shop"), std::nullopt);
}

TEST(TrailOps, PeerHistoryRunsOldestFirst)
{
    pelunox::test::TempDataDir dir;
    auto app = ::pelunox::test::plugged_app(dir.path);
    for (int i = 1; i <= 5; ++i) {
        record_decision(app, message("tg", "p", "42", "Ann", "m" + std::to_string(i)), "direct", "", {});
        record_decision(app, message("tg", "other", "", "", "o"), "no-match", "", {});
        record_decision(app, message("tg2", "p", "", "", "elsewhere"), "dropped", "", {});
    }
    Json history = peer_history(*app, "tg", "p", 3);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]["text"], "m3");
    EXPECT_EQ(history[2]["text"], "m5");
    std::vector<std::string> keys;
    for (auto& [k, v] : history[0].items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "from", "decision", "text"}));
    EXPECT_EQ(history[0]["from"], "Ann");
    EXPECT_EQ(history[0]["decision"], "direct");
    EXPECT_EQ(peer_history(*app, "tg", "p", 0), Json::array());
    EXPECT_EQ(peer_history(*app, "tg", "nobody", 8), Json::array());
}

// Every handle records, but a decision is announced from a task that runs
// after the call, so only a handle that knows its root announces: the
// road's, a shared one and the one built for a call over the root's shared
// pointer. The tasks run in record order: once the last is seen, the bare
// handle's task has run too.
TEST(TrailOps, OnlyHandlesThatKnowTheirRootAnnounce)
{
    pelunox::test::TempDataDir dir;
    auto app = ::pelunox::test::plugged_app(dir.path);
    std::mutex mu;
    std::vector<std::string> announced;
    app->events.set_recorder([&](std::string_view target, std::string_view type, const Json& data) {
        if (target == "__global" && type == "input.message.routed") {
            std::lock_guard lock(mu);
            announced.push_back(data.value("peer", std::string()));
        }
    });
    auto road = inbound::InboundHandle::of(app);
    const inbound::EntriesHandle bare(*app);
    record_decision(bare, message("tg", "bare"), "direct", "", {});
    record_decision(road->entries, message("tg", "road"), "direct", "", {});
    record_decision(*share_handle<inbound::EntriesHandle>(app), message("tg", "shared"), "direct", "", {});
    record_decision(app, message("tg", "root"), "direct", "", {});

    auto seen = [&] {
        std::lock_guard lock(mu);
        return announced;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen(), (std::vector<std::string>{"road", "shared", "root"}));
    EXPECT_EQ(app->decision_trail->recent("tg", 10).size(), 4u);
    app->events.set_recorder(nullptr);
}

// Eight writers and one reader at once: the cap holds at every read, every
// record is announced exactly once, and each writer's entries keep its order.
TEST(TrailOps, EightWritersUnderLoad)
{
    pelunox::test::TempDataDir dir;
    auto app = ::pelunox::test::plugged_app(dir.path);
    add_channel(*app, "secretary-shop", Json{{"webapp", "shop"}});
    std::atomic<int> announced{0};
    app->events.set_recorder([&](std::string_view target, std::string_view type, const Json&) {
        if (target == "__global" && type == "input.message.routed")
            announced.fetch_add(1);
    });
    constexpr int kWriters = 8, kEach = 250;
    std::atomic<bool> done{false};
    std::atomic<bool> over_cap{false};
    std::thread reader([&] {
        while (!done.load()) {
            if (app->decision_trail->recent("", 1000).size() > kTrailCapacity)
                over_cap = true;
            (void)peer_history(*app, "secretary-shop", "p3", 8);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                record_decision(app, message("secretary-shop", "p" + std::to_string(w), std::to_string(w), "",
                                             std::to_string(i)),
                                "direct", "", {});
        });
    for (auto& t : writers)
        t.join();
    done = true;
    reader.join();

    EXPECT_FALSE(over_cap.load());
    auto kept = app->decision_trail->recent("", 1000);
    EXPECT_EQ(kept.size(), kTrailCapacity);
    std::map<std::string, int> last;  // writer -> its newest text seen so far (walking newest first)
    for (const auto& e : kept) {
        int i = std::stoi(e.text);
        auto it = last.find(e.peer);
        if (it != last.end()) {
            EXPECT_LT(i, it->second) << e.peer;
        }
        last[e.peer] = i;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (announced.load() < kWriters * kEach && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(announced.load(), kWriters * kEach);
    app->events.set_recorder(nullptr);
}

}  // namespace
}  // namespace pelunox::input_rules
