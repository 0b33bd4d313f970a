// Notes with their revisions, the office board's times, order, windows and
// refusals, on real files and under several time zones.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "groups/group_store.hpp"
#include "groups/office/views.hpp"
#include "groups/office/when.hpp"
#include "groups/tz_oracle.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::groups {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::write_text;
using testing::ScopedZone;

// Each test works on its own store in a fresh temporary directory, saves cards, events or notes of
// group "r" through it and reads them back as lists, errors or texts. The directory is declared
// before the store because members are built in that order and the store takes its path. Time
// zones come from a ScopedZone that must be alive while the code under test runs, since times
// without an offset are read as local. Expected instants and days come from zoneinfo through the
// oracle helpers, so the date rules are checked against a second implementation.
struct Board {
    test::TempDir dir;
    GroupStore store{dir.path()};
};

// The card is only built, not saved, so a test can store it or ask it directly. Its title follows
// from the id, which satisfies the store's rule that a title is required.
OfficeTask card(std::string id, std::string due, std::string priority = "normal", std::string status = "open")
{
    OfficeTask t;
    t.id = std::move(id);
    t.group_id = "r";
    // Reads t.id rather than the parameter, which has been moved from by now.
    t.title = "Card " + t.id;
    t.due = std::move(due);
    t.priority = std::move(priority);
    t.status = std::move(status);
    return t;
}

OfficeEvent event(std::string id, std::string start)
{
    OfficeEvent e;
    e.id = std::move(id);
    e.group_id = "r";
    e.title = "Event " + e.id;
    e.start = std::move(start);
    return e;
}

// Keeps the order of the list, so a test can check sorting by comparing ids. Works on sequences of
// records, not on the store's maps, whose elements are pairs.
std::vector<std::string> ids_of(const auto& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.id);
    return out;
}

// One note goes through seven successful changes, and the history at the end must show one entry
// for each, in that order.
TEST(Notes, RevisionSequenceAndSoftDelete)
{
    Board b;
    // The note does not exist yet, so the history says "created" although "updated" is passed
    // here. An empty title is accepted for a note, unlike for a card or an event.
    auto created = b.store.save_note("r", "a1", "", "x", "admin", "updated");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->created_at, created->updated_at);
    EXPECT_EQ(created->created_by, "admin");
    ASSERT_TRUE(b.store.set_note_pinned("r", "a1", true, "admin"));
    ASSERT_TRUE(b.store.set_note_pinned("r", "a1", true, "admin")) << "pinning twice still records";
    // A save by someone else replaces title and content but keeps the creator, the creation time
    // and the pin.
    auto updated = b.store.save_note("r", "a1", "Plan", "y", "workflow", "updated");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->created_by, "admin");
    EXPECT_EQ(updated->created_at, created->created_at);
    EXPECT_TRUE(updated->pinned);
    // Deleting only marks the note: the lists drop it, while get_note still returns it with its
    // deleted flag set.
    ASSERT_TRUE(b.store.delete_note("r", "a1", "ann"));
    EXPECT_TRUE(b.store.list_notes("r").empty());
    EXPECT_EQ(b.store.notes_tool_list("r"), "No notes in this group yet.");
    ASSERT_TRUE(b.store.get_note("r", "a1"));
    EXPECT_TRUE(b.store.get_note("r", "a1")->deleted);
    // The restoring save goes into the history as a plain "updated"; there is no separate word for
    // it.
    ASSERT_TRUE(b.store.save_note("r", "a1", "Plan", "z", "ann", "updated"));
    EXPECT_EQ(b.store.list_notes("r").size(), 1u) << "saving restores a deleted note";

    EXPECT_EQ(b.store.delete_note("r", "zz", "ann").error().message(), "note 'zz' not found");
    EXPECT_EQ(b.store.set_note_pinned("r", "zz", true, "ann").error().message(), "note 'zz' not found");
    EXPECT_EQ(b.store.notes_tool_get("r", "zz"), "Note 'zz' not found in this group.");

    // One revision line per change, oldest first; a bad line is skipped.
    {
        // The temporary stream closes at the end of the statement, so the bad line is on disk
        // before the next change is appended. The unpin then lands after it, which shows that
        // reading goes on past a bad line instead of stopping there.
        std::ofstream(b.store.note_revisions_path("r"), std::ios::app) << "garbage\n";
    }
    ASSERT_TRUE(b.store.set_note_pinned("r", "a1", false, "bob"));
    std::vector<std::string> changes, by;
    for (const auto& r : b.store.note_history("r", "a1")) {
        changes.push_back(r.change);
        by.push_back(r.changed_by);
    }
    EXPECT_EQ(changes,
              (std::vector<std::string>{"created", "pinned", "pinned", "updated", "deleted", "updated", "unpinned"}));
    // Index 3 is the fourth change, after the creation and two pins: the save made by "workflow".
    EXPECT_EQ(by[3], "workflow");
}

// Pinned notes come first, then the newest update: B leads although it is older than C and A,
// which follow at 11:00 and 10:00, with D at 08:00 last.
TEST(Notes, ListOrderAndToolTexts)
{
    Board b;
    std::map<std::string, GroupNote> notes;
    // Fills the map directly and uses one time for creation and update, because save_note sets the
    // times itself and the order could not be fixed in advance.
    auto put = [&](std::string id, bool pinned, std::string at, std::string title, std::string content) {
        notes[id] = GroupNote{id, "r", title, content, pinned, false, at, at, "admin", "admin"};
    };
    put("A", false, "2026-01-01T10:00:00+00:00", "Plan", "Buy milk");
    put("B", true, "2026-01-01T09:00:00+00:00", "Plan", "Buy milk");
    // One character over the preview limit: C is cut to 120 characters and gets an ellipsis, while
    // D with exactly 120 is shown whole.
    put("C", false, "2026-01-01T11:00:00+00:00", "", std::string(121, 'x'));
    put("D", false, "2026-01-01T08:00:00+00:00", "", std::string(120, 'y'));
    ASSERT_TRUE(b.store.save_notes("r", notes));
    EXPECT_EQ(ids_of(b.store.list_notes("r")), (std::vector<std::string>{"B", "C", "A", "D"}));
    EXPECT_EQ(b.store.notes_tool_list("r"),
              "[B] \U0001F4CC Plan \u2014 Buy milk\n"
              "[C]    (untitled) \u2014 " + std::string(120, 'x') + "\u2026\n"
              "[A]    Plan \u2014 Buy milk\n"
              "[D]    (untitled) \u2014 " + std::string(120, 'y') + "\n");
    EXPECT_EQ(b.store.notes_tool_get("r", "B"), "Title: Plan\nPinned: true\nUpdated: 2026-01-01T09:00:00+00:00 by admin\n\nBuy milk");
}

// Each file is unreadable in its own way: a card lacking a required field, broken JSON, an array
// where a map of records belongs, and a group with nothing but its id.
TEST(Board, UnreadableFilesAreSetAsideNotReplaced)
{
    Board b;
    const std::pair<fs::path, const char*> unreadable[] = {
        {b.store.tasks_path("r"), R"({"t0":{"id":"t0","group_id":"r"}})"},
        {b.store.notes_path("r"), "{ broken"},
        {b.store.events_path("r"), "[1, 2]"},
        {b.store.group_path("r"), R"({"id":"r"})"},
    };
    for (const auto& [path, text] : unreadable)
        write_text(path, text);
    EXPECT_TRUE(b.store.list_tasks("r").empty()) << "a card without title makes the file unreadable";
    ASSERT_TRUE(b.store.save_task(card("t1", "")));
    ASSERT_TRUE(b.store.save_note("r", "n1", "t", "c", "ann", "updated"));
    ASSERT_TRUE(b.store.save_event(event("e1", "2099-01-01")));
    Group room;
    room.id = "r";
    room.title = "R";
    ASSERT_TRUE(b.store.save(room));
    // Collects contents rather than names, so neither the suffix after ".corrupt-" nor the
    // directory order matters. The four texts differ, so a lost or altered file would show as a
    // missing element.
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(b.store.groups_dir())) {
        const std::string name = e.path().filename().string();
        if (auto at = name.find(".corrupt-"); at != std::string::npos)
            kept.insert(read_text(e.path()));
    }
    std::set<std::string> originals;
    for (const auto& [path, text] : unreadable)
        originals.insert(text);
    EXPECT_EQ(kept, originals) << "every unreadable file kept beside the new one";
    // The new file starts from nothing: t0 from the unreadable one is not carried over.
    EXPECT_EQ(ids_of(b.store.list_tasks("r")), std::vector<std::string>{"t1"});
}

TEST(Board, SaveRulesAndRefusals)
{
    Board b;
    OfficeTask t = card("t1", "");
    t.title = "  Call Ann  ";
    // A first save takes the creator from updated_by; the later save by "bob" must leave that
    // creator alone.
    t.updated_by = "ann";
    auto saved = b.store.save_task(t);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Call Ann");
    EXPECT_EQ(saved->created_at, saved->updated_at);
    EXPECT_EQ(saved->created_by, "ann");
    OfficeTask again = *saved;
    again.updated_by = "bob";
    auto resaved = b.store.save_task(again);
    EXPECT_EQ(resaved->created_by, "ann");

    t.id = "t2";
    // Titles are trimmed before the check, so blanks alone count as no title and nothing is
    // stored.
    t.title = "   ";
    EXPECT_EQ(b.store.save_task(t).error().message(), "task title is required");
    EXPECT_FALSE(b.store.get_task("r", "t2"));

    EXPECT_EQ(b.store.save_event(event("e1", "next Friday")).error().message(),
              "event start must be a date/datetime like 2026-08-21T10:00");
    OfficeEvent untitled = event("e2", "2026-08-21");
    untitled.title = " ";
    EXPECT_EQ(b.store.save_event(untitled).error().message(), "event title is required");
    // A bare date is a valid start and is kept as written, not expanded to midnight.
    auto date_only = b.store.save_event(event("e3", "2026-08-21"));
    ASSERT_TRUE(date_only);
    EXPECT_EQ(date_only->start, "2026-08-21");

    // A refused delete must leave the file byte for byte as it was.
    const std::string before = read_text(b.store.tasks_path("r"));
    EXPECT_EQ(b.store.delete_task("r", "nope").error().message(), "task 'nope' not found");
    EXPECT_EQ(read_text(b.store.tasks_path("r")), before);
    EXPECT_EQ(b.store.delete_event("r", "nope").error().message(), "event 'nope' not found");
    // An unknown group is shown by its id instead of giving an error.
    EXPECT_EQ(b.store.group_title("gone"), "gone");
}

// Open cards with a readable due time come first, by instant: "dated" means local midnight and so
// precedes "timed" at 09:00. The others follow, and among those without a due "urgent" leads, then
// "normal", then "high". A status other than exactly "open" puts a card in the last block, which
// is why "Open" stands beside "done".
TEST(Board, TaskOrder)
{
  for (const std::string zone_name : {"UTC", "Asia/Tehran", "America/New_York"}) {
    SCOPED_TRACE(zone_name);
    ScopedZone zone(zone_name);
    Board b;
    std::vector<OfficeTask> cards = {
        card("free-urgent", "next Friday", "urgent"), card("timed", "2026-08-20T09:00"),
        card("dated", "2026-08-20"),                  card("none-other", "", "high"),
        card("none-normal", ""),                      card("none-urgent", "", "urgent"),
        card("cap-open", "", "normal", "Open"),       card("done", "", "normal", "done"),
    };
    // The order of saving matters for the last block, which is sorted by the time of change.
    for (auto& c : cards)
        ASSERT_TRUE(b.store.save_task(c));
    // The closed cards list newest change first: "done" was saved last.
    EXPECT_EQ(ids_of(b.store.list_tasks("r")),
              (std::vector<std::string>{"dated", "timed", "free-urgent", "none-urgent", "none-normal", "none-other",
                                        "done", "cap-open"}));
    EXPECT_FALSE(b.store.get_task("r", "cap-open")->is_overdue()) << "Open is not open";
    // Neither this card nor the open one below is saved; the mark is worked out from the card
    // passed in. The same past due date counts only while the card is open.
    OfficeTask old_done = card("x", "2000-01-01", "normal", "done");
    EXPECT_FALSE(office::task_json(b.store, old_done)["overdue"].get<bool>());
    EXPECT_TRUE(office::task_json(b.store, card("y", "2000-01-01"))["overdue"].get<bool>());
  }
}

// Without a day, the list reaches one hour back: 59 minutes ago is in, 61 minutes ago is out. An
// event whose start cannot be read stays listed, so that it does not vanish from view.
TEST(Board, EventWindowAndDays)
{
    Board b;
    auto now = std::chrono::system_clock::now();
    ASSERT_TRUE(b.store.save_event(event("recent", stores::format_iso(now - 59min))));
    ASSERT_TRUE(b.store.save_event(event("old", stores::format_iso(now - 61min))));
    ASSERT_TRUE(b.store.save_event(event("late", "2099-08-21T22:00:00Z")));
    auto events = b.store.load_events("r");
    // save_event would refuse this start, so it goes in through save_events, which writes the map
    // without that check.
    events["hand"] = event("hand", "someday");  // edited by hand
    ASSERT_TRUE(b.store.save_events("r", events));
    auto listed = ids_of(b.store.list_events("r", std::nullopt));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"hand", "late", "recent"}));

    {
        ScopedZone zone("UTC");
        EXPECT_EQ(ids_of(b.store.list_events("r", std::string("2099-08-21"))), std::vector<std::string>{"late"});
    }
    {
        // 22:00 UTC is 01:30 the next day at +03:30, so the same stored event moves from the 21st
        // to the 22st when only the zone changes.
        ScopedZone zone("Asia/Tehran");
        EXPECT_TRUE(b.store.list_events("r", std::string("2099-08-21")).empty());
        EXPECT_EQ(ids_of(b.store.list_events("r", std::string("2099-08-22"))), std::vector<std::string>{"late"});
    }
}

// Parser and oracle must agree on which texts are times at all, and then on the instant. The list
// mixes offsets, fractions, blanks around the text, impossible dates and clock times that New York
// skips or repeats.
TEST(Times, ParseWhenAgreesWithZoneinfo)
{
    const std::vector<std::string> texts = {
        "2026-08-21",          "2026-08-21T10:00",     "2026-08-21T10:00:05",         " 2026-08-21T10:00:00Z ",
        "2026-08-21T10:00:00.25+03:30", "2026-08-21T10:00:00-04:00", "2026-03-08T02:30",   "2026-03-08T02:30:00",
        "2026-11-01T01:30",    "2026-11-01T01:30:00-04:00", "2026-03-08",             "2026-03-21T23:59",
        "2026-02-30",          "2026-08-21T25:00",     "next Friday",                 "",
        "2026-08-21 10:00",    "2026-08-21T10:00:00",  "20260821",                    "2026-08-21T10:00:00+0330",
    };
    for (const std::string zone : {"UTC", "Asia/Tehran", "America/New_York"}) {
        SCOPED_TRACE(zone);
        ScopedZone tz(zone);
        auto expected = testing::zoneinfo_instants(zone, texts);
        // The answers are matched to the texts by index, so a short reply must stop the test here.
        ASSERT_EQ(expected.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            auto got = office::parse_when(texts[i]);
            // Must stop on a mismatch, because the oracle's value is dereferenced below whenever
            // ours exists.
            ASSERT_EQ(got.has_value(), expected[i].has_value()) << "'" << texts[i] << "'";
            if (got) {
                double secs = std::chrono::duration<double>(got->time_since_epoch()).count();
                EXPECT_DOUBLE_EQ(secs, *expected[i]) << texts[i];
            }
        }
    }
    ScopedZone ny("America/New_York");
    EXPECT_FALSE(office::parse_when("2026-03-08T02:30")) << "skipped at the change";
    EXPECT_FALSE(office::parse_when("2026-11-01T01:30")) << "repeated at the change back";
    // New York is four hours behind UTC in August, so 02:00 on the 21st is still 22:00 on the
    // 20th.
    EXPECT_EQ(office::local_date_of("2026-08-21T02:00:00Z"), "2026-08-20");
    // A text that is no time gives its first ten characters, or all of it when shorter.
    EXPECT_EQ(office::local_date_of("someday soon"), "someday so");
    EXPECT_EQ(office::local_date_of("née"), "née");
}

// Local days and overdue marks, each zone against zoneinfo: days of instants
// near midnight and across the changes, dates without an instant, and due
// times a few minutes either side of now.
TEST(Times, FarFutureAndFarPastTimesKeepTheirOrder)
{
    // Past what a clock instant holds (the years 1677 and 2262) a time stands
    // at the end of the range: still far future or far past, never wrapped.
    ScopedZone utc("UTC");
    auto near = office::parse_when("2099-01-01");
    auto far = office::parse_when("2999-01-01T09:00:00Z");
    auto farther = office::parse_when("9999-12-31");
    auto old = office::parse_when("1200-01-01T00:00:00Z");
    ASSERT_TRUE(near && far && farther && old);
    EXPECT_LT(*near, *far);
    // Both lie past the range and may stand at the same end, so only "not later" can be asked.
    EXPECT_LE(*far, *farther);
    EXPECT_LT(*old, *office::parse_when("1970-01-01"));
    // The day must not be taken from the clamped instant, which would put it in 2262.
    EXPECT_EQ(office::local_date_of("2999-01-01T09:00:00Z"), "2999-01-01");
    OfficeTask later;
    later.due = "2999-01-01";
    EXPECT_FALSE(later.is_overdue());
    later.due = "1200-01-01";
    EXPECT_TRUE(later.is_overdue());
}

TEST(Times, DaysAndOverdueAgreeWithZoneinfo)
{
    // Several texts sit on an edge: 20:29:59Z is 23:59:59 in Tehran and 20:30:00Z is already the
    // next day, while 06:59:59Z and 07:00:00Z on 8 March surround New York's jump from 02:00 to
    // 03:00.
    const std::vector<std::string> texts = {
        "2026-08-21T22:00:00Z",      "2026-08-21T20:29:59Z",  "2026-08-21T20:30:00Z", "2026-03-08T06:59:59Z",
        "2026-03-08T07:00:00Z",      "2026-11-01T05:30:00Z",  "2026-11-01T06:30:00Z", "2026-03-08T02:30",
        "2026-11-01T01:30",          "2026-03-08",            "2026-08-21T23:30",     "2026-08-21T23:30:00-04:00",
        "2026-12-31T23:59:59+03:30", "someday soon",          "2026-02-30",           "",
    };
    for (const std::string zone : {"UTC", "Asia/Tehran", "America/New_York"}) {
        SCOPED_TRACE(zone);
        ScopedZone tz(zone);
        const auto days = testing::zoneinfo_days(zone, texts);
        ASSERT_EQ(days.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(office::local_date_of(texts[i]), days[i]) << "'" << texts[i] << "'";

        // The day filter of the calendar uses the same days.
        Board b;
        std::map<std::string, OfficeEvent> events;
        // The id carries the index of the text, from e0 to e15, which links each event to its
        // expected day. Some starts are not times, so the map is again saved whole.
        for (size_t i = 0; i < texts.size(); ++i)
            events["e" + std::to_string(i)] = event("e" + std::to_string(i), texts[i]);
        ASSERT_TRUE(b.store.save_events("r", events));
        for (const std::string day : {"2026-08-21", "2026-08-22", "2026-03-08", "2026-11-01"}) {
            std::vector<std::string> want;
            for (size_t i = 0; i < texts.size(); ++i)
                if (days[i] == day)
                    want.push_back("e" + std::to_string(i));
            auto got = ids_of(b.store.list_events("r", day));
            // Both sides are sorted as strings, where "e10" comes before "e2"; the expected ids
            // were gathered in numeric order and would not match otherwise.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << day;
        }

        // Overdue: an open card whose due instant lies before now.
        auto local = [](std::chrono::system_clock::time_point t, const char* format) {
            // Writes the instant as wall-clock time in the zone now in force, without an offset,
            // just as a user's due time would be read back.
            std::time_t tt = std::chrono::system_clock::to_time_t(t);
            std::tm tm{};
            localtime_r(&tt, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, format, &tm);
            return std::string(buf);
        };
        const auto now = std::chrono::system_clock::now();
        std::vector<std::string> dues = texts;
        // The format drops the seconds, so a due time can fall up to a minute early: at 12:00:50
        // the shift of three minutes gives 12:03, still over two minutes ahead. The wider shifts
        // are one day each way.
        for (std::chrono::minutes shift : {-3min, 3min, -1440min, 1440min})
            dues.push_back(local(now + shift, "%Y-%m-%dT%H:%M"));
        // A bare date stands for its local midnight, so today's is normally overdue already and
        // tomorrow's is not.
        dues.push_back(local(now, "%Y-%m-%d"));
        dues.push_back(local(now + 24h, "%Y-%m-%d"));
        const auto instants = testing::zoneinfo_instants(zone, dues);
        // Read again after the oracle has run, to stay close to the clock that is_overdue reads
        // for itself. The margin of minutes keeps the small gap between the two from changing an
        // answer.
        const double now_secs = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (size_t i = 0; i < dues.size(); ++i) {
            // A due text without an instant is never overdue, and in New York that includes the
            // skipped and the repeated hour.
            const bool want = instants[i] && *instants[i] < now_secs;
            EXPECT_EQ(card("c", dues[i]).is_overdue(), want) << "'" << dues[i] << "'";
        }
    }
}

}  // namespace
}  // namespace pelunox::groups
