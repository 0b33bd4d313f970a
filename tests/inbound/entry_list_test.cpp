// The entry list over a real application state: channels in the connector
// manager's store, group conversations from the trail and from sessions
// with the web app's skill state on disk, the rooms and user workflows of
// published workflow files, the case-blind sort, and the rooms that listen
// to a channel's filtered feed.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "inbound/entries/entry_list.hpp"
#include "inbound/secretary_stand_in.hpp"
#include "input_rules/decision_trail.hpp"
#include "models/workflow.hpp"
#include "skills/server/state_store.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::input_rules {
namespace {

namespace fs = std::filesystem;

// Each JSON in starts becomes the settings of one start node, numbered s0, s1 and so on, so one
// workflow can listen in two places. The system flag decides whether it counts as a rule of its
// room or as a user's workflow. Without a room the title stays empty too.
models::Workflow workflow(const std::string& id, std::vector<Json> starts, bool system = false, bool disabled = false,
                          const std::string& room = "")
{
    models::Workflow wf;
    wf.id = id;
    wf.name = "Name of " + id;
    wf.disabled = disabled;
    wf.meta.system = system;
    wf.meta.group = room;
    wf.meta.group_title = room.empty() ? "" : "Title of " + room;
    int n = 0;
    for (auto& extra : starts) {
        models::Node node;
        node.id = "s" + std::to_string(n++);
        node.kind = "start.channel";
        node.extra = std::move(extra);
        wf.nodes.push_back(std::move(node));
    }
    return wf;
}

// The temporary folder is declared before the app that is built on its path, so it is there first
// and goes away after the app.
struct EntryList : ::testing::Test {
    pelunox::test::TempDataDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);

    void channel(std::string id, std::string connector, std::string title, Json config = Json::object(),
                 std::vector<connectors::Capability> inputs = {}, bool builtin = false)
    {
        connectors::Channel c;
        c.id = std::move(id);
        c.connector = std::move(connector);
        c.title = std::move(title);
        c.config = std::move(config);
        c.capabilities.inputs = std::move(inputs);
        c.builtin = builtin;
        ASSERT_TRUE(app->connectors->channels().lock()->put(c));
    }
    void publish(const std::string& owner, const models::Workflow& wf)
    {
        models::PublishedWorkflow p{"v1", stores::now_iso(), wf};
        // The store is made from the app's own data folder, so the file lands where the app looks
        // for published workflows. It is named after the workflow's id: a second publish of the
        // same id by the same owner overwrites the first.
        auto folder = workflows::WorkflowStore(app->data_dir).published_dir(owner);
        pelunox::test::write_text(folder / (wf.id + ".json"), p.to_pretty());
    }
    void seen_in_trail(std::string channel, std::string peer, std::string kind)
    {
        connectors::InboundMessage m;
        m.channel_id = std::move(channel);
        m.peer = std::move(peer);
        m.peer_kind = std::move(kind);
        // The entry is appended directly, with no dispatch, so a test can place a conversation in
        // the trail without any routing.
        app->decision_trail->append(make_trail_entry(m, "", "no-match", "", {}));
    }
    void session(const std::string& channel, const std::string& peer, const std::string& title)
    {
        // The locked handle lives to the end of the helper, so the session is created and given
        // its channel and peer under one lock. The check of s has to come before s->id is read.
        auto sessions = app->sessions().lock();
        auto s = sessions->create_session("chat", "", "");
        ASSERT_TRUE(s);
        ASSERT_TRUE(sessions->update_session(s->id, {{"channel", channel}, {"peer", peer}, {"peer_title", title}}));
    }
    // The web app's skill and what it remembers of the peers of `channel`.
    void webapp_skill(const std::string& app_id, const std::string& channel, Json peers)
    {
        // The folder and the skill are both named webapp- plus the app id, and the state is kept
        // under ch: plus the channel id. Lookups are given just those two ids and the peer, so the
        // three spellings have to agree.
        fs::path folder = app->skills.dir() / ("webapp-" + app_id);
        pelunox::test::write_text(folder / "SKILL.md",
                                  "---\nname: webapp-" + app_id + "\ndescription: The shop's inbox\n---\nBody\n");
        skills::server::EndpointSkill skill{"webapp-" + app_id, folder, {}};
        skills::server::skill_state_save(skill, Json{{"ch:" + channel, Json{{"peers", std::move(peers)}}}});
    }

    // The shop fixture: a web-app channel whose groups come from the trail
    // and from the sessions, and the skill that names them.
    void shop()
    {
        channel("secretary-shop", "secretary-webapp", "Shop", Json{{"webapp", "shop"}});
        // g1 has a name, g2 a kind but no name, and u1 is a person, so the rows show which source
        // gives the title and which one says that a peer is a group.
        webapp_skill("shop", "secretary-shop",
                     Json{{"g1", Json{{"name", "Buyers"}, {"kind", "group"}, {"username", "buyers"}}},
                          {"g2", Json{{"name", ""}, {"kind", "group"}}},
                          {"u1", Json{{"name", "Ann"}, {"kind", "user"}}}});
        // Two of these four trail entries give a conversation: u5 is private, and the last has no
        // peer.
        seen_in_trail("secretary-shop", "g9", "group");
        seen_in_trail("secretary-shop", "g1", "group");
        seen_in_trail("secretary-shop", "u5", "private");
        seen_in_trail("secretary-shop", "", "group");
        // The padded " g1 " is the conversation the trail already gave and must not be listed
        // twice. g2 is a group by the skill's word and takes its trimmed title from here. u1 is a
        // person, g3 is unknown to the skill, so nothing says it is a group, and g4 belongs to
        // another channel.
        session("secretary-shop", " g1 ", "Old title");
        session("secretary-shop", "g2", " Team Two ");
        session("secretary-shop", "u1", "Ann");
        session("secretary-shop", "g3", "Unknown");
        session("other", "g4", "Elsewhere");
    }
    // The result points into the list passed in, so that list has to outlive it. Null means that
    // no entry has the id.
    const InputEntry* find(const std::vector<InputEntry>& list, const std::string& id)
    {
        auto it = std::find_if(list.begin(), list.end(), [&](const InputEntry& e) { return e.id == id; });
        return it == list.end() ? nullptr : &*it;
    }
};

std::vector<std::string> ids(const std::vector<InputEntry>& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.id);
    return out;
}

TEST_F(EntryList, ChannelsAndGroupConversationsSortedWithoutRegardToCase)
{
    // The second input gets its own id, beta/mail.spam, with the slash turned into a dot, while
    // mail/in shows up under no id of its own. The labels differ in case alone: byte order would
    // put INBOX first, yet beta is expected ahead of beta/mail.spam.
    channel("beta", "email", "Mail", Json::object(),
            {connectors::Capability{"mail/in", "inbox", "", std::nullopt},
             connectors::Capability{"mail/spam", "INBOX", "", std::nullopt}});
    channel("Alpha", "telegram-api", "Zed bot");
    // The builtin channel yields no entry in the expected list.
    channel("files", "files", "Files", Json::object(), {}, true);
    seen_in_trail("beta", "-5", "group");
    seen_in_trail("Alpha", "-6", "group");  // not a social channel: no groups
    shop();

    auto list = list_entries(*app);
    // Entries run by channel and, within one, by title. In the shop that is Buyers, Group g9,
    // Shop, Team Two, which is why the channel's own entry stands among its conversations and not
    // ahead of them.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"Alpha", "beta/group:-5", "beta", "beta/mail.spam",
                                                   "secretary-shop/group:g1", "secretary-shop/group:g9",
                                                   "secretary-shop", "secretary-shop/group:g2"}));
    const InputEntry* g1 = find(list, "secretary-shop/group:g1");
    ASSERT_TRUE(g1);
    // The skill's name wins over "Old title" from the session.
    EXPECT_EQ(g1->title, "Buyers");
    EXPECT_EQ(g1->channel, "secretary-shop");
    EXPECT_EQ(g1->source, "Shop \u00b7 web app \u00b7 shop");
    // A conversation has a direct feed and a filtered twin, and the two ids differ in one
    // character: secretary- against secretary_.
    EXPECT_EQ(g1->feeds, (std::vector<std::string>{"secretary-shop/group:g1", "secretary_shop/group:g1"}));
    // Neither the skill nor a session names g9, so the title is made from the peer id.
    EXPECT_EQ(find(list, "secretary-shop/group:g9")->title, "Group g9");
    EXPECT_EQ(find(list, "secretary-shop/group:g2")->title, "Team Two");
    EXPECT_EQ(find(list, "beta/group:-5")->title, "Group -5");
    EXPECT_EQ(find(list, "beta/group:-5")->source, "Mail \u00b7 connector \u00b7 email");
}

TEST_F(EntryList, RoomsAndWorkflowsThatListen)
{
    channel("Alpha", "telegram-api", "Zed bot");
    shop();
    // room1 listens to the direct feed here and to the filtered one in the next workflow, and gets
    // one rule for each.
    publish("ws1", workflow("sys_direct", {Json{{"channel", "secretary-shop"}}}, true, false, "room1"));
    publish("ws1", workflow("sys_filtered", {Json{{"channel", "secretary_shop"}}}, true, false, "room1"));
    // The same room and the same feed from another workspace must not add a second rule.
    publish("ws2", workflow("sys_dup", {Json{{"channel", "secretary-shop"}}}, true, false, "room1"));
    publish("ws1", workflow("sys_both",
                            {Json{{"channel", "secretary-shop/group:g1"}}, Json{{"channel", "secretary_shop/group:g1"}}},
                            true, false, "room2"));
    // Being disabled counts differently by kind: this room's workflow yields no rule, while the
    // user's disabled workflow below is still listed for Alpha.
    publish("ws1", workflow("sys_off", {Json{{"channel", "Alpha"}}}, true, true, "room3"));
    publish("ws1", workflow("user_off", {Json{{"channel", "Alpha"}}}, false, true));
    // Two start nodes on one entry list the workflow once.
    publish("ws2", workflow("user_twice", {Json{{"channel", "Alpha"}}, Json{{"channel", "Alpha"}}}));
    // Start nodes that name their entry under "input" or "entry" do not show up here, neither as a
    // user workflow nor, for room4, as a rule. twin_listeners does accept both keys.
    publish("ws1", workflow("user_input", {Json{{"input", "Alpha"}}, Json{{"entry", "Alpha"}}}));
    publish("ws1", workflow("sys_input", {Json{{"input", "secretary-shop"}}}, true, false, "room4"));

    auto list = list_entries(*app);
    auto rules = [](const InputEntry& e) {
        std::vector<std::string> out;
        for (const auto& r : e.rules)
            out.push_back(r.mode + " " + r.group_id + " " + r.group_title + " " + r.feed);
        // Sorted because the order in which published files are read is not part of what is
        // tested.
        std::sort(out.begin(), out.end());
        return out;
    };
    // An entry is matched by its exact id: room2 listens to g1 and so is missing from the
    // channel's own entry, just as room1 is missing from g1's.
    const InputEntry* own = find(list, "secretary-shop");
    ASSERT_TRUE(own);
    EXPECT_EQ(rules(*own), (std::vector<std::string>{"direct room1 Title of room1 secretary-shop",
                                                     "filtered room1 Title of room1 secretary_shop"}));
    EXPECT_TRUE(own->workflows.empty());
    EXPECT_EQ(rules(*find(list, "secretary-shop/group:g1")),
              (std::vector<std::string>{"direct room2 Title of room2 secretary-shop/group:g1",
                                        "filtered room2 Title of room2 secretary_shop/group:g1"}));
    EXPECT_TRUE(find(list, "secretary-shop/group:g9")->rules.empty());

    const InputEntry* alpha = find(list, "Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(alpha->rules.empty());
    std::vector<std::string> listening;
    for (const auto& w : alpha->workflows)
        listening.push_back(w.workflow_id + " " + w.workflow_name + " " + w.workspace);
    std::sort(listening.begin(), listening.end());
    EXPECT_EQ(listening, (std::vector<std::string>{"user_off Name of user_off ws1", "user_twice Name of user_twice ws2"}));

    // resolve_rules alone reads the same files.
    InputEntry fresh = entry_from_channel(*app->connectors->channels().lock()->get("secretary-shop"));
    // This entry is built from the stored channel without list_entries, and it must end up with
    // the same rules.
    resolve_rules(*app, fresh);
    EXPECT_EQ(rules(fresh), rules(*own));
}

TEST_F(EntryList, TwinListenersOfAFilteredFeed)
{
    // The first two workflows belong to one room, which is reported once. The third listens to a
    // single conversation of the feed, and that is enough for room2.
    publish("ws1", workflow("a", {Json{{"channel", "secretary_shop"}}}, true, false, "room1"));
    publish("ws1", workflow("b", {Json{{"entry", "secretary_shop"}}}, true, false, "room1"));
    publish("ws1", workflow("c", {Json{{"input", "secretary_shop/group:g1"}}}, true, false, "room2"));
    // This workflow and the next three add no room: one is disabled, one is a user's, one names a
    // longer id that merely begins alike, and one hears the direct feed.
    publish("ws1", workflow("off", {Json{{"channel", "secretary_shop"}}}, true, true, "room3"));
    publish("ws1", workflow("mine", {Json{{"channel", "secretary_shop"}}}));
    publish("ws1", workflow("longer", {Json{{"channel", "secretary_shopping"}}}, true, false, "room4"));
    publish("ws1", workflow("own_id", {Json{{"channel", "secretary-shop"}}}, true, false, "room5"));
    // The direct id goes in, and the rooms on its filtered twin come out. This test stores no
    // channel, so the published files are enough for the answer.
    auto rooms = twin_listeners(*app, "secretary-shop");
    std::sort(rooms.begin(), rooms.end());
    EXPECT_EQ(rooms, (std::vector<std::string>{"room1", "room2"}));
    EXPECT_TRUE(twin_listeners(*app, "tg").empty());
}

TEST_F(EntryList, PeerRowsFromTheSkillState)
{
    channel("secretary-shop", "secretary-webapp", "Shop", Json{{"webapp", "shop"}});
    webapp_skill("shop", "secretary-shop",
                 Json{{"g1", Json{{"name", "Buyers"}, {"kind", "group"}, {"username", 5}}}, {"odd", "text"}});
    // A username that is not a text becomes empty and does not spoil the rest of the row.
    EXPECT_EQ(peer_row_from_skill_state(*app, "secretary-shop", "shop", "g1"), (PeerRow{"Buyers", "group", ""}));
    // The four misses differ: an unknown peer, a row that is a text and not an object, an unknown
    // skill, and a channel without state. Each gives no row.
    EXPECT_EQ(peer_row_from_skill_state(*app, "secretary-shop", "shop", "g2"), std::nullopt);
    EXPECT_EQ(peer_row_from_skill_state(*app, "secretary-shop", "shop", "odd"), std::nullopt);
    EXPECT_EQ(peer_row_from_skill_state(*app, "secretary-shop", "other", "g1"), std::nullopt);
    EXPECT_EQ(peer_row_from_skill_state(*app, "elsewhere", "shop", "g1"), std::nullopt);
}

TEST_F(EntryList, SecretaryDecidesTheSenderIdentityOfWebAppEntries)
{
    shop();
    // The list is built anew on each call, since the answer changes once the Secretary is
    // installed. The text is put together while the list is alive, because e points into it.
    auto uid = [&](const std::string& id) {
        auto list = list_entries(*app);
        const InputEntry* e = find(list, id);
        return e ? e->uid + (e->uid_stable ? " stable" : " unstable") : std::string("missing");
    };
    // With no Secretary the channel's own rule holds.
    EXPECT_EQ(uid("secretary-shop"), "name-hash unstable");
    // Installed after the first check, so both answers are seen on the same shop.
    test::InstalledSecretary secretary(*app, "boss-id");
    EXPECT_EQ(uid("secretary-shop"), "platform-id stable");
    // Conversation entries keep the channel's rule.
    EXPECT_EQ(uid("secretary-shop/group:g1"), "name-hash unstable");
}

}  // namespace
}  // namespace pelunox::input_rules
