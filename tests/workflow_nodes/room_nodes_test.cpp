// Team-room nodes on the real room store in a temporary data directory:
// provisioning (new, existing, unreadable, concurrent), posts in the trigger
// and relayed-channel forms read back by an SSE client of /api/events on
// 127.0.0.1, and the briefing digest.

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "workflow_engine/office_nodes.hpp"
#include "workflow_nodes/nodes_world.hpp"

namespace pelunox::workflow_engine::test {
namespace {

using groups::Group;

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RoomNodes, Provisioning)
{
    NodesWorld w;
    const auto& services = w.services();

    // A new room from the node's fields.
    auto node = make_node("g", "act.group",
                          {{"title", "  "}, {"members", Json::array({5, "ada", "ada"})}, {"proposition", "  "}});
    auto made = ensure_group(services, w.ws, node, "fresh");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(*made);
    Group fresh = *w.app->groups().lock()->get("fresh");
    EXPECT_EQ(fresh.title, "fresh");
    EXPECT_EQ(fresh.members, (std::vector<std::string>{"ada", "ada"}));
    EXPECT_EQ(fresh.workspace, w.ws);
    EXPECT_EQ(fresh.proposition, "  ");
    EXPECT_EQ(fresh.company_id, "default");
    EXPECT_TRUE(fresh.enabled);
    EXPECT_FALSE(fresh.auto_output);
    EXPECT_TRUE(fresh.triggers.empty() && fresh.interactions.empty() && fresh.member_priorities.empty());
    EXPECT_FALSE(fresh.created_at.empty());

    // An existing room stays byte for byte as it was.
    w.room("kept", {});
    const fs::path kept_file = w.app->groups().lock()->group_path("kept");
    const std::string before = read_file(kept_file);
    auto other = make_node("g", "act.group", {{"title", "Other"}, {"members", Json::array({"bob"})}});
    auto again = ensure_group(services, w.ws, other, "kept");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(read_file(kept_file), before);

    // A room file that cannot be read is never replaced.
    const fs::path broken = w.app->groups().lock()->group_path("broken");
    ChannelPeer::write(broken, "{not json");
    auto refused = ensure_group(services, w.ws, node, "broken");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find(broken.string()), std::string::npos) << refused.error().message();
    EXPECT_EQ(read_file(broken), "{not json");
    ContextBag bag;
    auto route = w.exec(make_node("g", "act.group", {{"group", "broken"}}), bag);
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().message(), refused.error().message());

    // Runs provisioning one room at once make it once.
    std::atomic<int> created{0};
    std::vector<std::thread> runs;
    for (int i = 0; i < 8; ++i)
        runs.emplace_back([&, i] {
            auto n = make_node("g", "act.group", {{"title", "T" + std::to_string(i)}});
            auto r = ensure_group(services, w.ws, n, "shared");
            created += r && *r;
        });
    for (auto& t : runs)
        t.join();
    EXPECT_EQ(created.load(), 1);
}

struct StreamWorld : NodesWorld {
    api::ApiState api = api::ApiState::create(app, io.get_executor());
    pelunox::test::TestServer server{*api::router(api)};
    pelunox::test::SseClient sse{server.port, "/api/events"};
    std::set<std::string> seen;

    StreamWorld()
    {
        auto head = sse.next();  // the heartbeat: the stream is subscribed
        EXPECT_TRUE(head && head->event == "__heartbeat");
    }
    ~StreamWorld() { events::end_streams(app->events); }

    // The next new message of the room on the stream (a message is
    // announced more than once on the global stream).
    Json next_message(const std::string& room)
    {
        while (auto frame = sse.next(std::chrono::seconds(10))) {
            if (frame->event != "group.message.new")
                continue;
            Json data = Json::parse(frame->data);
            if (data["group_id"] == room && seen.insert(data["id"].get<std::string>()).second)
                return data;
        }
        ADD_FAILURE() << "no message of " << room;
        return Json();
    }
};

std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

TEST(RoomNodes, PostsReachTheRoomAndTheEventStream)
{
    StreamWorld w;
    w.room("desk", {});

    // act.group: an empty "text" is posted as it is.
    Json result = w.result_of(make_node("g", "act.group", {{"group", "desk"}}), {{"text", ""}});
    EXPECT_EQ(result, (Json{{"ok", true}, {"kind", "group"}, {"group", "desk"}}));
    Json posted = w.next_message("desk");
    EXPECT_EQ(posted["role"], "trigger");
    EXPECT_EQ(posted["author"], "workflow");
    EXPECT_EQ(posted["content"], "");
    EXPECT_EQ(posted["meta"], (Json{{"workflow", "wf"}, {"node", "g"}}));
    w.result_of(make_node("g", "act.group", {{"group", "desk"}}), {{"text", 5}});
    EXPECT_EQ(w.next_message("desk")["content"], "\u26a1 Workflow wf fired");

    // The relayed channel form: the sender's uid is the author, the
    // Secretary channel marks it filtered, texts only in the meta.
    Json vars = {{"peer", "p1"},       {"sender_uid", "u7"},      {"sender_title", "Sam"},
                 {"sender_label", ""}, {"channel", "secretary_tg"}, {"text", "hello"},
                 {"mentioned", true},  {"date_ms", 5},             {"platform_msg_id", "m9"}};
    result = w.result_of(make_node("c", "act.group.post", {{"group", "desk"}, {"role", "Trigger"}}), vars);
    EXPECT_EQ(result["role"], "channel");
    posted = w.next_message("desk");
    EXPECT_EQ(posted["role"], "channel");
    EXPECT_EQ(posted["author"], "u7");
    EXPECT_EQ(posted["content"], "hello");
    const Json& meta = posted["meta"];
    EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"peer", "peer_title", "sender_uid", "sender_title",
                                                         "sender_label", "mentioned", "reply_to", "reply_to_date",
                                                         "random_id", "date_ms", "message_id", "channel",
                                                         "filtered"}));
    EXPECT_EQ(meta["mentioned"], true);
    EXPECT_EQ(meta["date_ms"], "");
    EXPECT_EQ(meta["message_id"], "m9");
    EXPECT_EQ(meta["filtered"], true);
    // "secretary" alone is not filtered; an explicit false wins.
    w.result_of(make_node("c", "act.group.post", {{"group", "desk"}}), {{"channel", "secretary"}, {"peer", "p"}});
    EXPECT_EQ(w.next_message("desk")["meta"]["filtered"], false);
    w.result_of(make_node("c", "act.group.post", {{"group", "desk"}, {"filtered", false}}), vars);
    EXPECT_EQ(w.next_message("desk")["meta"]["filtered"], false);

    // The trigger form renders against the run's variables, with the room
    // and the time set over variables of those names.
    result = w.result_of(
        make_node("t", "act.group.post", {{"group", "desk"}, {"role", "trigger"}, {"template", "Hi ${name} in ${group}"}}),
        {{"name", "Bo"}, {"group", "elsewhere"}});
    EXPECT_EQ(result, (Json{{"ok", true}, {"kind", "group"}, {"group", "desk"}, {"role", "trigger"}}));
    posted = w.next_message("desk");
    EXPECT_EQ(posted["author"], "trigger");
    EXPECT_EQ(posted["content"], "Hi Bo in desk");
    EXPECT_EQ(posted["meta"]["trigger_id"], "t");
    EXPECT_EQ(posted["meta"]["trigger_kind"], "workflow");
    EXPECT_EQ(posted["meta"]["vars"]["group"], "desk");
    EXPECT_FALSE(posted["meta"]["vars"]["time"].get<std::string>().empty());

    // A refused post is the result; a node without a room ends the run.
    result = w.result_of(make_node("c", "act.group.post", {{"group", "ghost"}}));
    EXPECT_EQ(result, (Json{{"ok", false}, {"kind", "group"}, {"error", "group 'ghost' not found"}}));
    for (const char* kind : {"act.group", "act.group.post"}) {
        ContextBag bag;
        auto route = w.exec(make_node("x", kind), bag);
        ASSERT_FALSE(route);
        EXPECT_EQ(route.error().message(), fmt::format("{} node 'x' needs a group", kind));
    }
}

TEST(RoomNodes, BriefingDigest)
{
    NodesWorld w;
    w.room("sales", {}, [](Group& g) { g.title = "Sales desk"; });
    groups::OfficeTask card;
    card.id = "c1";
    card.group_id = "sales";
    card.title = "Call the bank";
    ASSERT_TRUE(w.app->groups().lock()->save_task(card));
    struct Row {
        Json extra;
        std::string title;
    };
    for (const Row& row : {Row{{{"group", "sales"}}, "Sales desk"}, Row{Json::object(), "office"},
                           Row{{{"group", "nope"}}, "nope"}}) {
        ContextBag bag;
        ASSERT_TRUE(w.exec(make_node("b", "start.briefing", row.extra), bag));
        EXPECT_EQ(bag.text("group_title"), row.title);
        EXPECT_NE(bag.text("digest").find("Call the bank"), std::string::npos) << bag.text("digest");
        EXPECT_EQ(bag.get("b.result"), Json(""));
    }
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
