// POST /api/chat over a real socket: the Secretary's inbound-message text is
// stored with its "Groups on duty" block rebuilt from the current rooms;
// other texts and other agents are stored as sent.

#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "groups/group_store.hpp"
#include "on_duty/on_duty.hpp"
#include "stores/session_store.hpp"

namespace pelunox {
namespace {

TEST(ChatRefresh, SecretaryInboundTextGetsCurrentRooms)
{
    test::ChatApi api;
    test::ChatProvider model{"openai"};
    std::string provider_id = model.register_with(*api.app);
    // Saved before `fresh` is built below, because groups_on_duty() reads the rooms from this same
    // store.
    groups::Group room;
    room.id = "sales";
    room.title = "Sales";
    room.proposition = "Leads and offers";
    ASSERT_TRUE(api.app->groups().lock()->save(room));

    // The block lists a room `old` that this test never saves, so its line can survive only if the
    // text is stored as sent.
    const std::string stale = "New inbound message\nFrom: 42\nOn: channel \"Bot\" (channel id: tg)\n\nhi\n\n"
                              "Groups on duty (id \xC2\xB7 proposal \xC2\xB7 open tasks):\n- `old` \"Old\" \xE2\x80\x94 gone\n";
    // The head matches `stale` byte for byte; only the block differs. It comes from on_duty
    // itself, so a change of its wording doesn't break this test.
    const std::string fresh = "New inbound message\nFrom: 42\nOn: channel \"Bot\" (channel id: tg)\n\nhi\n\n" +
                              on_duty::groups_on_duty(api.app->groups());
    // Without this check, a block that left out the saved room would still compare equal below.
    ASSERT_NE(fresh.find("`sales`"), std::string::npos);
    struct Case {
        // The first and third rows send the same text, so only the agent can account for the
        // different result.
        std::string agent, content, stored;
    } cases[] = {
        {"secretary", stale, fresh},
        {"secretary", "Please file the report", "Please file the report"},
        {"build", stale, stale},
    };
    for (const auto& c : cases) {
        model.script({"final_answer", {{"answer", "ok"}}});
        // A session for each row keeps messages[0] the text just sent, whatever the turn adds
        // after it.
        std::string sid = api.new_session();
        Json body{{"session_id", sid}, {"content", c.content},  {"provider_id", provider_id},
                  {"model_id", "test-model"}, {"agent", c.agent}, {"surface", "web"}};
        auto r = api.call("POST", "/api/chat", body.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        auto messages = api.app->sessions().lock()->get_messages(sid);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].role, "user");
        EXPECT_EQ(messages[0].content, c.stored) << c.agent << ": " << c.content;
    }
}

}  // namespace
}  // namespace pelunox
