// Trigger firing, interaction runs, the turn state, room compaction against
// the scripted provider on 127.0.0.1, the auto-output switch, and a post
// through the group runner that reaches the room stream.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/groups_routes/runs.hpp"
#include "api/rooms_fixture.hpp"
#include "chat/delegates.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "events/receive.hpp"
#include "groups/group_store.hpp"
#include "groups/run/group_runner.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::test {
namespace {

using namespace std::chrono_literals;

std::string create_room(RoomsApi& api, const std::string& body)
{
    auto a = api.ask("POST", "/api/groups", body);
    EXPECT_EQ(a.status, 200u) << a.text;
    return a.body["group"]["id"];
}

TEST(RoomTriggers, FiringWithItsVariables)
{
    RoomsApi api;
    create_room(api, R"({"id":"r","title":"Room","triggers":[)"
                   R"({"id":"t1","kind":"manual","label":"L","config":{"template":"${shift} at ${ group } ${missing}|${trigger}","shift":"day","n":1}},)"
                   R"({"id":"t2","kind":"manual","label":"L2"},)"
                   R"({"id":"t3","kind":"briefing","label":"B","config":{"template":"   "}},)"
                   R"({"id":"t4","kind":"briefing","label":"B","config":{"template":" Good ${when} "}},)"
                   R"({"id":"t5","kind":"manual","label":"W","config":{"template":"  "}},)"
                   R"({"id":"t6","kind":"manual","label":"D","enabled":false}]})");
    create_room(api, R"({"id":"off","enabled":false,"triggers":[{"id":"t","kind":"manual"}]})");
    struct Case {
        std::string target, body;
        unsigned status;
        std::string text;  // the message's content, or the error
    };
    const Case cases[] = {
        {"r/triggers/t1/fire", R"({"input":{"shift":"night","group":"X","time":"T"}})", 200, "night at Room |L"},
        {"r/triggers/t1/fire", R"({})", 200, "day at Room |L"},
        {"r/triggers/t1/fire", R"({"input":"night"})", 200, "day at Room |L"},
        {"r/triggers/t2/fire", R"({"input":{"a":1}})", 200, "\u26A1 Trigger L2 fired"},
        {"r/triggers/t5/fire", R"({})", 200, "  "},
        {"r/triggers/t6/fire", R"({})", 400, "trigger is disabled"},
        {"r/triggers/zz/fire", R"({})", 400, "trigger 'zz' not found"},
        {"gone/triggers/t1/fire", R"({})", 400, "group 'gone' not found"},
        {"off/triggers/t/fire", R"({})", 400, "group 'off' is disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        auto a = api.ask("POST", "/api/groups/" + c.target, c.body);
        EXPECT_EQ(a.status, c.status) << a.text;
        if (c.status == 200) {
            EXPECT_EQ(a.body["ok"], true);
            EXPECT_EQ(a.body["message"]["content"], c.text);
            EXPECT_EQ(a.body["message"]["role"], "trigger");
            EXPECT_EQ(a.body["message"]["author"], "trigger");
        } else {
            EXPECT_EQ(a.text, to_compact_json(Json{{"ok", false}, {"error", c.text}}));
        }
    }
    // The variables: config, then the input, then the three context keys,
    // replaced keys keeping their place.
    const auto log = api.app->groups().lock()->list_messages("r");
    ASSERT_GE(log.size(), 4u);
    Json vars = log[0].meta["vars"];
    EXPECT_EQ(log[0].meta["trigger_id"], "t1");
    EXPECT_EQ(log[0].meta["trigger_kind"], "manual");
    std::vector<std::string> keys;
    for (auto it = vars.begin(); it != vars.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"template", "shift", "n", "group", "time", "trigger"}));
    EXPECT_EQ(vars["shift"], "night");
    EXPECT_EQ(vars["group"], "Room");
    EXPECT_EQ(vars["trigger"], "L");
    EXPECT_NE(vars["time"], "T");
    EXPECT_TRUE(log[3].meta["vars"].is_null());
    // Briefings: the default header for a blank template, else the template.
    auto b = api.ask("POST", "/api/groups/r/triggers/t3/fire", "{}");
    EXPECT_TRUE(b.body["message"]["content"].get<std::string>().starts_with(
        "\u2600\uFE0F Morning briefing \u2014 Room:\n\U0001F4C5 Today's schedule"))
        << b.text;
    auto g = api.ask("POST", "/api/groups/r/triggers/t4/fire", R"({"input":{"when":"day"}})");
    EXPECT_TRUE(g.body["message"]["content"].get<std::string>().starts_with("Good day\n\U0001F4C5")) << g.text;
    EXPECT_EQ(api.ask("POST", "/api/groups/r/triggers/t1/fire").status, 415u);
}

TEST(RoomInteractions, RunsOnDemand)
{
    RoomsApi api;
    create_room(api, R"({"id":"r","title":"Room","interactions":[)"
                   R"({"id":"task","kind":"task","label":"Card","config":{"title":"Call ${who}"}},)"
                   R"({"id":"off","kind":"task","enabled":false,"config":{"title":"x"}},)"
                   R"({"id":"odd","kind":"juggle"}]})");
    auto ran = api.ask("POST", "/api/groups/r/interactions/task/run", R"({"args":{"who":"Bo"}})");
    ASSERT_EQ(ran.status, 200u) << ran.text;
    EXPECT_EQ(ran.body["ok"], true);
    EXPECT_EQ(ran.body["result"]["kind"], "task");
    EXPECT_EQ(ran.body["result"]["title"], "Call Bo");
    const auto before = api.app->groups().lock()->list_messages("r").size();
    run_rows(api, {
        {"POST", "/api/groups/r/interactions/off/run", "{}", 400, R"({"ok":false,"error":"interaction is disabled"})"},
        {"POST", "/api/groups/r/interactions/nope/run", "{}", 400,
         R"({"ok":false,"error":"interaction 'nope' not found"})"},
        {"POST", "/api/groups/r/interactions/odd/run", "{}", 400,
         R"({"ok":false,"error":"unknown interaction kind 'juggle'"})"},
        {"POST", "/api/groups/gone/interactions/task/run", "{}", 400,
         R"({"ok":false,"error":"group 'gone' not found"})"},
    });
    EXPECT_EQ(api.app->groups().lock()->list_messages("r").size(), before);
    EXPECT_EQ(api.app->groups().lock()->list_tasks("r").size(), 1u);
}

TEST(RoomTurn, StateAndOrder)
{
    RoomsApi api;
    create_room(api, R"({"id":"r","members":["ana","bo","cy","dee"],"member_priorities":{"ana":5,"bo":-1}})");
    create_room(api, R"({"id":"empty"})");
    run_rows(api, {
        {"GET", "/api/groups/empty/turn", "", 200, R"({"group_id":"empty","locked":false,"holder":null,"order":[]})"},
        {"GET", "/api/groups/gone/turn", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"GET", "/api/groups/r/turn", "", 200,
         R"({"group_id":"r","locked":false,"holder":null,"order":[{"name":"bo","priority":-1,"holding":false},)"
         R"({"name":"cy","priority":0,"holding":false},{"name":"dee","priority":0,"holding":false},)"
         R"({"name":"ana","priority":5,"holding":false}]})"},
    });
    api.app->groups().lock()->set_turn_holder("r", "cy");
    auto held = api.ask("GET", "/api/groups/r/turn").body;
    EXPECT_EQ(held["locked"], true);
    EXPECT_EQ(held["holder"], "cy");
    EXPECT_EQ(held["order"][1]["holding"], true);
    EXPECT_EQ(held["order"][0]["holding"], false);
    ASSERT_EQ(api.ask("DELETE", "/api/groups/r/messages").status, 200u);
    EXPECT_EQ(api.ask("GET", "/api/groups/r/turn").body["locked"], false);
}

TEST(RoomAutoOutput, SwitchAndRefusals)
{
    RoomsApi api;
    create_room(api, R"({"id":"r","auto_output":true})");
    auto rx = events::subscribe_global(api.app->events);
    auto a = api.ask("PATCH", "/api/groups/r/auto-output", R"({"auto_output":true,"enabled":false})");
    ASSERT_EQ(a.status, 200u);
    EXPECT_EQ(a.body["group"]["auto_output"], true);
    EXPECT_EQ(a.body["group"]["enabled"], true);
    EXPECT_NE(a.body["group"]["updated_at"], a.body["group"]["created_at"]);
    bool announced = false;
    while (auto e = rx.try_next())
        announced = announced || (e->type == "group.updated" && e->data["group"]["auto_output"] == true);
    EXPECT_TRUE(announced);
    run_rows(api, {
        {"PATCH", "/api/groups/r/auto-output", R"({"auto_output":false})", 200, "{"},
        {"PATCH", "/api/groups/r/auto-output", R"({})", 422, "Failed to deserialize"},
        {"PATCH", "/api/groups/r/auto-output", R"({"auto_output":"yes"})", 422, "Failed to deserialize"},
        {"PATCH", "/api/groups/r/auto-output", R"({"auto_output":null})", 422, "Failed to deserialize"},
        {"PATCH", "/api/groups/gone/auto-output", R"({"auto_output":true})", 404,
         R"({"ok":false,"error":"group not found"})"},
    });
    EXPECT_EQ(api.ask("GET", "/api/groups/r").body["group"]["auto_output"], false);
}

// Compaction of every member's desk session against the scripted provider.
struct RoomCompaction : ::testing::Test {
    RoomsApi api;
    ScriptedServer model;

    void SetUp() override
    {
        auto store = api.app->providers().lock();
        auto p = store->create_provider("openai", model.url("/v1"), "sk-c");
        (void)store->add_model(p->id, "sum-model", "");
    }
    static Reply answer(const std::string& text)
    {
        return Reply::json(
            200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump());
    }
    // A desk session of the member with `turns` question-and-answer pairs.
    void desk(const std::string& room, const std::string& member, int turns)
    {
        auto sessions = api.app->sessions().lock();
        auto s = sessions->get_or_create_session("group:" + room + ":" + member, "", "");
        ASSERT_TRUE(s);
        for (int i = 0; i < turns; ++i) {
            ASSERT_TRUE(sessions->add_message(s->session.id, "user", "question " + std::to_string(i), {}));
            ASSERT_TRUE(sessions->add_message(s->session.id, "assistant", "answer " + std::to_string(i), {}));
        }
    }
};

TEST_F(RoomCompaction, ResultsInTurnOrderWithNotesAndEvent)
{
    create_room(api, R"({"id":"r","members":["ana","bo","cy","dee"],"member_priorities":{"ana":3,"dee":1}})");
    desk("r", "ana", 2);  // compacted
    desk("r", "bo", 1);   // nothing to compact yet
    desk("r", "dee", 2);  // the provider fails
    // cy has no desk session in the room.
    model.push(test::Reply::json(401, R"({"error":{"message":"bad key"}})"));
    model.push(answer("## Summary"));
    auto rx = events::subscribe(api.app->events, "group:r");
    auto global = events::subscribe_global(api.app->events);
    auto a = api.ask("POST", "/api/groups/r/compact", R"({"model_id":"sum-model"})");
    ASSERT_EQ(a.status, 200u) << a.text;
    const Json& results = a.body["results"];
    ASSERT_EQ(results.size(), 4u) << a.text;
    EXPECT_EQ(to_compact_json(results[0]),
              R"({"staff":"bo","ok":false,"skipped":true,"error":"Nothing to compact yet"})");
    EXPECT_EQ(to_compact_json(results[1]), R"({"staff":"cy","ok":false,"skipped":false,"error":"Session not found"})");
    EXPECT_EQ(results[2]["staff"], "dee");
    EXPECT_EQ(results[2]["skipped"], false);
    EXPECT_TRUE(results[2]["error"].get<std::string>().starts_with("Compaction failed: ")) << results[2];
    EXPECT_EQ(to_compact_json(results[3]), R"({"staff":"ana","ok":true,"summary_chars":10})");
    EXPECT_EQ(a.body["compacted"], 1);
    std::vector<std::string> keys;
    for (auto it = a.body.begin(); it != a.body.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "compacted", "results"}));
    // One silent note, then group.compacted on the room and the global stream.
    const auto log = api.app->groups().lock()->list_messages("r");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].content, "\U0001F5DC\uFE0F Context compacted for ana (10 chars summarized)");
    EXPECT_EQ(to_compact_json(log[0].meta), R"({"compaction":true,"staff":"ana","auto":false,"silent":true})");
    std::vector<std::string> room_events;
    while (auto e = rx.try_next()) {
        room_events.push_back(e->type);
        if (e->type == "group.compacted") {
            EXPECT_EQ(to_compact_json(e->data), R"({"group_id":"r","compacted":1,"auto":false})");
        }
    }
    EXPECT_EQ(room_events, (std::vector<std::string>{"group.message.new", "group.compacted"}));
    int global_compacted = 0;
    while (auto e = global.try_next())
        global_compacted += e->type == "group.compacted";
    EXPECT_EQ(global_compacted, 1);
}

TEST_F(RoomCompaction, RefusalsAndTimeout)
{
    create_room(api, R"({"id":"r","members":["ana"]})");
    create_room(api, R"({"id":"empty"})");
    desk("r", "ana", 2);
    EXPECT_EQ(api.ask("POST", "/api/groups/gone/compact").text, R"({"error":"group 'gone' not found"})");
    EXPECT_EQ(to_compact_json(api.ask("POST", "/api/groups/empty/compact", "{}").body),
              R"({"ok":true,"compacted":0,"results":[]})");
    // While a round holds the turn lock: 409 at once, nothing compacted.
    {
        auto lock = api.app->groups().lock()->turn_lock("r", api.state.runs->executor());
        auto held = lock->try_lock();
        ASSERT_TRUE(held);
        auto busy = api.ask("POST", "/api/groups/r/compact", "{}");
        EXPECT_EQ(busy.status, 409u);
        EXPECT_EQ(busy.body, Json({{"error", "Group is mid-round \u2014 wait for the turn to finish"}}));
        EXPECT_TRUE(model.requests().empty());
    }
    // The provider answers too late for the time limit.
    test::Reply slow = answer("late");
    slow.head_delay = 1500ms;
    model.push(slow);
    api::Request req;
    req.params = {{"gid", "r"}};
    req.headers.add("content-type", "application/json");
    req.body = R"({"model_id":"sum-model"})";
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(
        io, api::groups_routes::compact_group_within(api.state, req, 300ms), boost::asio::use_future);
    io.run();
    auto r = fut.get();
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(to_compact_json(parse_json(r.body)->at("results")),
              R"([{"staff":"ana","ok":false,"skipped":false,"error":"Compaction timed out"}])");
    // The lock was given back.
    auto lock = api.app->groups().lock()->turn_lock("r", api.state.runs->executor());
    EXPECT_TRUE(lock->try_lock());
}

TEST(GroupRunner, APostFromATurnReachesTheRoomStream)
{
    RoomsApi api;
    create_room(api, R"({"id":"r"})");
    create_room(api, R"({"id":"off","enabled":false})");
    SseClient stream(api.port(), "/test/groups/r/events");
    ASSERT_EQ(stream.status, 200u);
    ASSERT_TRUE(stream.next(5s));  // the first keep-alive: the stream is subscribed
    ASSERT_TRUE(api.state.delegates && api.state.delegates->group_runner);
    auto runner = api.state.delegates->group_runner(api.state, chat::DelegateContext{});
    Json args{{"group_id", "r"}, {"author", "ana"}, {"text", ""}, {"origin", {{"peer", "p1"}, {"silent", true}}}};
    EXPECT_EQ((*runner)(args), "");
    std::optional<SseFrame> f;
    do
        f = stream.next(5s);
    while (f && !f->comment.empty());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->event, "group.message.new");
    auto m = parse_json(f->data);
    EXPECT_EQ(m->at("role"), "channel");
    EXPECT_EQ(m->at("author"), "ana");
    EXPECT_EQ(m->at("content"), "");
    EXPECT_EQ(m->at("meta")["peer"], "p1");
    EXPECT_EQ((*runner)(Json{{"group_id", "off"}, {"author", "a"}, {"text", "x"}}), "group 'off' is disabled");
    EXPECT_TRUE(api.app->groups().lock()->list_messages("off").empty());
}

}  // namespace
}  // namespace pelunox::test
