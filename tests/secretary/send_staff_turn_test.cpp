// A staff member's turn that sends on a web app's channel: the channel
// tool's send reaches the connector manager's delivery on the app's
// "webapp" channel, and the app's skill posts the text into the open chat
// of the fixture messenger on Debian's chromium.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "connectors/manager.hpp"
#include "fixtures/messenger/messenger_fixture.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/text.hpp"
#include "staff/turn_world.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using staff::testing::final_answer;
using staff::testing::step_reply;

TEST(SendStaffTurn, AStaffMembersTurnSendsOnTheAppsChannel)
{
    if (!test::chromium::installed())
        GTEST_SKIP() << "chromium is not installed";
    staff::testing::StaffWorld w;
    test::chromium::use_for_the_pool(*w.app);
    test::ScriptedServer site;
    test::messenger::serve(site);
    send::install(w.app);
    WebApp app = WebApp::make("chat", "Chat", test::messenger::page_url(site, "rows=3"), "protected", "user");
    app.status = "connected";
    ASSERT_TRUE(secretary::manager_of(*w.app)->save_webapp_for("", app));
    test::messenger::install_skill(*w.app, "default", "chat");
    ASSERT_TRUE(channels_api::create_channel(*w.app->connectors, "", app));
    const std::string channel = *channel_id_for("", "chat");
    {
        // The client is a trusted recipient of the channel: the guard lets
        // the send go without asking.
        auto channels = w.app->connectors->channels().lock();
        auto stored = *channels->get(channel);
        stored.allow_from = {"Ali Rezaei"};
        ASSERT_TRUE(channels->put(stored));
    }

    const std::string text = "Your order is ready, Ali!";
    w.model.step(step_reply(
        "", {{"channel", Json{{"operation", "send"}, {"channel", channel}, {"to", "Ali Rezaei"}, {"text", text}}}}));
    w.model.step(final_answer("told Ali"));
    staff::Staff ada = w.member("ada");
    auto reply = w.turn(ada, "", "", "Tell Ali Rezaei on the chat app that his order is ready.");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->reply, "told Ali");

    // The tool's answer as the model saw it on the next step.
    auto steps = w.model.requests(chat::testing::ModelScript::Kind::Step);
    ASSERT_EQ(steps.size(), 2u);
    std::string observed;
    for (const auto& m : steps[1].at("messages"))
        if (m.value("role", "") == "tool")
            observed = m.at("content").get<std::string>();
    EXPECT_EQ(observed,
              "Message sent on '" + channel + "': sent to Ali Rezaei (skill adapter)");
    // The fixture's send endpoint got the text for the chat's peer, and the
    // echo ledger holds it so that the app showing it back is dropped.
    std::vector<Json> sent;
    for (const auto& r : site.requests())
        if (r.target == "/api/send")
            sent.push_back(Json::parse(r.body));
    EXPECT_EQ(sent, (std::vector<Json>{Json{{"peer", "5501"}, {"text", text}}}));
    EXPECT_TRUE(
        inbound_ledger::echo_matches(w.app->ledgers->echo, w.app->data_dir, channel, "Ali Rezaei", "", text, false));

    w.sync(secretary::manager_of(*w.app)->shutdown_for_reset());
}

}  // namespace
}  // namespace pelunox::secretary
