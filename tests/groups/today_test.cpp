// The kept office briefing against a briefing built afresh from the files:
// byte for byte the same after every kind of change, on real files.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/chrono.h>

#include "groups/group_store.hpp"
#include "groups/office/digest.hpp"
#include "groups/office/today.hpp"
#include "groups/office/views.hpp"
#include "groups/office/when.hpp"
#include "groups/tz_oracle.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::groups::kept_briefing {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::write_text;

// The briefing read straight from the files, as one JSON tree.
std::string fresh_briefing(const GroupStore& store)
{
    Json out = Json::object();
    out["date"] = office::local_date(std::chrono::system_clock::now());
    out["digest"] = office::compose_digest(store, office::kAllGroups);
    Json tasks = Json::array();
    for (const auto& t : store.all_tasks())
        tasks.push_back(office::task_json(store, t));
    Json events = Json::array();
    for (const auto& e : store.all_events())
        events.push_back(office::event_json(store, e));
    out["tasks"] = std::move(tasks);
    out["events"] = std::move(events);
    return to_compact_json(out);
}

std::string iso(std::chrono::system_clock::time_point t)
{
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(t)));
}

struct Office {
    test::TempDir dir;
    GroupStore store{dir.path()};

    void room(const std::string& id, const std::string& title, const std::string& created)
    {
        Group g;
        g.id = id;
        g.title = title;
        g.created_at = g.updated_at = created;
        ASSERT_TRUE(store.save(g));
    }
    void cards(const std::string& room, const std::vector<OfficeTask>& list)
    {
        std::map<std::string, OfficeTask> map;
        for (auto t : list) {
            t.group_id = t.group_id.empty() ? room : t.group_id;
            map.emplace(t.id, t);
        }
        ASSERT_TRUE(store.save_tasks(room, map));
    }
    void events(const std::string& room, const std::vector<OfficeEvent>& list)
    {
        std::map<std::string, OfficeEvent> map;
        for (auto e : list) {
            e.group_id = room;
            map.emplace(e.id, e);
        }
        ASSERT_TRUE(store.save_events(room, map));
    }
};

OfficeTask card(std::string id, std::string status, std::string due, std::string updated)
{
    OfficeTask t;
    t.id = id;
    t.title = "Card " + id;
    t.status = std::move(status);
    t.due = std::move(due);
    t.updated_at = std::move(updated);
    return t;
}

OfficeEvent event(std::string id, std::string start)
{
    OfficeEvent e;
    e.id = id;
    e.title = "Event " + id;
    e.start = std::move(start);
    e.participants = {"ana"};
    return e;
}

// Rooms with tied created_at and updated_at stamps, titles that need
// escaping and invalid UTF-8, cards of every status (one naming a room that
// does not exist) and events before, around and after the hour's window.
void fill(Office& o)
{
    const auto now = std::chrono::system_clock::now();
    o.room("alpha", "Alpha \"A\" \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "2026-01-01T00:00:00Z");
    o.room("beta", "Beta \xFF broken", "2026-01-01T00:00:00Z");
    o.room("gamma", "Gamma", "2025-12-31T00:00:00Z");
    o.cards("alpha", {card("a1", "open", "2020-01-01", "2026-02-01T00:00:00Z"),
                      card("a2", "open", "2099-01-01T09:00", "2026-02-01T00:00:00Z"),
                      card("a3", "done", "", iso(now - 1h)), card("a4", "Open", "2020-01-01", "2026-03-01T00:00:00Z"),
                      card("a5", "open", "soon", "2026-02-01T00:00:00Z")});
    OfficeTask stray = card("b2", "open", "", "2026-02-01T00:00:00Z");
    stray.group_id = "nowhere";
    o.cards("beta", {card("b1", "open", "2026-06-01T10:00:00+02:00", "2026-02-01T00:00:00Z"), stray,
                     card("b3", "blocked\n\t\x01", "", "2026-02-02T00:00:00Z")});
    o.events("alpha", {event("e1", iso(now - 2h)), event("e2", iso(now - 30min)), event("e3", "next week"),
                       event("e4", iso(now + 24h))});
    o.events("gamma", {event("g1", iso(now + 1h)), event("g2", iso(now - 30min))});
}

// Waits (polling) until the clock is past `t`.
void wait_past(std::chrono::system_clock::time_point t)
{
    while (std::chrono::system_clock::now() <= t)
        std::this_thread::sleep_for(20ms);
}

TEST(TodayBriefing, KeptAnswerFollowsEveryChangeByteForByte)
{
    Office o;
    fill(o);
    office::TodayCache kept(0s);
    auto same = [&](const char* step) {
        const std::string answer = kept.answer(o.store);
        EXPECT_EQ(answer, fresh_briefing(o.store)) << step;
        return answer;
    };
    same("first reading");
    const std::string again = same("from memory");
    EXPECT_NE(again.find("\"group\":\"Alpha \\\"A\\\""), std::string::npos);
    EXPECT_NE(again.find("\"group\":\"nowhere\""), std::string::npos);

    // A board file edited behind the store's back, with another size.
    const auto board = o.store.tasks_path("beta");
    std::string text = read_text(board);
    text.replace(text.find("Card b1"), 7, "Card b1, moved on");
    write_text(board, text);
    EXPECT_NE(same("board edited on disk").find("Card b1, moved on"), std::string::npos);

    // A board for the room listed first, its card stamped like cards of
    // later rooms: equal stamps keep the catalogue's order.
    o.cards("gamma", {card("g-tie", "open", "", "2026-02-01T00:00:00Z")});
    const std::string tied = same("board of the first room");
    EXPECT_LT(tied.find("\"id\":\"g-tie\""), tied.find("\"id\":\"a1\""));

    // A room's title, and a file that no longer parses.
    auto gamma = *o.store.get("gamma");
    gamma.title = "Gamma renamed";
    ASSERT_TRUE(o.store.save(gamma));
    EXPECT_NE(same("room renamed").find("Gamma renamed"), std::string::npos);
    write_text(o.store.events_path("alpha"), "{ not json");
    same("events file unreadable");

    // A room added, one whose record names another room's files, one removed.
    o.room("delta", "Delta", "2026-01-01T00:00:00Z");
    o.cards("delta", {card("d1", "open", "2020-01-01", "2026-02-01T00:00:00Z")});
    same("room added");
    write_text(o.store.group_path("echo"), read_text(o.store.group_path("delta")));
    same("second record of one room");
    o.store.remove("alpha");
    EXPECT_EQ(same("room removed").find("Card a1"), std::string::npos);
    o.store.remove("echo");
    o.store.remove("nothing-here");
    same("copy removed");

    // The clock passes a card's due and an event's start leaves the hour.
    const auto now = std::chrono::system_clock::now();
    const auto due = std::chrono::ceil<std::chrono::seconds>(now + 3s);
    o.cards("delta", {card("d2", "open", iso(due), "2026-02-01T00:00:00Z")});
    o.events("delta", {event("d9", iso(due - 1h))});
    const std::string before = same("before the due");
    EXPECT_NE(before.find("\"due\":\"" + iso(due) + "\",\"overdue\":false"), std::string::npos);
    EXPECT_NE(before.find("Event d9"), std::string::npos);
    wait_past(due);
    const std::string after = same("after the due");
    EXPECT_NE(after.find("\"due\":\"" + iso(due) + "\",\"overdue\":true"), std::string::npos);
    EXPECT_EQ(after.find("Event d9"), std::string::npos);
}

// Two writes within one tick of the file system's clock can leave the same
// version; a file is therefore kept only once it is older than the settle
// time, and an edit of the same size right after a reading is still seen.
TEST(TodayBriefing, FreshFilesAreReadAgain)
{
    Office o;
    fill(o);
    office::TodayCache kept;
    ASSERT_EQ(kept.answer(o.store), fresh_briefing(o.store));
    const auto board = o.store.tasks_path("beta");
    std::string text = read_text(board);
    text.replace(text.find("Card b1"), 7, "Card B1");
    write_text(board, text);
    const std::string answer = kept.answer(o.store);
    EXPECT_EQ(answer, fresh_briefing(o.store));
    EXPECT_NE(answer.find("Card B1"), std::string::npos);
}

// Local due times read in one zone are read again in another: the board's
// order and the overdue marks follow the zone.
TEST(TodayBriefing, AChangeOfZoneReadsLocalTimesAgain)
{
    Office o;
    o.room("r", "Room", "2026-01-01T00:00:00Z");
    const std::string local = "2099-01-01T00:30";
    o.cards("r", {card("local", "open", local, "2026-02-01T00:00:00Z"),
                  card("utc", "open", "2099-01-01T00:00:00Z", "2026-02-01T00:00:00Z")});
    office::TodayCache kept(0s);
    std::string utc_answer;
    {
        testing::ScopedZone zone("UTC");
        utc_answer = kept.answer(o.store);
        EXPECT_EQ(utc_answer, fresh_briefing(o.store));
    }
    testing::ScopedZone zone("Asia/Tokyo");
    const std::string tokyo_answer = kept.answer(o.store);
    EXPECT_EQ(tokyo_answer, fresh_briefing(o.store));
    auto first_listed = [](const std::string& answer) {
        const size_t list = answer.find("\"tasks\":");
        return answer.find("Card utc", list) < answer.find("Card local", list) ? "utc" : "local";
    };
    EXPECT_STREQ(first_listed(utc_answer), "utc");
    EXPECT_STREQ(first_listed(tokyo_answer), "local");
}

}  // namespace
}  // namespace pelunox::groups::kept_briefing
