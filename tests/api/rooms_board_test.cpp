// A room's task cards, calendar events and notes, and the briefing of the
// day, over a real socket: exact answers, the notes they post into the
// room, due and start texts under two time zones, and the mended refusal
// of board records for rooms that do not exist.

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <filesystem>

#include "api/rooms_fixture.hpp"
#include "groups/group_store.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

// Switches the process to another time zone for as long as the object lives. The server under test
// runs in this same process, so its local-time reading follows TZ too. The setting is
// process-wide, so two of these must not be alive at once.
class Zone {
public:
    // env_ is initialised before the body runs, so TZ is already in place when tzset makes the C
    // library read it again.
    explicit Zone(const std::string& tz) : env_("TZ", tz) { tzset(); }
    ~Zone()
    {
        // Members are destroyed after the destructor's body, so leaving the change of TZ to env_'s
        // own destructor would let tzset below still read the old zone.
        env_.set(std::nullopt);
        tzset();
    }

private:
    ScopedEnv env_;
};


// The room's messages' contents and metas, oldest first.
std::vector<std::string> notes_posted(RoomsApi& api, const std::string& gid)
{
    std::vector<std::string> out;
    // Reads the store directly rather than through the API. Joining role, content and meta into
    // one text lets a single vector comparison check wording, order and number of notes together.
    for (const auto& m : api.app->groups().lock()->list_messages(gid))
        out.push_back(m.role + "|" + m.content + "|" + to_compact_json(m.meta));
    return out;
}

// Pastes id and title into the JSON unescaped, so neither may hold a quote or a backslash. It
// returns the id it was given, not the one in the answer, so callers must pick ids the server
// keeps as they are; "Sales Team!", for one, would be stored as "Sales-Team-".
std::string make_room(RoomsApi& api, const std::string& id, const std::string& title)
{
    auto a = api.ask("POST", "/api/groups", R"({"id":")" + id + R"(","title":")" + title + R"("})");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(a.status, 200u);
    return id;
}

TEST(RoomBoard, TaskTable)
{
    RoomsApi api;
    make_room(api, "r", "Room");
    // Three things at once: the title's outer spaces are cut, the unknown key "color" is ignored,
    // and without "by" the requester becomes "admin".
    auto created = api.ask("POST", "/api/groups/r/office/tasks", R"({"title":"  Call Bo  ","color":"red"})");
    ASSERT_EQ(created.status, 200u);
    EXPECT_EQ(to_compact_json(masked(created.body)),
              R"({"ok":true,"task":{"id":"<id>","group_id":"r","title":"Call Bo","details":"","assignee":"",)"
              R"("requester":"admin","status":"open","priority":"normal","due":"","result":"","created_at":"<t>",)"
              R"("updated_at":"<t>","created_by":"admin","updated_by":"admin"}})");
    // Masking turned both times into "<t>", so their being equal on a new card has to be checked
    // on the raw answer.
    EXPECT_EQ(created.body["task"]["created_at"], created.body["task"]["updated_at"]);
    const std::string tid = created.body["task"]["id"];
    // "by" fills requester, created_by and updated_by alike. The due day lies in 2000, so the card
    // is overdue whenever the test is run.
    auto second = api.ask("POST", "/api/groups/r/office/tasks",
                          R"({"title":"Plan","assignee":"ana","due":"2000-01-02","by":"bo","priority":"urgent"})");
    ASSERT_EQ(second.status, 200u);
    EXPECT_EQ(second.body["task"]["requester"], "bo");
    const std::string t2 = second.body["task"]["id"];
    // Cards in a listing carry two fields that the answer to a creation lacks: the room's title as
    // "group", and "overdue". That is why these texts are not reused from the check above.
    const std::string card1 = R"({"id":"<id>","group_id":"r","group":"Room","title":"Call Bo","details":"",)"
                              R"("assignee":"","requester":"admin","status":"open","priority":"normal","due":"",)"
                              R"("overdue":false,"result":"","created_at":"<t>","updated_at":"<t>",)"
                              R"("created_by":"admin","updated_by":"admin"})";
    const std::string card2 = R"({"id":"<id>","group_id":"r","group":"Room","title":"Plan","details":"",)"
                              R"("assignee":"ana","requester":"bo","status":"open","priority":"urgent",)"
                              R"("due":"2000-01-02","overdue":true,"result":"","created_at":"<t>","updated_at":"<t>",)"
                              R"("created_by":"bo","updated_by":"bo"})";
    // The rows run in order against one room, so later ones depend on what earlier ones changed.
    // The expected text "{" checks no more than the status and the first character of the answer.
    // In the first PUT, "requester":"zz" is sent and must be ignored: the card still says "admin".
    run_rows(api, {
        {"POST", "/api/groups/r/office/tasks", R"({"title":"   "})", 400, R"({"ok":false,"error":"task title is required"})"},
        {"POST", "/api/groups/r/office/tasks", R"({})", 400, R"({"ok":false,"error":"task title is required"})"},
        {"POST", "/api/groups/r/office/tasks", R"({"title":"x","priority":null})", 422, "Failed to deserialize"},
        // A card with a recognised due comes first.
        {"GET", "/api/groups/r/office/tasks", "", 200, R"({"tasks":[)" + card2 + "," + card1 + "]}"},
        {"PUT", "/api/groups/r/office/tasks/" + tid, R"({"status":"done","result":"called","assignee":"","requester":"zz"})",
         200,
         R"({"ok":true,"task":{"id":"<id>","group_id":"r","title":"Call Bo","details":"","assignee":"",)"
         R"("requester":"admin","status":"done","priority":"normal","due":"","result":"called","created_at":"<t>",)"
         R"("updated_at":"<t>","created_by":"admin","updated_by":"admin"}})"},
        {"PUT", "/api/groups/r/office/tasks/" + t2, R"({"status":"in_progress","by":"cy"})", 200, "{"},
        {"GET", "/api/groups/r/office/tasks", "", 200, R"({"tasks":[]})"},
        {"GET", "/api/groups/r/office/tasks?include_done=TRUE", "", 200, R"({"tasks":[]})"},
        {"PUT", "/api/groups/r/office/tasks/nope", R"({"title":"x"})", 400, R"({"ok":false,"error":"task 'nope' not found"})"},
        {"DELETE", "/api/groups/r/office/tasks/nope", "", 400, R"({"ok":false,"error":"task 'nope' not found"})"},
        {"DELETE", "/api/groups/a%2Fb/office/tasks/nope", "", 400, R"({"ok":false,"error":"task 'nope' not found"})"},
        {"DELETE", "/api/groups/r/office/tasks/" + t2, "", 200, R"({"ok":true})"},
        // Cards for a room that does not exist are refused: no orphan files.
        {"POST", "/api/groups/ghost/office/tasks", R"({"title":"x"})", 404, R"({"ok":false,"error":"group not found"})"},
        {"GET", "/api/groups/ghost/office/tasks", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"POST", "/api/groups/..%2Fx/office/tasks", R"({"title":"x"})", 404, R"({"ok":false,"error":"group not found"})"},
    });
    // The value "1" brings the finished card back, while "TRUE" in the table above did not. The
    // second card was deleted there, so one card is left.
    auto done = api.ask("GET", "/api/groups/r/office/tasks?include_done=1");
    ASSERT_EQ(done.body["tasks"].size(), 1u);
    EXPECT_EQ(done.body["tasks"][0]["status"], "done");
    EXPECT_EQ(done.body["tasks"][0]["overdue"], false);
    // A 404 answer alone does not show that nothing was written, so the store is asked where the
    // room's file would be and the disk is checked.
    EXPECT_FALSE(std::filesystem::exists(api.app->groups().lock()->tasks_path("ghost")));
    // The room heard of each creation and change, silently; not of the delete.
    auto id_meta = [](const std::string& id, const char* change, const char* by) {
        // The comparison is on text, so the keys must stand in the very order in which the note's
        // meta is written.
        return std::string(R"({"task_id":")") + id + R"(","office":"task","change":")" + change + R"(","by":")" + by +
               R"(","silent":true})";
    };
    // The refused requests above must leave no trace here either, so exactly four notes remain. A
    // finished card's note gives its result ("called") where the other update names the new
    // status.
    EXPECT_EQ(notes_posted(api, "r"),
              (std::vector<std::string>{
                  "system|\U0001F4CB Task added: \"Call Bo\" \u2192 unassigned|" + id_meta(tid, "created", "admin"),
                  "system|\U0001F4CB Task added: \"Plan\" \u2192 ana (due 2000-01-02)|" + id_meta(t2, "created", "bo"),
                  "system|\u2705 Task \"Call Bo\" \u2014 called|" + id_meta(tid, "updated", "admin"),
                  "system|\U0001F4CB Task \"Plan\" \u2014 status: in_progress|" + id_meta(t2, "updated", "cy"),
              }));
}

TEST(RoomBoard, EventTable)
{
    RoomsApi api;
    make_room(api, "r", "Room");
    // Participants may come as one text split at commas: " ana, ,ben ," gives " ana", " ", "ben "
    // and "", which trimmed and without the empty ones leaves ana and ben. The end is kept as
    // sent, even a word like "yesterday"; the rows below show that the start is checked.
    auto a = api.ask("POST", "/api/groups/r/office/events",
                     R"({"title":"Sync","start":"2099-08-21T10:00","end":"yesterday","participants":" ana, ,ben ,"})");
    ASSERT_EQ(a.status, 200u);
    EXPECT_EQ(to_compact_json(masked(a.body)),
              R"({"ok":true,"event":{"id":"<id>","group_id":"r","title":"Sync","start":"2099-08-21T10:00",)"
              R"("end":"yesterday","participants":["ana","ben"],"location":"","notes":"","created_at":"<t>",)"
              R"("updated_at":"<t>","created_by":"admin"}})");
    const std::string eid = a.body["event"]["id"];
    // The same field as an array follows other rules: the number 7 is dropped, but the empty
    // string stays.
    auto arr = api.ask("POST", "/api/groups/r/office/events",
                       R"({"title":"Old","start":"2000-01-01T10:00:00Z","participants":["ana",7,""]})");
    // A brace list of two plain strings makes a JSON array; it would become an object only if
    // every element were itself a key and value pair.
    EXPECT_EQ(arr.body["event"]["participants"], (Json{"ana", ""}));
    // The first row has both a blank title and an unreadable start and expects the title's error,
    // which fixes the order of the two checks. A missing start gets the same answer as an
    // unreadable one. An empty "day=" is not the same as no day: it lists nothing, although the
    // room holds two events.
    run_rows(api, {
        {"POST", "/api/groups/r/office/events", R"({"title":" ","start":"words"})", 400,
         R"({"ok":false,"error":"event title is required"})"},
        {"POST", "/api/groups/r/office/events", R"({"title":"x","start":"words"})", 400,
         R"({"ok":false,"error":"event start must be a date/datetime like 2026-08-21T10:00"})"},
        {"POST", "/api/groups/r/office/events", R"({"title":"x"})", 400,
         R"({"ok":false,"error":"event start must be a date/datetime like 2026-08-21T10:00"})"},
        {"POST", "/api/groups/r/office/events", R"({"title":null,"start":"2026-01-01"})", 422, "Failed to deserialize"},
        {"POST", "/api/groups/ghost/office/events", R"({"title":"x","start":"2026-01-01"})", 404,
         R"({"ok":false,"error":"group not found"})"},
        {"GET", "/api/groups/ghost/office/events", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"DELETE", "/api/groups/r/office/events/nope", "", 400, R"({"ok":false,"error":"event 'nope' not found"})"},
        {"GET", "/api/groups/r/office/events?day=", "", 200, R"({"events":[]})"},
    });
    // Without a day, the event that started long ago is left out.
    auto listed = api.ask("GET", "/api/groups/r/office/events");
    // The event left is the one of 2099. A size other than one must stop the test here, since the
    // next line indexes the first element.
    ASSERT_EQ(listed.body["events"].size(), 1u);
    EXPECT_EQ(listed.body["events"][0]["group"], "Room");
    // Naming a day also finds events long past. The start is 10:00 UTC and days are local, so it
    // falls on 2000-01-01 in zones from ten hours behind UTC to just under fourteen ahead.
    EXPECT_EQ(api.ask("GET", "/api/groups/r/office/events?day=2000-01-01").body["events"].size(), 1u);
    EXPECT_EQ(api.ask("DELETE", "/api/groups/r/office/events/" + eid).text, R"({"ok":true})");
    EXPECT_EQ(notes_posted(api, "r").front(),
              "system|\U0001F4C5 Event booked: \"Sync\" \u2192 2099-08-21T10:00|{\"event_id\":\"" + eid +
                  R"(","office":"event","change":"created","by":"admin","silent":true})");
    // Two events were created and one was deleted. A count of two shows that neither the deletion
    // nor the refused requests posted a note.
    EXPECT_EQ(notes_posted(api, "r").size(), 2u);
}

// Due and start texts read in the machine's zone: the day an event falls
// on, whether a card is overdue, and a local time in a daylight-saving gap.
TEST(RoomBoard, DueAndStartUnderTwoZones)
{
    // One start text, read under one zone. The text serves both as an event's start and as a
    // card's due, so both readings are tested on the same input.
    struct Case {
        const char* zone;
        const char* start;
        unsigned status;      // of creating an event starting then
        const char* day;      // the local day it is listed under
    };
    // 23:30 at -04:00 is 03:30 UTC on the next day, so UTC lists it under the 22nd, while New
    // York, four hours behind in August, keeps the 21st. 00:30 at +03:30 is 21:00 UTC on the day
    // before, hence the 20th in UTC and the 21st in Tehran. In New York the clocks jump from 02:00
    // to 03:00 on 2026-03-08.
    const Case cases[] = {
        {"UTC", "2026-08-21T23:30:00-04:00", 200, "2026-08-22"},
        {"America/New_York", "2026-08-21T23:30:00-04:00", 200, "2026-08-21"},
        {"UTC", "2026-03-08T02:30", 200, "2026-03-08"},
        // 02:30 on that day does not exist in New York.
        {"America/New_York", "2026-03-08T02:30", 400, nullptr},
        {"Asia/Tehran", "2026-08-21", 200, "2026-08-21"},
        {"UTC", "2026-08-21T00:30:00+03:30", 200, "2026-08-20"},
        {"Asia/Tehran", "2026-08-21T00:30:00+03:30", 200, "2026-08-21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.start);
        // Must stand before the API object: the app is then built under the new zone and, as
        // locals are destroyed in reverse order, gone before the zone is put back.
        Zone zone(c.zone);
        RoomsApi api;
        make_room(api, "r", "Room");
        auto made = api.ask("POST", "/api/groups/r/office/events",
                            std::string(R"({"title":"e","start":")") + c.start + R"("})");
        EXPECT_EQ(made.status, c.status);
        // A card due then: overdue (the day is past), unless the text names no instant.
        auto card = api.ask("POST", "/api/groups/r/office/tasks", std::string(R"({"title":"t","due":")") + c.start + R"("})");
        // Unlike an event's start, a due text that names no instant is accepted. The New York gap
        // case gets 400 for the event and still 200 for the card, which is then simply not
        // overdue.
        ASSERT_EQ(card.status, 200u);
        auto tasks = api.ask("GET", "/api/groups/r/office/tasks").body["tasks"];
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0]["overdue"], c.status == 200);
        // A refused event has no day to be listed under, and c.day is null, which must not be
        // added to a string.
        if (!c.day)
            continue;
        auto on_day = api.ask("GET", std::string("/api/groups/r/office/events?day=") + c.day).body["events"];
        EXPECT_EQ(on_day.size(), 1u);
    }
}

TEST(RoomBoard, NotesTable)
{
    RoomsApi api;
    make_room(api, "r", "Room");
    // An empty object is enough for a note, whereas tasks and events insist on a title.
    auto made = api.ask("POST", "/api/groups/r/notes", "{}");
    ASSERT_EQ(made.status, 200u);
    EXPECT_EQ(to_compact_json(masked(made.body)),
              R"({"ok":true,"note":{"id":"<id>","group_id":"r","title":"","content":"","pinned":false,)"
              R"("deleted":false,"created_at":"<t>","updated_at":"<t>","created_by":"admin","updated_by":"admin"}})");
    const std::string nid = made.body["note"]["id"];
    const std::string base = "/api/groups/r/notes/";
    // PUT on an unknown id creates the note under that id, here "fresh", and a "by" of one space
    // is kept untrimmed. Pinning or deleting an unknown note is refused with 400, reading it with
    // 404, yet its history is an empty list with 200. Deleting the same note twice succeeds both
    // times, since the note is marked and not removed.
    run_rows(api, {
        {"POST", "/api/groups/r/notes", R"({"title":null})", 422, "Failed to deserialize"},
        {"POST", "/api/groups/ghost/notes", R"({"title":"x"})", 404, R"({"ok":false,"error":"group not found"})"},
        {"GET", "/api/groups/ghost/notes", "", 404, R"({"ok":false,"error":"group not found"})"},
        {"PUT", base + "fresh", R"({"content":"body","by":" "})", 200,
         R"({"ok":true,"note":{"id":"fresh","group_id":"r","title":"","content":"body","pinned":false,)"
         R"("deleted":false,"created_at":"<t>","updated_at":"<t>","created_by":" ","updated_by":" "}})"},
        {"PATCH", base + "fresh/pin", R"({"pinned":true})", 200, "{"},
        {"PATCH", base + "fresh/pin", R"({})", 422, "Failed to deserialize"},
        {"PATCH", base + "nope/pin", R"({"pinned":false})", 400, R"({"ok":false,"error":"note 'nope' not found"})"},
        {"DELETE", base + "nope", "", 400, R"({"ok":false,"error":"note 'nope' not found"})"},
        {"GET", base + "nope", "", 404, R"({"ok":false,"error":"note not found"})"},
        {"GET", base + "nope/history", "", 200, R"({"history":[]})"},
        {"DELETE", base + nid, "", 200, R"({"ok":true})"},
        {"DELETE", base + nid, "", 200, R"({"ok":true})"},
    });
    // The first note is marked deleted by now, so the list shows just the one made by PUT.
    auto listed = api.ask("GET", "/api/groups/r/notes").body["notes"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "fresh");
    // Leaving the list does not hide a deleted note from a read by its id.
    EXPECT_EQ(api.ask("GET", base + nid).body["note"]["deleted"], true);
    // An update brings a deleted note back.
    ASSERT_EQ(api.ask("PUT", base + nid, R"({"title":"back"})").status, 200u);
    auto history = api.ask("GET", base + nid + "/history").body["history"];
    std::vector<std::string> changes;
    for (const auto& h : history)
        changes.push_back(h["change"]);
    // The repeated delete is recorded as well, so the history holds two "deleted" entries in a row
    // before the update that revived the note.
    EXPECT_EQ(changes, (std::vector<std::string>{"created", "deleted", "deleted", "updated"}));
    EXPECT_EQ(api.ask("GET", "/api/groups/r/notes").body["notes"].size(), 2u);
    EXPECT_EQ(api.ask("GET", "/api/groups/r/notes").body["notes"][0]["id"], "fresh");  // pinned first
    EXPECT_FALSE(std::filesystem::exists(api.app->groups().lock()->notes_path("ghost")));
}

TEST(OfficeToday, EmptyOfficeAndAFullOne)
{
    RoomsApi api;
    auto empty = api.ask("GET", "/api/office/today");
    ASSERT_EQ(empty.status, 200u);
    // The day is taken from the answer instead of the test's own clock, so the two cannot disagree
    // around midnight. Ten characters is the length of a date like 2000-01-02.
    const std::string date = empty.body["date"];
    EXPECT_EQ(date.size(), 10u);
    // Filled key by key in the order of the answer, because the two are compared as text and the
    // order counts.
    Json want = Json::object();
    want["date"] = date;
    want["digest"] = "\U0001F4C5 Today's schedule: nothing booked.\n\U0001F4CB Open tasks: none \u2014 the board is clear.";
    want["tasks"] = Json::array();
    want["events"] = Json::array();
    EXPECT_EQ(to_compact_json(empty.body), to_compact_json(want));
    make_room(api, "r", "Room");
    make_room(api, "s", "Other");
    ASSERT_EQ(api.ask("POST", "/api/groups/r/office/tasks",
                      R"({"title":"Late","priority":"urgent","due":"2000-01-02T09:00"})").status,
              200u);
    // Created open and then set to done, so that it shows up under the finished work and not among
    // the open tasks.
    auto done = api.ask("POST", "/api/groups/s/office/tasks", R"({"title":"Shipped"})");
    ASSERT_EQ(api.ask("PUT", "/api/groups/s/office/tasks/" + done.body["task"]["id"].get<std::string>(),
                      R"({"status":"done","result":"v1"})").status,
              200u);
    // The start comes from the stores' own clock, which puts the event on the current day on any
    // run.
    ASSERT_EQ(api.ask("POST", "/api/groups/s/office/events",
                      R"({"title":"Now","start":")" + stores::now_iso() + R"(","location":"hall"})").status,
              200u);
    ASSERT_EQ(api.ask("POST", "/api/groups/r/office/events", R"({"title":"Later","start":"2099-01-01"})").status, 200u);
    // The header names a company that does not exist. That must not empty the briefing: both
    // rooms, made without naming a company, still appear in it.
    auto full = api.ask("GET", "/api/office/today", "", {{"x-company-id", "no-such"}});
    ASSERT_EQ(full.status, 200u);
    const std::string digest = full.body["digest"];
    // The start time before the title depends on the clock, so the search begins at the space
    // after it.
    EXPECT_NE(digest.find(" Now @ hall (Other)"), std::string::npos) << digest;
    // Just "Late" counts as open, since "Shipped" is done. Its due of 2000-01-02T09:00 is shown as
    // the day alone.
    EXPECT_NE(digest.find("\U0001F4CB Open tasks: 1 (1 overdue)\n\u2022 \U0001F534 Late \u2192 unassigned \u26A0\uFE0F "
                          "overdue 2000-01-02 [Room]"),
              std::string::npos)
        << digest;
    EXPECT_NE(digest.find("\u2705 Done since yesterday:\n\u2022 Shipped \u2014 v1"), std::string::npos) << digest;
    // The event of 2099 stays out of the day's text but is still in the events array, which
    // therefore has two entries below.
    EXPECT_EQ(digest.find("Later"), std::string::npos);
    ASSERT_EQ(full.body["tasks"].size(), 2u);
    EXPECT_EQ(full.body["tasks"][0]["title"], "Shipped");  // newest change first
    EXPECT_EQ(full.body["tasks"][1]["overdue"], true);
    ASSERT_EQ(full.body["events"].size(), 2u);
    // The event starting now comes before the one of 2099, so the room "Other" is first.
    EXPECT_EQ(full.body["events"][0]["group"], "Other");
    std::vector<std::string> keys;
    for (auto it = full.body.begin(); it != full.body.end(); ++it)
        keys.push_back(it.key());
    // In alphabetical order "events" would stand before "tasks", so this also holds the JSON type
    // to keeping keys in the order they were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "digest", "tasks", "events"}));
}

}  // namespace
}  // namespace pelunox::test
