// The room catalogue, messages and room stream over a real socket: the
// route table with exact answers, member parsing, the company of a new
// room, posting and clearing, and two streams of one room.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/groups_routes/catalogue.hpp"
#include "api/rooms_fixture.hpp"
#include "companies/company_store.hpp"
#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "stores/workspace_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

using namespace std::chrono_literals;


TEST(RoomRoutes, CatalogueTable)
{
    RoomsApi api;
    // The id is "Sales Team!" with the space and the mark each turned into "-". "ana" gets 5 from
    // her second entry without being listed twice. "cy" ends at 0, as neither 2.5 nor
    // 18446744073709551615 is taken as a priority. The object with an empty name does add "",
    // while the bare empty string, the 7 and the object without a name add nothing.
    const std::string room =
        R"({"id":"Sales-Team-","title":"Sales","company_id":"default","proposition":"sell","workspace":"",)"
        R"("members":["ana","bo","cy",""],"member_priorities":{"":0,"ana":5,"bo":3,"cy":0,"zed":9},)"
        R"("triggers":[{"id":"t1","kind":"manual","label":"","config":null,"enabled":true}],"interactions":[],)"
        R"("auto_output":false,"enabled":true,"created_at":"<t>","updated_at":"<t>"})";
    // What a PUT with an empty title leaves: the title survives, while proposition, members,
    // priorities and triggers are gone.
    const std::string cleared =
        R"({"id":"Sales-Team-","title":"Sales","company_id":"default","proposition":"","workspace":"",)"
        R"("members":[],"member_priorities":{},"triggers":[],"interactions":[],"auto_output":false,)"
        R"("enabled":true,"created_at":"<t>","updated_at":"<t>"})";
    std::string disabled = cleared;
    // 14 is the length of the text "enabled":true with its quotes. The first match is the room's
    // own flag, because the cleared room has no triggers left that could carry one.
    disabled.replace(disabled.find("\"enabled\":true"), 14, "\"enabled\":false");
    // The rows form one story: the room is created, read, cleared by PUT, disabled and deleted, so
    // their order matters. Numbers beyond 32 bits are treated differently by place: 4294967296 in
    // the map is refused with 422, while 4294967299 in a member entry is 2^32 + 3 and is cut to 3.
    // The room "p" is deleted again so that the later rows deal with one room.
    run_rows(api, {
        {"GET", "/api/groups", "", 200, R"({"groups":[]})"},
        // The member-parse table: strings, objects with integer, float,
        // too large and missing priorities, an empty name, a number,
        // duplicates, and a priority of a non-member kept.
        {"POST", "/api/groups",
         R"({"id":"Sales Team!","title":"Sales","proposition":"sell","members":["ana","",{"name":"bo","priority":3},)"
         R"({"name":"ana","priority":5},7,{"priority":1},{"name":"cy","priority":2.5},)"
         R"({"name":"cy","priority":18446744073709551615},{"name":""},"bo"],"member_priorities":{"zed":9},)"
         R"("triggers":[{"id":"t1","kind":"manual"}]})",
         200, R"({"ok":true,"group":)" + room + "}"},
        {"GET", "/api/groups/Sales-Team-", "", 200, R"({"group":)" + room + "}"},
        {"GET", "/api/groups", "", 200, R"({"groups":[)" + room + "]}"},
        // Priorities beyond 32 bits in the map, a null text, a trigger
        // without a kind: the body's shape is refused.
        {"POST", "/api/groups", R"({"member_priorities":{"a":4294967296}})", 422, "Failed to deserialize"},
        {"POST", "/api/groups", R"({"title":null})", 422, "Failed to deserialize"},
        {"POST", "/api/groups", R"({"triggers":[{"id":"x"}]})", 422, "Failed to deserialize"},
        {"POST", "/api/groups", R"({"title":"a","title":"b"})", 422, "Failed to deserialize"},
        // A low-32-bit priority from a 64-bit integer.
        {"POST", "/api/groups", R"({"id":"p","members":[{"name":"m","priority":4294967299}]})", 200,
         R"({"ok":true,"group":{"id":"p","title":"p","company_id":"default","proposition":"","workspace":"",)"
         R"("members":["m"],"member_priorities":{"m":3},"triggers":[],"interactions":[],"auto_output":false,)"
         R"("enabled":true,"created_at":"<t>","updated_at":"<t>"}})"},
        {"DELETE", "/api/groups/p", "", 200, R"({"ok":true})"},
        // PUT with only an empty title keeps the title and clears the rest.
        {"PUT", "/api/groups/Sales-Team-", R"({"title":""})", 200, R"({"ok":true,"group":)" + cleared + "}"},
        {"PUT", "/api/groups/nope", R"({})", 404, R"({"ok":false,"error":"group not found"})"},
        {"PATCH", "/api/groups/Sales-Team-/enabled", R"({})", 422, "Failed to deserialize"},
        {"PATCH", "/api/groups/Sales-Team-/enabled", R"({"enabled":false})", 200,
         R"({"ok":true,"group":)" + disabled + "}"},
        {"PATCH", "/api/groups/nope/enabled", R"({"enabled":true})", 404, R"({"ok":false,"error":"group not found"})"},
        // Ids that are no room ids name no room, whatever they decode to.
        {"GET", "/api/groups/..%2F..%2Fetc", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"GET", "/api/groups/a%5Cb", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"GET", "/api/groups/schedule", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"DELETE", "/api/groups/..", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"DELETE", "/api/groups/Sales-Team-", "", 200, R"({"ok":true})"},
        {"DELETE", "/api/groups/Sales-Team-", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"GET", "/api/groups", "", 200, R"({"groups":[]})"},
    });
    // Nothing of the room is left.
    for (const auto& e : std::filesystem::directory_iterator(api.app->groups().lock()->groups_dir()))
        EXPECT_EQ(e.path().filename().string().find("Sales-Team-"), std::string::npos) << e.path();
}

TEST(RoomRoutes, EmptyBodyMakesAnEnabledRoomWithANewId)
{
    RoomsApi api;
    auto a = api.ask("POST", "/api/groups", "{}");
    ASSERT_EQ(a.status, 200u);
    const auto& g = a.body["group"];
    const std::string id = g["id"];
    // Twelve characters is also the length masked() looks for when it replaces ids; a change of
    // length would break the tables as well as this check.
    EXPECT_EQ(id.size(), 12u);
    // Without a title the room shows its id instead.
    EXPECT_EQ(g["title"], id);
    EXPECT_EQ(g["members"], Json::array());
    EXPECT_EQ(g["enabled"], true);
    EXPECT_EQ(g["auto_output"], false);
    EXPECT_EQ(g["created_at"], g["updated_at"]);
    // Created again with the same id, the room starts afresh.
    auto again = api.ask("POST", "/api/groups", R"({"id":")" + id + R"(","title":"x"})");
    // Posting an id that is already taken is no error: the answer carries the new title, not the
    // old one, which was the id.
    EXPECT_EQ(again.body["group"]["title"], "x");
}

TEST(RoomRoutes, CompanyOfANewRoomAndListingScope)
{
    RoomsApi api;
    // The companies are made straight in the store, because this test is about how rooms choose
    // among them.
    auto acme = api.app->companies().lock()->create("Acme");
    ASSERT_TRUE(acme);
    auto beta = api.app->companies().lock()->create("Beta");
    ASSERT_TRUE(beta);
    // The workspace points at this folder, so it is declared before the requests and stays in
    // place until the test ends.
    TempDir folder;
    auto ws = api.app->workspaces().lock()->create_workspace_for("w", folder.path().string(), beta->id);
    ASSERT_TRUE(ws);
    // Creates a room and returns the company the server chose for it. Every body gives its own id,
    // as the listings further down name the rooms by it.
    auto company_of = [&](const std::string& body, std::vector<std::pair<std::string, std::string>> h = {}) {
        auto a = api.ask("POST", "/api/groups", body, std::move(h));
        return a.body["group"]["company_id"].get<std::string>();
    };
    const auto hdr = [&](const std::string& v) { return std::vector<std::pair<std::string, std::string>>{{"x-company-id", v}}; };
    // The workspace's company wins over the body and the header.
    EXPECT_EQ(company_of(R"({"id":"r1","workspace":")" + ws->id + R"(","company_id":")" + acme->id + R"("})",
                         hdr(acme->id)),
              beta->id);
    // A workspace that names nothing falls through to the body's company.
    EXPECT_EQ(company_of(R"({"id":"r2","workspace":"nowhere","company_id":"  )" + acme->id + R"(  "})"), acme->id);
    // An unknown company in the body is not an error; the room goes to "default".
    EXPECT_EQ(company_of(R"({"id":"r3","company_id":"no-such"})"), "default");
    // The header counts here because the body names neither a workspace nor a company. An unknown
    // one ends at "default" too, as the next line shows.
    EXPECT_EQ(company_of(R"({"id":"r4"})", hdr(acme->id)), acme->id);
    EXPECT_EQ(company_of(R"({"id":"r5"})", hdr("no-such")), "default");
    // A room stored with an empty company lists under "default".
    {
        // The inner block lets go of the store before the next request, which the server answers
        // from the same store. The empty company is written this way because the creations above
        // all end with a company filled in.
        auto store = api.app->groups().lock();
        // Works on a copy of the room, so nothing changes in the store until save is called.
        auto r = *store->get("r3");
        r.company_id = "";
        ASSERT_TRUE(store->save(r));
    }
    auto ids = [&](std::vector<std::pair<std::string, std::string>> h) {
        std::vector<std::string> out;
        // The list is copied into a variable first. Looping straight over the expression would
        // read from an answer that is already destroyed, since body belongs to a temporary.
        const Json list = api.ask("GET", "/api/groups", "", std::move(h)).body["groups"];
        for (const auto& g : list)
            out.push_back(g["id"]);
        return out;
    };
    // Without a header the listing covers "default": r5 was put there, and r3 counts because its
    // company is empty. r1 belongs to Beta and so appears in none of the three listings.
    EXPECT_EQ(ids({}), (std::vector<std::string>{"r3", "r5"}));
    EXPECT_EQ(ids(hdr("no-such")), (std::vector<std::string>{"r3", "r5"}));
    // r2 got this company from its body and r4 from the header; how it was chosen makes no
    // difference to the listing.
    EXPECT_EQ(ids(hdr(acme->id)), (std::vector<std::string>{"r2", "r4"}));
    // PUT naming an unknown company moves the room to "default".
    EXPECT_EQ(api.ask("PUT", "/api/groups/r2", R"({"company_id":"gone"})").body["group"]["company_id"], "default");
    // Reading a room by id ignores the request's company.
    EXPECT_EQ(api.ask("GET", "/api/groups/r1", "", hdr(acme->id)).status, 200u);
}

TEST(RoomRoutes, ParseMembersKeepsFirstOccurrences)
{
    // The second "ana" does not add a member but still sets her priority. The empty string, the
    // number and the object without a name are skipped.
    auto parsed = api::groups_routes::parse_group_members(
        {Json("ana"), Json(""), Json{{"name", "bo"}, {"priority", 3}}, Json{{"name", "ana"}, {"priority", 5}}, Json(7),
         Json{{"priority", 1}}},
        {});
    EXPECT_EQ(parsed.members, (std::vector<std::string>{"ana", "bo"}));
    // "ana" would have had no 5 if the first entry won for priorities too: first place decides the
    // order of members, a later integer decides the priority.
    EXPECT_EQ(parsed.priorities, (std::map<std::string, std::int32_t>{{"ana", 5}, {"bo", 3}}));
    // A fractional priority gives 0 unless the map has an entry already.
    parsed = api::groups_routes::parse_group_members({Json{{"name", "cy"}, {"priority", 2.5}}}, {{"cy", 7}});
    EXPECT_EQ(parsed.priorities.at("cy"), 7);
    // A whole number replaces the entry given in the map, and negative values are allowed, so 7
    // becomes -2.
    parsed = api::groups_routes::parse_group_members({Json{{"name", "cy"}, {"priority", -2}}}, {{"cy", 7}});
    EXPECT_EQ(parsed.priorities.at("cy"), -2);
}

TEST(RoomRoutes, MessagesPostListAndClear)
{
    RoomsApi api;
    ASSERT_EQ(api.ask("POST", "/api/groups", R"({"id":"r","title":"Room"})").status, 200u);
    // A disabled room is needed for the refusal that differs from the one for an unknown room.
    ASSERT_EQ(api.ask("POST", "/api/groups", R"({"id":"off","enabled":false})").status, 200u);
    // Blank means more than ASCII spaces: the ideographic space U+3000 is refused too. Text that
    // is not blank is stored untouched, so "  hi  " keeps its spaces. Posting to an unknown room
    // gives 400 with its name, while listing or clearing it gives 404. Clearing an already empty
    // room succeeds.
    run_rows(api, {
        {"GET", "/api/groups/r/messages", "", 200, R"({"messages":[]})"},
        {"POST", "/api/groups/r/messages", "{}", 400, R"({"ok":false,"error":"message is empty"})"},
        {"POST", "/api/groups/r/messages", R"({"content":" \t\n "})", 400, R"({"ok":false,"error":"message is empty"})"},
        {"POST", "/api/groups/r/messages", R"({"content":"\u3000"})", 400, R"({"ok":false,"error":"message is empty"})"},
        {"POST", "/api/groups/r/messages", R"({"content":7})", 422, "Failed to deserialize"},
        {"POST", "/api/groups/r/messages", R"({"content":"  hi  ","silent":true})", 200,
         R"({"ok":true,"message":{"id":"<id>","group_id":"r","role":"admin","author":"admin","content":"  hi  ",)"
         R"("created_at":"<t>","meta":{}}})"},
        {"POST", "/api/groups/off/messages", R"({"content":"x"})", 400, R"({"ok":false,"error":"group 'off' is disabled"})"},
        {"POST", "/api/groups/gone/messages", R"({"content":"x"})", 400, R"({"ok":false,"error":"group 'gone' not found"})"},
        {"POST", "/api/groups/a%2Fb/messages", R"({"content":"x"})", 400, R"({"ok":false,"error":"group 'a/b' not found"})"},
        {"GET", "/api/groups/r/messages", "", 200,
         R"({"messages":[{"id":"<id>","group_id":"r","role":"admin","author":"admin","content":"  hi  ",)"
         R"("created_at":"<t>","meta":{}}]})"},
        {"GET", "/api/groups/gone/messages", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"DELETE", "/api/groups/gone/messages", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"DELETE", "/api/groups/r/messages", "", 200, R"({"ok":true})"},
        {"DELETE", "/api/groups/r/messages", "", 200, R"({"ok":true})"},
        {"GET", "/api/groups/r/messages", "", 200, R"({"messages":[]})"},
    });
    // The post stamped the room (the stamp is written in the background).
    Json room;
    // Polls for at most 250 rounds of 20 ms, about five seconds plus the requests, and stops as
    // soon as the two times differ.
    for (int i = 0; i < 250; ++i) {
        room = api.ask("GET", "/api/groups/r").body["group"];
        if (room["updated_at"] != room["created_at"])
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop also ends when its rounds run out, so the condition has to be checked once more
    // here.
    EXPECT_NE(room["updated_at"], room["created_at"]);
}

TEST(RoomRoutes, InvalidUtf8IsReplacedInAnswers)
{
    RoomsApi api;
    ASSERT_EQ(api.ask("POST", "/api/groups", R"({"id":"r"})").status, 200u);
    // Goes into the store directly to get raw bytes there. Neither 0xFF nor 0xFE can occur
    // anywhere in valid UTF-8.
    groups::GroupMessage m{"m1", "r", "staff", "bo", std::string("bad \xff\xfe text"), "2026-01-01T00:00:00Z",
                           Json::object()};
    ASSERT_TRUE(api.app->groups().lock()->add_message(m));
    auto a = api.ask("GET", "/api/groups/r/messages");
    ASSERT_EQ(a.status, 200u);
    // Each bad byte gets its own replacement character U+FFFD, which is EF BF BD in UTF-8, so two
    // bytes give two of them and the text around them is unchanged.
    EXPECT_EQ(a.body["messages"][0]["content"], "bad \xEF\xBF\xBD\xEF\xBF\xBD text");
}

// The next frame that is not a comment.
std::optional<SseFrame> next_event(SseClient& c)
{
    // Keep-alives arrive at times the test does not control, so they are skipped here; otherwise a
    // comparison of events would depend on timing.
    while (auto f = c.next())
        if (f->comment.empty())
            return f;
    return std::nullopt;
}

TEST(RoomStream, TwoSubscribersSeeTheSameFramesAndKeepAlives)
{
    RoomsApi api;
    ASSERT_EQ(api.ask("POST", "/api/groups", R"({"id":"r"})").status, 200u);
    // The stream route words its refusal differently from the others: no "ok" field and a capital
    // letter.
    EXPECT_EQ(api.ask("GET", "/api/groups/gone/events").text, R"({"error":"Group not found"})");
    EXPECT_EQ(api.ask("GET", "/api/groups/gone/events").status, 404u);
    // One client uses the real route, the other the test route with the 300 ms period. Both join
    // the same room and must see the same events.
    SseClient a(api.port(), "/api/groups/r/events");
    SseClient b(api.port(), "/test/groups/r/events");
    ASSERT_EQ(a.status, 200u);
    ASSERT_EQ(b.status, 200u);
    // 17 is the length of "text/event-stream"; cutting there leaves room for a charset after it.
    EXPECT_EQ(a.content_type.substr(0, 17), "text/event-stream");
    // The short stream's first frame is a keep-alive comment, never a
    // heartbeat event.
    auto first = b.next(5s);
    // The wait of five seconds is far above the 300 ms period, so a slow machine does not fail the
    // test.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->comment, "keep-alive");
    EXPECT_EQ(first->event, "");
    ASSERT_EQ(api.ask("POST", "/api/groups/r/messages", R"({"content":"hello"})").status, 200u);
    ASSERT_EQ(api.ask("DELETE", "/api/groups/r/messages").status, 200u);
    // Both events were sent before either client reads them, so this also checks that the post
    // comes before the clearing on both streams.
    for (SseClient* c : {&a, &b}) {
        auto m = next_event(*c);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->event, "group.message.new");
        EXPECT_EQ(parse_json(m->data)->at("content"), "hello");
        EXPECT_FALSE(m->id.empty());
        auto cl = next_event(*c);
        ASSERT_TRUE(cl);
        EXPECT_EQ(cl->event, "group.messages.cleared");
        // The clearing carries just the room's id, not the messages that were removed.
        EXPECT_EQ(cl->data, R"({"group_id":"r"})");
    }
    // Quiet again: keep-alives only.
    auto idle = b.next(5s);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->comment, "keep-alive");
}

TEST(RoomStream, AClosedClientFreesItsSubscriber)
{
    RoomsApi api;
    ASSERT_EQ(api.ask("POST", "/api/groups", R"({"id":"r"})").status, 200u);
    // Compared with the count before connecting rather than with zero, so whatever else the app
    // has registered does not matter.
    const auto before = events::target_count(api.app->events);
    {
        SseClient a(api.port(), "/test/groups/r/events");
        // Waiting for the first frame makes sure the stream is running before the targets are
        // counted.
        ASSERT_TRUE(a.next(5s));
        EXPECT_EQ(events::target_count(api.app->events), before + 1);
        a.close();
    }
    // The server notices the client gone; the next event of the room
    // prunes the queue and with it the room's entry.
    bool freed = false;
    // At most 200 rounds with 25 ms between them, about five seconds. The event has to be sent in
    // every round: counting alone would not remove the entry, and the server may not yet have
    // noticed the closed client in the first rounds.
    for (int i = 0; i < 200 && !freed; ++i) {
        events::emit(api.app->events, "group:r", "probe", Json::object());
        freed = events::target_count(api.app->events) == before;
        if (!freed)
            std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(freed);
}

TEST(RoomStream, ASubscriberTooFarBehindIsClosed)
{
    RoomsApi api;
    ASSERT_EQ(api.ask("POST", "/api/groups", R"({"id":"r"})").status, 200u);
    SseClient a(api.port(), "/test/groups/r/events");
    // The subscriber must be in place before the flood starts, or the early events would have
    // nobody to queue for.
    ASSERT_TRUE(a.next(5s));
    // More events at once than the queue keeps: the stream ends instead of
    // silently skipping some.
    const std::string big(2048, 'x');
    // Sends four times the queue's capacity while the client reads nothing. The running number n
    // lets the reader find a skipped event.
    for (std::size_t i = 0; i < api::groups_routes::kGroupQueueCapacity * 4; ++i)
        events::emit(api.app->events, "group:r", "flood", Json{{"n", i}, {"pad", big}});
    std::size_t got = 0;
    std::optional<std::int64_t> last;
    bool gap = false;
    // Reads whatever was still delivered. The loop relies on the server closing the stream: on one
    // left open, keep-alives would go on arriving every 300 ms.
    while (auto f = a.next(10s)) {
        if (!f->comment.empty())
            continue;
        auto n = parse_json(f->data)->at("n").get<std::int64_t>();
        // last is empty for the first event, so no gap is reported there. After that, 3 followed
        // by 5 sets the flag because 4 was expected, and it stays set.
        gap = gap || (last && n != *last + 1);
        last = n;
        ++got;
    }
    EXPECT_FALSE(gap);
    // Receiving fewer than were sent shows the stream was cut off. Together with the missing gap
    // it means the client got an unbroken run and then the end.
    EXPECT_LT(got, api::groups_routes::kGroupQueueCapacity * 4);
}

}  // namespace
}  // namespace pelunox::test
