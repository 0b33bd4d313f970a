// The pairing capture in the inbound router, on a real application state
// with the app's real channel: which messages bind their sender as the
// manager, which leave the pairing alone, which end it, and how the paired
// manager is told apart from a sender with a look-alike handle.

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "connectors/types.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/pacer.hpp"
#include "inbound/router.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "input_rules/decision_trail.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/records.hpp"
#include "secretary/core/state.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary::pairing {
namespace {

namespace asio = boost::asio;
using connectors::InboundMessage;
using namespace std::chrono_literals;

constexpr const char* kChannel = "secretary-chat";

class PairingCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        WebApp chat = WebApp::make("chat", "Chat", "https://chat.example.com", "protected", "user");
        chat.usage = "social";
        chat.status = "connected";
        chat.inputs = {{"message.received", "Message", "", ""}, {"manager.chat", "Manager chat", "", ""}};
        ASSERT_TRUE(secretary::manager_of(*app)->save_webapp_for("default", chat));
        ASSERT_TRUE(channels_api::create_channel(*app->connectors, "default", chat));
        change_channel([](connectors::Channel& c) { c.ignore = {{"mallory", "", "", {}}}; });

        inbound::PacerHooks hooks;
        hooks.stop_turn = [](std::string, std::string) -> asio::awaitable<inbound::StopCount> { co_return inbound::StopCount{}; };
        hooks.record = [this](const InboundMessage& m, std::string d, std::string n) {
            input_rules::record_decision(app, m, std::move(d), std::move(n), {});
        };
        hooks.enqueue = [](InboundMessage) { return ok(); };
        pacer = inbound::ConvoPacer::with_wait(loop.executor(), 1h, hooks);
    }

    void change_channel(const std::function<void(connectors::Channel&)>& change)
    {
        auto store = app->connectors->channels().lock();
        auto channel = *store->get(kChannel);
        change(channel);
        ASSERT_TRUE(store->put(channel));
    }

    std::string start()
    {
        auto answer = start_manager_pairing(*app, "default", "chat");
        return answer ? (*answer)["code"].get<std::string>() : answer.error().message();
    }
    WebApp stored() const { return *secretary::manager_of(*app)->webapp_for("default", "chat"); }

    InboundMessage from(std::string peer, std::string text)
    {
        InboundMessage m;
        m.channel_id = kChannel;
        m.peer = std::move(peer);
        m.text = std::move(text);
        m.platform_msg_id = "m" + std::to_string(++sent);
        return m;
    }
    // The message's fate: the reason it was dropped, or "held" by the pacer.
    std::string route_one(InboundMessage m)
    {
        loop.run(inbound::route(app, pacer, std::move(m)));
        auto last = app->decision_trail->recent(kChannel, 1);
        if (last.empty())
            return "no decision";
        return last[0].decision == "debounced" ? "held" : last[0].note;
    }
    // Six-digit codes other than `code`.
    static std::string wrong(const std::string& code, int k)
    {
        return std::to_string(100000 + (std::stoi(code) - 100000 + k) % 900000);
    }

    test::TempDataDir dir;
    LoopThread loop;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);
    std::shared_ptr<inbound::ConvoPacer> pacer;
    int sent = 0;
};

TEST_F(PairingCapture, OnlyTheRightCodeFromAnAdmittedPlatformIdentityPairs)
{
    auto events = events::subscribe_global(app->events);
    const std::string code = start();
    ASSERT_EQ(code.size(), 6u) << code;

    struct Case {
        InboundMessage message;
        std::string fate;
    } refused[] = {
        // One message may offer one code: a list of numbers offers none.
        {from("mallory2", "111111 222222 " + code + " 333333"), "held"},
        {from("mallory2", "99 " + code.substr(0, 3) + " " + code.substr(3)), "held"},
        // A display title is no identity: anyone can choose it.
        {[&] {
             auto m = from("", code);
             m.peer_title = "Alice";
             return m;
         }(),
         "held"},
        {from("mallory", code), "peer is on the channel ignore list"},
        // Wrong codes of other lengths are not misses; four of the code's length
        // leave the pairing pending.
        {from("mallory2", "12345"), "held"},
        {from("mallory2", "1234567"), "held"},
        {from("mallory2", wrong(code, 1)), "held"},
        {from("mallory2", wrong(code, 2)), "held"},
        {from("mallory2", wrong(code, 3)), "held"},
        {from("mallory2", wrong(code, 4)), "held"},
    };
    for (auto& c : refused) {
        EXPECT_EQ(route_one(c.message), c.fate) << c.message.peer << ": " << c.message.text;
        EXPECT_EQ(stored().pairing_code, code) << c.message.text;
    }

    // The sender's uid is what gets bound, not the conversation's peer key.
    auto right = from("group-7", "my code is " + code.substr(0, 3) + " " + code.substr(3));
    right.sender_uid = " alice7 ";
    right.peer_title = "Alice";
    EXPECT_EQ(route_one(right), "captured: manager pairing code");
    const WebApp paired = stored();
    EXPECT_EQ(paired.manager_peer, "alice7");
    EXPECT_EQ(paired.pairing_code, "");
    EXPECT_EQ(paired.pairing_expires, 0u);
    EXPECT_EQ(paired.inputs[1].title, "Manager chat (CONFIRMED)");
    EXPECT_NE(paired.inputs[1].description.find("THE BOSS (\"alice7\")"), std::string::npos);
    EXPECT_EQ(paired.inputs[0].title, "Message");
    bool announced = false;
    while (auto e = events.try_next())
        if (e->type == "secretary.manager_paired") {
            announced = true;
            EXPECT_EQ(e->data.dump(), (Json{{"app", "chat"}, {"title", "Chat"}, {"manager_peer", "alice7"}}).dump());
        }
    EXPECT_TRUE(announced);

    // The code is used once.
    EXPECT_EQ(route_one(from("bob7", code)), "held");
    EXPECT_EQ(stored().manager_peer, "alice7");
}

TEST_F(PairingCapture, FiveWrongCodesEndThePairing)
{
    const std::string code = start();
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(route_one(from("eve", wrong(code, k))), "held");
    EXPECT_EQ(stored().pairing_code, "");
    EXPECT_EQ(route_one(from("eve", code)), "held");
    EXPECT_EQ(stored().manager_peer, "");

    // A new pairing counts from zero.
    const std::string fresh = start();
    EXPECT_EQ(route_one(from("eve", wrong(fresh, 1))), "held");
    EXPECT_EQ(route_one(from("alice7", fresh)), "captured: manager pairing code");
}

TEST_F(PairingCapture, ExpiredAtTheExactSecondAndRefusedByTheAllowList)
{
    const std::string code = start();
    ASSERT_TRUE(secretary::manager_of(*app)->update_webapp("default", "chat", [](WebApp& a) { a.pairing_expires = unix_now(); }));
    EXPECT_EQ(route_one(from("alice7", code)), "held");
    EXPECT_EQ(stored().pairing_code, code);  // an expired code is not cleared by itself
    EXPECT_EQ(stored().manager_peer, "");

    const std::string fresh = start();
    change_channel([](connectors::Channel& c) { c.allow_from = {"alice7"}; });
    EXPECT_EQ(route_one(from("eve", fresh)), "peer not in allowlist");
    EXPECT_EQ(stored().pairing_code, fresh);
    EXPECT_EQ(route_one(from("alice7", fresh)), "captured: manager pairing code");
}

// The manager's texts count as echoes whatever peer they were sent to; a
// handle that only shares the manager's digits is not the manager ("bob7"
// used to match "alice7" as the number 7).
TEST_F(PairingCapture, ThePairedManagerIsToldApartFromALookAlike)
{
    const std::string code = start();
    ASSERT_EQ(route_one(from("alice7", code)), "captured: manager pairing code");
    inbound_ledger::record_outbound(app->ledgers->echo, app->data_dir, kChannel, "carol", "See you at five, then!");
    EXPECT_EQ(route_one(from("bob7", "see you at five then")), "held");
    EXPECT_EQ(route_one(from("ALICE7", "see you at five then")), "own outgoing message echoed back");

    // The user's own number counts only when the sender's identity is a number too.
    ASSERT_TRUE(secretary::manager_of(*app)->update_config("default", [](SecretaryConfig& c) -> Result<void> {
        c.user_mobile = "+1 555 010 0123";
        return ok();
    }));
    inbound_ledger::record_outbound(app->ledgers->echo, app->data_dir, kChannel, "carol", "The report is ready");
    EXPECT_EQ(route_one(from("dave15550100123", "the report is ready")), "held");
    EXPECT_EQ(route_one(from("(1) 555-010-0123", "the report is ready")), "own outgoing message echoed back");
}

}  // namespace
}  // namespace pelunox::secretary::pairing
