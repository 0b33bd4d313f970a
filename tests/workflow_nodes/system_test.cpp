// The room-trigger system workflows that sync_all writes beside the routine
// ones, fired through the engine front with their trigger labels, and
// publishing checked against the real staff and channel lists.

#include <gtest/gtest.h>

#include "groups/group_store.hpp"
#include "routines/store.hpp"
#include "stores/settings_store.hpp"
#include "workflow_engine/system_workflows.hpp"
#include "workflow_nodes/nodes_world.hpp"

namespace pelunox::workflow_engine::test {
namespace {

// Triggers are enabled unless the last argument says otherwise; in the room below only t2 is
// switched off.
groups::GroupTrigger trigger(std::string id, std::string kind, std::string label, Json config, bool enabled = true)
{
    groups::GroupTrigger t;
    t.id = std::move(id);
    t.kind = std::move(kind);
    t.label = std::move(label);
    t.config = std::move(config);
    t.enabled = enabled;
    return t;
}

TEST(SystemWorkflows, RoomTriggersBecomeWorkflowsThatPostIntoTheRoom)
{
    NodesWorld w;
    w.room("r1", {}, [&](groups::Group& g) {
        g.title = "Sales";
        // The padded workspace name must still resolve to w.ws: the lookups below use the name
        // without blanks.
        g.workspace = " " + w.ws + " ";
        // Four cases: a channel trigger, a disabled file input with a template that is not a
        // string, a schedule, and a channel trigger that names no channel. Only the first two
        // become workflows.
        g.triggers = {trigger("t1", "channel", "", {{"channel", "secretary_tg"}}),
                      trigger("t2", "fs_input", "Inbox", {{"input", "in1"}, {"template", 5}}, false),
                      trigger("t3", "schedule", "Daily", {{"cron", "0 9 * * *"}}),
                      trigger("t4", "channel", "No channel", Json::object())};
    });
    routines::Routine daily;
    daily.id = "d1";
    daily.title = "Daily";
    daily.cron = "0 9 * * *";
    // The routine has to be on disk before sync_all, which turns it into "sys-routine-d1" in the
    // "default" workspace, not in the room's.
    ASSERT_TRUE(routines::save(w.app->data_dir, {daily}));
    workflow_engine::system::sync_all(*w.app);

    const auto& store = w.engine->store();
    // The id is built from the room and trigger ids: room "r1" and trigger "t1" give "sys-r1-t1".
    auto channel_wf = store.get_published(w.ws, "sys-r1-t1");
    auto input_wf = store.get_published(w.ws, "sys-r1-t2");
    // Both are dereferenced below, so a missing one must stop the test here.
    ASSERT_TRUE(channel_wf && input_wf);
    EXPECT_FALSE(store.get_published(w.ws, "sys-r1-t3"));
    EXPECT_FALSE(store.get_published(w.ws, "sys-r1-t4"));
    EXPECT_TRUE(store.get_published("default", "sys-routine-d1"));

    const models::Workflow& wf = channel_wf->doc;
    EXPECT_EQ(wf.name, "System \u00b7 Sales \u00b7 Sales");
    EXPECT_FALSE(wf.disabled);
    EXPECT_TRUE(wf.meta.system);
    EXPECT_EQ(wf.meta.group, "r1");
    EXPECT_EQ(wf.meta.group_title, "Sales");
    EXPECT_EQ(wf.meta.trigger, "t1");
    ASSERT_EQ(wf.nodes.size(), 2u);
    EXPECT_EQ(wf.nodes[0].kind, "start.channel");
    // The trigger's config has only the channel; mention_only is filled in as false.
    EXPECT_EQ(wf.nodes[0].extra, (Json{{"channel", "secretary_tg"}, {"mention_only", false}}));
    EXPECT_EQ(wf.nodes[1].label, "\u2192 Sales");
    // The post node takes over the message text through ${text}, and filtered is set for this
    // channel although the trigger's config does not mention it.
    EXPECT_EQ(wf.nodes[1].extra,
              (Json{{"group", "r1"}, {"role", "channel"}, {"filtered", true}, {"template", "${text}"}}));
    // A disabled trigger still gets its workflow, stored with the disabled mark, unlike t3 and t4,
    // which get none.
    EXPECT_TRUE(input_wf->doc.disabled);
    EXPECT_EQ(input_wf->doc.nodes[0].extra, (Json{{"fs_input", "in1"}}));
    // The number 5 given as template is not carried over, and a file input posts in the trigger
    // role, not the channel role.
    EXPECT_EQ(input_wf->doc.nodes[1].extra, (Json{{"group", "r1"}, {"role", "trigger"}, {"template", ""}}));

    // An inbound message fires the channel workflow, which posts into the room.
    Json vars = {{"entry", "secretary_tg"}, {"channel", "secretary_tg"}, {"peer", "p1"},
                 {"sender_label", "Sam"}, {"text", "hi there"}};
    // The run is waited for, so the room's log can be read straight afterwards.
    auto run = w.sync(w.engine->run_triggered(w.ws, "sys-r1-t1", "channel_message", vars));
    ASSERT_TRUE(run) << run.error().message();
    auto log = w.log("r1");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].role, "channel");
    // The variables hold no sender_uid, so the sender's label becomes the author.
    EXPECT_EQ(log[0].author, "Sam");
    EXPECT_EQ(log[0].content, "hi there");
    EXPECT_EQ(log[0].meta["filtered"], true);
    // The disabled trigger's workflow refuses automatic starts.
    auto refused = w.sync(w.engine->run_triggered(w.ws, "sys-r1-t2", "fs_input", Json::object()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "workflow 'sys-r1-t2' is disabled \u2014 enable it to run automatic triggers");

    // Nothing changed: nothing is rewritten. Rooms switched off: their
    // workflows go, the routine's stays.
    const std::string version = channel_wf->version;
    workflow_engine::system::sync_all(*w.app);
    // The version saved before the second sync is the evidence: publishing the same document again
    // under a new version would show up here.
    EXPECT_EQ(store.get_published(w.ws, "sys-r1-t1")->version, version);
    // The switch is changed on the live settings object and takes effect at the next sync_all, not
    // at once.
    w.app->settings().lock()->settings().modules.groups_enabled = false;
    workflow_engine::system::sync_all(*w.app);
    EXPECT_FALSE(store.get_published(w.ws, "sys-r1-t1"));
    // The draft has to go along with the published copy, and for the disabled trigger's workflow
    // too.
    EXPECT_FALSE(fs::exists(store.drafts_dir(w.ws) / "sys-r1-t2.json"));
    EXPECT_TRUE(store.get_published("default", "sys-routine-d1"));
}

TEST(SystemWorkflows, PublishKnowsTheStaffAndTheChannels)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    w.member("ada");
    peer.channel("tg", "peer-chat");
    // Publishes the same three-node chain each time; only the fields of the agent and delivery
    // nodes differ, so they alone decide the outcome.
    auto publish = [&](Json agent, Json deliver) {
        return w.engine->publish(w.ws, chain("pub", {make_node("s", "start.on_demand"),
                                                     make_node("a", "act.agent", std::move(agent)),
                                                     make_node("d", "out.deliver", std::move(deliver))}));
    };
    auto refused = publish({{"staff", "ghost"}}, {{"channel", "nochan"}, {"to", "1"}});
    ASSERT_FALSE(refused);
    // This message and the next are looked for in one error: checking goes on past the first bad
    // node and reports both.
    EXPECT_NE(refused.error().message().find("node 'a' references unknown staff 'ghost'"), std::string::npos)
        << refused.error().message();
    EXPECT_NE(refused.error().message().find("node 'd' references unknown channel 'nochan'"), std::string::npos)
        << refused.error().message();
    auto published = publish({{"staff", "ada"}}, {{"channel", "tg"}, {"to", "1"}});
    EXPECT_TRUE(published) << published.error().message();
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
