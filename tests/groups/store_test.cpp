// The room store on real files: the record codecs, the room-id rule, the
// listing, the message log (torn lines included), clearing and deletion, the
// turn order and the in-memory maps.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/async.hpp"
#include "groups/group_id.hpp"
#include "groups/group_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::groups {
namespace {

using test::read_text;
using test::write_text;

// Gives a test its own store over its own folder. dir is declared before store because the store's
// initialiser reads its path; members are destroyed in reverse, so the folder outlives the store.
struct StoreWorld {
    test::TempDir dir;
    GroupStore store{dir.path()};
    fs::path rooms() const { return store.groups_dir(); }
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        // With an error code the iterator does not throw: a rooms folder that cannot be opened
        // reads as an empty list.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(rooms(), ec))
            out.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before tests compare them with
        // fixed lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Sets only the id, title and creation time and leaves company, members and updated_at at their
// defaults. A test that depends on one of those sets it before saving.
Group make_room(const std::string& id, const std::string& created = "2024-05-01T00:00:00+00:00")
{
    Group g;
    g.id = id;
    g.title = "Room " + id;
    g.created_at = created;
    return g;
}

TEST(GroupRecord, ReadsDefaultsAndRefusesBadRecords)
{
    struct Case {
        const char* json;
        bool readable;
    };
    // Each refused record differs from the readable first one in a single point, so a failure
    // names the rule that broke. A fractional priority such as 2.5 refuses the whole record; it is
    // not rounded.
    const Case cases[] = {
        {R"({"id":"r","title":"T"})", true},
        {R"({"id":"r"})", false},                                      // no title
        {R"({"title":"T"})", false},                                   // no id
        {R"({"id":"r","title":"T","members":"ann"})", false},          // wrong type
        {R"({"id":"r","title":"T","member_priorities":{"a":2.5}})", false},
        {R"({"id":"r","title":"T","triggers":[{"id":"t"}]})", false},  // trigger without kind
        {R"({"id":"r","title":"T","extra":1})", true},                 // unknown keys ignored
    };
    test::TempDir dir;
    GroupStore store(dir.path());
    // Every case overwrites the same file behind the store's back, so get has to read the disk
    // each time; a record kept in memory would repeat the previous answer.
    for (const auto& c : cases) {
        write_text(store.group_path("r"), c.json);
        EXPECT_EQ(store.get("r").has_value(), c.readable) << c.json;
    }
    write_text(store.group_path("r"), R"({"id":"r","title":"T","triggers":[{"id":"t","kind":"interval"}],"x":1})");
    auto g = store.get("r");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->company_id, "default");
    EXPECT_TRUE(g->enabled);
    EXPECT_FALSE(g->auto_output);
    ASSERT_EQ(g->triggers.size(), 1u);
    EXPECT_EQ(g->triggers[0].label, "");
    // A config that was left out reads as null, not as an empty object.
    EXPECT_TRUE(g->triggers[0].config.is_null());
    EXPECT_TRUE(g->triggers[0].enabled);

    // A key given twice refuses the record.
    write_text(store.group_path("r"), R"({"id":"r","title":"T","title":"U"})");
    EXPECT_FALSE(store.get("r"));

    // Saving writes every key in declared order and drops unknown ones.
    ASSERT_TRUE(store.save(make_room("r")));
    EXPECT_TRUE(read_text(store.group_path("r")).starts_with("{\n  \"id\": \"r\",\n  \"title\": \"Room r\",\n  \"company_id\""));
    auto text = read_text(store.group_path("r"));
    EXPECT_LT(text.find("\"members\""), text.find("\"member_priorities\""));
    EXPECT_LT(text.find("\"auto_output\""), text.find("\"updated_at\""));
    // The saved record ends at its closing brace, without a final newline.
    EXPECT_NE(text.back(), '\n');
}

TEST(GroupRecord, SortedMembersByPriorityThenPosition)
{
    Group g = make_room("r");
    g.members = {"ann", "bob", "cy"};
    EXPECT_EQ(g.sorted_members(), (std::vector<std::string>{"ann", "bob", "cy"}));
    // A member without an entry counts as 0, so the order is cy (-1), ann (0), bob (5).
    g.member_priorities = {{"cy", -1}, {"bob", 5}};
    EXPECT_EQ(g.sorted_members(), (std::vector<std::string>{"cy", "ann", "bob"}));
    // A name listed twice stays twice, in its original order among equals, and bob's leftover
    // priority does not bring him back into the list.
    g.members = {"ann", "cy", "ann"};
    EXPECT_EQ(g.sorted_members(), (std::vector<std::string>{"cy", "ann", "ann"}));
    EXPECT_EQ(g.member_priority("zed"), 0);
}

TEST(RoomIds, OnlyPlainNamesTouchFiles)
{
    StoreWorld w;
    ASSERT_TRUE(w.store.save(make_room("keep")));
    // Taken after one room is saved, so the comparison at the end catches a removed file as well
    // as a stray new one.
    const auto before = w.files();
    // The length is given because the string would otherwise stop at the NUL and become "a", which
    // is a valid id.
    const std::string nul("a\0b", 3);
    // An id becomes a file name with .json added, so separators, dots, a colon, a NUL and the
    // empty string are all refused. "schedule" is plain letters but still refused, since
    // schedule.json is a file beside the rooms and not a room.
    const std::vector<std::string> refused = {"..", ".", "x.notes", "schedule", "a/b", "a\\b", "c:x", "", nul};
    for (const std::string& id : refused) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(is_group_id(id));
        EXPECT_FALSE(w.store.get(id));
        EXPECT_FALSE(w.store.save(make_room(id)));
        GroupMessage m{"m1", id, "admin", "admin", "hi", "2024-01-01T00:00:00+00:00", nullptr};
        EXPECT_FALSE(w.store.add_message(m));
        EXPECT_TRUE(w.store.list_messages(id).empty());
        // Clearing succeeds here, unlike the writes around it: there is no log to clear, which
        // also counts as success for a valid room without one.
        EXPECT_TRUE(w.store.clear_messages(id));
        EXPECT_FALSE(w.store.save_note(id, "n", "t", "c", "admin", "updated"));
        OfficeTask t;
        t.id = "t";
        t.group_id = id;
        t.title = "x";
        EXPECT_FALSE(w.store.save_task(t));
        // No result is checked here; that remove left the folder alone shows only in the file
        // comparison after the loop.
        w.store.remove(id);
    }
    EXPECT_EQ(w.files(), before) << "nothing was written or removed";
    for (const std::string id : {"a", "Room_1", "r-2", "ABC123"})
        EXPECT_TRUE(is_group_id(id)) << id;
}

TEST(RoomList, CompanyFilterOrderAndNonRoomFiles)
{
    StoreWorld w;
    Group late = make_room("late", "2024-05-01T00:00:00+00:00");
    Group early = make_room("early", "2024-04-30T00:00:00+00:00");
    // A room with an empty company belongs to "default": the filter below returns it together with
    // late, which kept the default value.
    early.company_id = "";
    Group other = make_room("other", "2024-01-01T00:00:00+00:00");
    other.company_id = "acme";
    for (const auto& g : {late, early, other})
        ASSERT_TRUE(w.store.save(g));
    // Files beside the rooms that are not rooms.
    write_text(w.rooms() / "schedule.json", R"({"id":"s","title":"not a room"})");
    // Both this and schedule.json hold an id and a title, enough for a readable room record, so it
    // must be the file name that keeps them out of the listing.
    write_text(w.rooms() / "late.notes.json", R"({"id":"n","title":"not a room"})");
    // One unreadable record is left out and does not fail the whole listing.
    write_text(w.rooms() / "broken.json", "{");
    ASSERT_TRUE(w.store.save_note("late", "n1", "t", "c", "admin", "updated"));

    auto ids = [](const std::vector<Group>& gs) {
        std::vector<std::string> out;
        for (const auto& g : gs)
            out.push_back(g.id);
        return out;
    };
    // Oldest first by created_at: 1 January, 30 April, 1 May. The rooms were saved in the opposite
    // order and their names sort differently, so neither could give this result by chance.
    EXPECT_EQ(ids(w.store.list()), (std::vector<std::string>{"other", "early", "late"}));
    EXPECT_EQ(ids(w.store.list_for(std::string("default"))), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(ids(w.store.list_for(std::string("acme"))), (std::vector<std::string>{"other"}));
}

TEST(RoomLog, AppendsReadsAndSurvivesATornLine)
{
    StoreWorld w;
    ASSERT_TRUE(w.store.save(make_room("r")));
    auto msg = [](std::string id) {
        return GroupMessage{std::move(id), "r", "admin", "admin", "hello", "2024-01-01T00:00:00+00:00", Json::object()};
    };
    ASSERT_TRUE(w.store.add_message(msg("m1")));
    // A crash in the middle of a line, then a CRLF line, a bad line and a
    // line without author.
    {
        std::ofstream out(w.store.messages_path("r"), std::ios::app);
        // The text stops inside a key and has no newline, so the next append starts in the middle
        // of a line.
        out << R"({"id":"torn","group_id":"r","ro)";
    }
    // The append has to begin a new line first. Joined to the torn text, m2 would be part of an
    // unreadable line and be lost with it.
    ASSERT_TRUE(w.store.add_message(msg("m2")));
    {
        std::ofstream out(w.store.messages_path("r"), std::ios::app);
        out << "not json\n"
            << R"({"id":"m3","group_id":"r","role":"staff","content":"x","created_at":"t"})" << "\r\n";
    }
    auto log = w.store.list_messages("r");
    // Five lines are in the file: m1, the torn one, m2, the bad one and m3. The two that do not
    // parse are skipped and the others keep their order.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, "m1");
    EXPECT_EQ(log[1].id, "m2") << "the append after the torn line is whole";
    EXPECT_EQ(log[2].id, "m3");
    EXPECT_EQ(log[2].author, "");
    EXPECT_TRUE(log[2].meta.is_null());
    // Position 0 means the log opens with exactly these bytes: one compact object with its keys in
    // this order, an empty meta written as {}, then a newline.
    EXPECT_EQ(read_text(w.store.messages_path("r")).find(R"({"id":"m1","group_id":"r","role":"admin","author":"admin","content":"hello","created_at":"2024-01-01T00:00:00+00:00","meta":{}})"
                                                          "\n"),
              0u);
}

// A waiting turn finds its message again by where it was written: past a
// torn line mended by the append, over CRLF and long lines, and by its id
// once the log was cleared and written anew; a message that is gone, or a
// room id that names no room, gives none.
TEST(RoomLog, MessagesReadBackWhereTheyWereWritten)
{
    StoreWorld w;
    ASSERT_TRUE(w.store.save(make_room("r")));
    auto msg = [](std::string id, std::string content = "hello") {
        return GroupMessage{std::move(id), "r", "admin", "admin", std::move(content), "t", Json::object()};
    };
    std::map<std::string, std::uint64_t> at;
    // The second argument receives the byte offset at which the message's line begins. Pointers to
    // map values stay valid as more keys are added.
    ASSERT_TRUE(w.store.add_message(msg("m1"), &at["m1"]));
    EXPECT_EQ(at["m1"], 0u);
    {
        std::ofstream out(w.store.messages_path("r"), std::ios::app);
        out << R"({"id":"torn","group_id":"r","ro)";
    }
    ASSERT_TRUE(w.store.add_message(msg("m2", std::string(20000, 'y')), &at["m2"]));
    {
        std::ofstream out(w.store.messages_path("r"), std::ios::app);
        out << R"({"id":"m3","group_id":"r","role":"staff","content":"x","created_at":"t"})"
            << "\r\n";
    }
    ASSERT_TRUE(w.store.add_message(msg("m4"), &at["m4"]));

    struct Case {
        std::string id;
        std::uint64_t at;
        std::optional<std::string> content;
    };
    // The place is only a hint and the id decides. With m4 at m2's place the line there has
    // another id, so the log is searched; 1u << 30 lies far beyond a file of some twenty thousand
    // bytes and ends in the same search. An unknown id gives none even at a place that holds a
    // message.
    const std::vector<Case> cases = {
        {"m1", at["m1"], "hello"},
        {"m2", at["m2"], std::string(20000, 'y')},
        {"m4", at["m4"], "hello"},
        {"m4", at["m2"], "hello"},  // a wrong place: found by its id
        {"m3", 1u << 30, "x"},      // beyond the end: found by its id
        {"nope", at["m1"], std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = w.store.read_message("r", c.id, c.at);
        ASSERT_EQ(read.has_value(), c.content.has_value()) << c.id << " at " << c.at;
        if (read) {
            EXPECT_EQ(read->content, *c.content) << c.id;
        }
    }
    EXPECT_FALSE(w.store.read_message("../r", "m1", 0));

    // Cleared and written anew: the old places hold other messages.
    ASSERT_TRUE(w.store.clear_messages("r"));
    EXPECT_FALSE(w.store.read_message("r", "m1", at["m1"]));
    // Starts at a value the append cannot report for an empty log, so the 0 below must have been
    // written by the call.
    std::uint64_t again = 99;
    ASSERT_TRUE(w.store.add_message(msg("m5", "after"), &again));
    EXPECT_EQ(again, 0u);
    EXPECT_FALSE(w.store.read_message("r", "m1", at["m1"])) << "another message at its old place";
    EXPECT_EQ(w.store.read_message("r", "m5", again)->content, "after");
}

// One runner per room: the first queued turn starts it, later ones wait in
// order, and the runner ends on an empty queue, so the next turn starts
// another.
TEST(RoomTurnQueue, OneRunnerTakesTurnsInArrivalOrder)
{
    StoreWorld w;
    // The result tells the caller whether it must start a runner: true for the first turn of an
    // idle room, false while one is at work.
    EXPECT_TRUE(w.store.queue_turn("r", {"a", 0}));
    EXPECT_FALSE(w.store.queue_turn("r", {"b", 10}));
    EXPECT_TRUE(w.store.queue_turn("q", {"x", 0})) << "rooms run apart";
    EXPECT_EQ(w.store.queued_turns("r"), 2u);
    EXPECT_EQ(w.store.next_turn("r")->message_id, "a");
    // Taking "a" left "b" waiting, so "c" joins the same runner behind it.
    EXPECT_FALSE(w.store.queue_turn("r", {"c", 20})) << "the runner is still at work";
    EXPECT_EQ(w.store.next_turn("r")->at, 10u);
    EXPECT_EQ(w.store.next_turn("r")->message_id, "c");
    EXPECT_FALSE(w.store.next_turn("r")) << "empty: the runner ends";
    EXPECT_EQ(w.store.queued_turns("r"), 0u);
    EXPECT_TRUE(w.store.queue_turn("r", {"d", 30})) << "a new runner";
    EXPECT_EQ(w.store.next_turn("q")->message_id, "x");
}

TEST(RoomLog, ClearResetsStreakAndHolderDeleteRemovesFiles)
{
    StoreWorld w;
    ASSERT_TRUE(w.store.save(make_room("r")));
    EXPECT_TRUE(w.store.clear_messages("r")) << "no log yet";
    // The count after these six calls is 0, 1, 2, 3, 3, 3, and the result is true while it is
    // below three. Only the admin post that is not silent sets it to zero; the user post and the
    // silent admin post leave it as it was.
    EXPECT_TRUE(w.store.streak_after_post("r", "admin", false));
    EXPECT_TRUE(w.store.streak_after_post("r", "staff", false));
    EXPECT_TRUE(w.store.streak_after_post("r", "staff", true)) << "silent replies still count";
    EXPECT_FALSE(w.store.streak_after_post("r", "staff", false)) << "the third reply in a row";
    EXPECT_FALSE(w.store.streak_after_post("r", "user", false));
    EXPECT_FALSE(w.store.streak_after_post("r", "admin", true)) << "silent";
    EXPECT_EQ(w.store.streak("r"), 3u);
    // Set so that the clear has a holder to drop: clearing resets the room's state in memory along
    // with its log.
    w.store.set_turn_holder("r", "ann");
    ASSERT_TRUE(w.store.clear_messages("r"));
    EXPECT_EQ(w.store.streak("r"), 0u);
    EXPECT_FALSE(w.store.turn_holder("r"));
    EXPECT_TRUE(w.store.streak_after_post("r", "staff", false)) << "a fresh streak";

    // The log was just cleared, so a message and a task are written again to give remove more than
    // the room record to delete.
    ASSERT_TRUE(w.store.add_message({"m", "r", "admin", "", "x", "t", nullptr}));
    OfficeTask t;
    t.id = "t1";
    t.group_id = "r";
    t.title = "x";
    ASSERT_TRUE(w.store.save_task(t));
    w.store.remove("r");
    EXPECT_EQ(w.files(), std::vector<std::string>{}) << "no notes file ever existed, the rest is gone";
}

TEST(RoomStamp, NewerStampsOnlyAndNeverOverAChange)
{
    StoreWorld w;
    Group room = make_room("r");
    room.updated_at = "2024-05-01T00:00:00+00:00";
    ASSERT_TRUE(w.store.save(room));
    EXPECT_FALSE(w.store.prepare_stamp("r", "2024-04-01T00:00:00+00:00")) << "older than the record";
    // A room without a record gives no stamp and gets no file, as the listing at the end confirms.
    EXPECT_FALSE(w.store.prepare_stamp("gone", "2099-01-01T00:00:00+00:00"));

    auto stamp = w.store.prepare_stamp("r", "2099-01-01T00:00:00+00:00");
    ASSERT_TRUE(stamp);
    // Stamping takes three steps: prepare_stamp reads the record, flush_rewrite writes the new one
    // out, commit_rewrite puts it in place. The middle step is static and works from the stamp
    // alone, so it needs no access to the store.
    ASSERT_TRUE(GroupStore::flush_rewrite(*stamp));
    ASSERT_TRUE(w.store.commit_rewrite(*stamp));
    EXPECT_EQ(w.store.get("r")->updated_at, "2099-01-01T00:00:00+00:00");

    // A room saved between the read and the commit keeps its change.
    auto late = w.store.prepare_stamp("r", "2099-01-02T00:00:00+00:00");
    ASSERT_TRUE(late);
    // The pending stamp was prepared from the record with the old title; committing it after this
    // save would bring "Room r" back.
    Group renamed = *w.store.get("r");
    renamed.title = "Renamed";
    ASSERT_TRUE(w.store.save(renamed));
    ASSERT_TRUE(GroupStore::flush_rewrite(*late));
    EXPECT_FALSE(w.store.commit_rewrite(*late));
    EXPECT_EQ(w.store.get("r")->title, "Renamed");
    // Holds after one commit that went through and one that was refused, so both clean up after
    // themselves.
    EXPECT_EQ(w.files(), (std::vector<std::string>{"r.json"})) << "no temporary file left";

    // One writer per room; the newest stamp asked for meanwhile comes back.
    EXPECT_TRUE(w.store.want_stamp("r", "b"));
    // Stamps compare as text, so letters will do. "c" replaces "b" as the newest wanted and "a" is
    // dropped as older; the writer that reports "b" is therefore handed "c", and ends once it
    // reports "c".
    EXPECT_FALSE(w.store.want_stamp("r", "c"));
    EXPECT_FALSE(w.store.want_stamp("r", "a"));
    EXPECT_EQ(w.store.stamp_written("r", "b"), std::optional<std::string>("c"));
    EXPECT_FALSE(w.store.stamp_written("r", "c"));
    EXPECT_TRUE(w.store.want_stamp("r", "d")) << "the writer finished";
}

TEST(RoomLocks, OneFairLockPerRoom)
{
    // The loop outlives the store, whose locks are bound to it.
    asio::io_context io;
    StoreWorld w;
    auto a1 = w.store.turn_lock("a", io.get_executor());
    EXPECT_EQ(a1, w.store.turn_lock("a", io.get_executor()));
    EXPECT_NE(a1, w.store.turn_lock("b", io.get_executor()));

    std::vector<int> order;
    // Taken before any coroutine starts, so that all three have to queue behind it.
    auto holder = a1->try_lock();
    ASSERT_TRUE(holder);
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                // The guard lives until the coroutine ends, after the push, and its release lets
                // the next waiter in. The index is captured by value because the coroutines run
                // after the loop has moved on.
                auto g = co_await a1->lock();
                order.push_back(i);
            },
            asio::detached);
    // Runs what is ready without blocking, which brings each coroutine to its wait on the lock.
    io.poll();
    EXPECT_TRUE(order.empty());
    // Must come before run(), which returns only when the coroutines have finished, and they
    // cannot finish while the lock is held.
    holder->unlock();
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Crash, KillNineMidWritesLeavesEveryFileReadable)
{
    StoreWorld w;
    ASSERT_TRUE(w.store.save(make_room("r")));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own store on the same folder and never leaves the loop, so it runs
        // neither the checks below nor the destructor of its copy of w.
        GroupStore store(w.dir.path());
        for (int i = 0;; ++i) {
            GroupMessage m{"m" + std::to_string(i), "r", "admin", "admin", std::string(2000, 'x'), "t", Json::object()};
            (void)store.add_message(m);
            (void)store.save_note("r", "n" + std::to_string(i % 7), "Note", std::string(3000, 'y'), "ann", "updated");
        }
    }
    // Killed once it is well into the loop, wherever it is then.
    auto lines_now = [&] {
        std::error_code ec;
        auto size = fs::file_size(w.store.messages_path("r"), ec);
        // A log line is a little over 2000 bytes, so this slightly overestimates the lines
        // written: a result of 40 means about 38. Before the log exists the size call fails and
        // the count is 0.
        return ec ? 0 : size / 2000;
    };
    // Gives up after 3000 waits of 10 ms, about 30 seconds, so a stuck child cannot hang the test.
    for (int i = 0; i < 3000 && lines_now() < 40; ++i)
        usleep(10'000);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has ended, so the files no longer change while they are
    // checked.
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string raw = read_text(w.store.messages_path("r"));
    // Counts newlines, so a last line cut off by the kill is not included.
    size_t lines = std::count(raw.begin(), raw.end(), '\n');
    ASSERT_GT(lines, 5u) << "the child got some work done";
    EXPECT_GE(w.store.list_messages("r").size(), lines - 1) << "at most the torn last line is lost";
    // The notes were being rewritten in the same loop, so the kill may have struck during that
    // write; they must still load.
    EXPECT_FALSE(w.store.load_notes("r").empty());
    for (const auto& e : fs::directory_iterator(w.rooms()))
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
    // The next append after a torn line is whole.
    ASSERT_TRUE(w.store.add_message({"after", "r", "admin", "admin", "x", "t", nullptr}));
    EXPECT_EQ(w.store.list_messages("r").back().id, "after");
    // The child cycles through seven note ids, so n0 is saved on rounds 0, 7, 14 and so on, and
    // its history must have survived too.
    const size_t revisions = w.store.note_history("r", "n0").size();
    EXPECT_GT(revisions, 0u);
}

}  // namespace
}  // namespace pelunox::groups
