// Waiting runs on real files: durations, deadlines, matching inbound
// messages, the record round trip, and whole files after a killed writer.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "stores/ids.hpp"
#include "support/temp_dir.hpp"
#include "workflows/dedup.hpp"
#include "workflows/waits.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;
using namespace pelunox::workflows;
using models::WaitingRecord;
using pelunox::test::read_text;
using pelunox::test::TempDir;
using pelunox::test::write_text;
namespace fs = std::filesystem;

namespace {

// Makes a record with every field below filled, so that a field lost in the round trip shows up.
// Tests vary the arguments that decide matching; the default deadline lies far enough ahead that
// the record does not expire during a run.
WaitingRecord reply_wait(const std::string& run, const std::string& channel, const std::string& peer,
                         const std::string& pattern, const std::string& deadline = "2999-01-01T00:00:00+00:00")
{
    WaitingRecord r;
    r.run_id = run;
    r.workspace = "ws";
    // The extra keys stand as b before a on purpose: a copy that sorted them would differ in the
    // later to_pretty comparison.
    r.workflow = *models::Workflow::parse(R"({"id":"wf","nodes":[{"id":"s","kind":"start.on_demand",
        "routes":["done"],"extra":{"b":1,"a":2}},{"id":"w","kind":"wait.reply","routes":["reply","timeout"]}],
        "edges":[{"from":"s","to":"w","route":"done"}]})");
    r.trigger = "on_demand";
    r.wait_node = "w";
    r.wait_kind = "wait.reply";
    r.channel = channel;
    r.peer = peer;
    r.pattern = pattern;
    r.deadline_iso = deadline;
    r.context = Json{{"text", "hi"}, {"s.result", Json{{"x", 1}}}};
    r.visited = {"s"};
    r.stack = {"x"};
    r.hops = {{"s", "done", "2025-01-01T00:00:00+00:00"}, {"w", "wait", "2025-01-01T00:00:01+00:00"}};
    r.transcripts = Json{{"s", Json::array({Json{{"role", "user"}}})}};
    r.cost = 0.5;
    r.started_at = "2025-01-01T00:00:00+00:00";
    r.waits_taken = 3;
    return r;
}

}  // namespace

TEST(Waits, ParseSecsTable)
{
    struct Row {
        Json value;
        uint64_t want;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Numbers lose their fraction and are held between 1 and the largest uint64_t, so 2.7 gives 2,
    // -3 gives 1 and 1e30 gives the maximum. Text is a count times a unit, as in 1.5h = 1.5 * 3600
    // = 5400, and an unrecognised unit such as "mo" counts as seconds. Where the count is missing
    // the default takes its place, which makes "h" 3600 * 3600. Null, booleans, arrays and objects
    // give the default.
    const Row rows[] = {
        {45, 45},          {0, 1},           {-3, 1},           {2.7, 2},           {0.2, 1},
        {1e30, max},       {"90", 90},       {"2d", 172800},    {"1.5h", 5400},     {"3w", 1814400},
        {"5ms", 5},        {"0.2", 1},       {" 30M ", 1800},   {"10 min", 600},    {"2 minutes", 120},
        {"h", 3600 * 3600}, {"abc", 3600},   {"", 3600},        {"  ", 3600},       {"2mo", 2},
        {"inf", max},      {"1e3", 1000},    {"nan", 1},        {"-5", 1},          {"7 days", 604800},
        {nullptr, 3600},   {true, 3600},     {Json::array(), 3600}, {Json::object(), 3600},
    };
    for (const auto& row : rows)
        EXPECT_EQ(waits::parse_secs(row.value, 3600), row.want) << row.value.dump();
    // The lower limit of 1 does not apply to the default: a caller passing 0 gets 0 back for null.
    EXPECT_EQ(waits::parse_secs(nullptr, 0), 0u);
}

TEST(Waits, DeadlinesAndExpiry)
{
    // A fixed time keeps the expected texts exact and independent of when the test runs.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));  // 2025-01-01T00:00:00Z
    EXPECT_EQ(waits::deadline_iso_from_now(90, now), "2025-01-01T00:01:30+00:00");
    // A wait too long to represent stops at the last second of year 9999 rather than wrapping
    // round into the past.
    EXPECT_EQ(waits::deadline_iso_from_now(std::numeric_limits<uint64_t>::max(), now), "9999-12-31T23:59:59+00:00");
    // 300 * 365 days leaves out 72 leap days, so the result falls in late 2324, not 2325. The cast
    // is needed because the product, 9460800000, does not fit in 32 bits. A system_clock counting
    // 64-bit nanoseconds ends in 2262, so this date also lies beyond what such a time_point can
    // hold.
    EXPECT_EQ(waits::deadline_iso_from_now(uint64_t(300) * 365 * 86400, now).substr(0, 4), "2324");
    struct Row {
        const char* deadline;
        bool expired;
    };
    // A deadline equal to now has expired, and offsets are applied before comparing: 01:00 at
    // +01:00 is exactly now, while 19:00:01 at -05:00 is one second ahead. Fractions count, so one
    // millisecond ahead is still open. Text that is no time does not expire.
    const Row rows[] = {
        {"2025-01-01T00:00:00+00:00", true},        {"2025-01-01T01:00:00+01:00", true},
        {"2025-01-01T00:00:00.001Z", false},        {"2024-12-31T19:00:01-05:00", false},
        {"2024-12-31T23:59:59+00:00", true},        {"not a time", false},
        {"", false},                                {"9999-12-31T23:59:59+00:00", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(waits::is_expired(row.deadline, now), row.expired) << row.deadline;
}

TEST(Waits, FindMatchesTable)
{
    TempDir dir;
    // Each record isolates one condition, and its run id names it in the expected lists. An empty
    // channel or peer accepts any value, and a pattern of spaces counts as no pattern. "(" is not
    // a valid regular expression and matches nothing, not even the text "(". "late" is past its
    // deadline, while "odd" has an unreadable one and therefore stays open.
    const WaitingRecord records[] = {
        reply_wait("any", "", "", ""),
        reply_wait("tg", "tg", "", "  "),
        reply_wait("tg42", "tg/42", "", ""),
        reply_wait("peer7", "mail", "7", ""),
        reply_wait("yes", "yes", "", "yes"),
        reply_wait("ci", "ci", "", "(?i)^STOP"),
        reply_wait("broken", "broken", "", "("),
        reply_wait("late", "late", "", "", "2020-01-01T00:00:00+00:00"),
        reply_wait("odd", "odd", "", "", "whenever"),
    };
    for (const auto& r : records)
        ASSERT_TRUE(waits::save(dir.path(), r));
    // With its filters empty this record would turn up in every row if the kind were ignored,
    // because it is saved beside the others.
    WaitingRecord delay = reply_wait("delay", "", "", "");
    delay.wait_kind = "wait.delay";
    ASSERT_TRUE(waits::save(dir.path(), delay));

    struct Row {
        const char* channel;
        const char* peer;
        const char* alt_peer;
        const char* text;
        std::vector<std::string> want;  // besides "any", which answers everything
        // Left empty for an ordinary message, in which case the text itself is tested.
        std::vector<std::string> parts = {};  // the texts of a merged message
    };
    // A wait on "tg" also takes messages from "tg/42", but one on "tg/42" does not take "tg/4" or
    // plain "tg". A peer matches through either peer or alt_peer. Patterns are searched for inside
    // the text, so "yes" is found in "oh yes please".
    const Row rows[] = {
        {"tg", "p", "", "x", {"tg"}},
        {"tg/42", "p", "", "x", {"tg", "tg42"}},
        {"tg/4", "p", "", "x", {"tg"}},
        {"mail", "x", "7", "x", {"peer7"}},
        {"mail", "7", "", "x", {"peer7"}},
        {"mail", "x", "8", "x", {}},
        {"yes", "p", "", "oh yes please", {"yes"}},
        {"yes", "p", "", "no", {}},
        {"ci", "p", "", "stop now", {"ci"}},
        {"broken", "p", "", "(", {}},
        {"late", "p", "", "x", {}},
        {"odd", "p", "", "x", {"odd"}},
        // A merged message answers when any one of its texts does, anchors included.
        {"ci", "p", "", "hello\nstop now", {}},
        {"ci", "p", "", "hello\nstop now", {"ci"}, {"hello", "stop now"}},
        {"ci", "p", "", "hello\nwait", {}, {"hello", "wait"}},
        {"yes", "p", "", "no\nno", {}, {"no", "no"}},
        {"broken", "p", "", "(\n(", {}, {"(", "("}},
        {"mail", "x", "8", "a\nb", {}, {"a", "b"}},
    };
    // One cache serves all the rows and the checks after them, so an entry gone stale would show
    // in the replaced and edited records below.
    waits::ProbeCache probes;
    for (const auto& row : rows) {
        std::vector<std::string> got;
        // In "hello\nstop now" the anchored pattern fails on the joined text, because ^ matches at
        // the very start and not after the newline. Passing the parts lets "stop now" be tried by
        // itself, and it matches.
        for (const auto& r : waits::find_matches(dir.path(), probes, row.channel, row.peer, row.alt_peer, row.text,
                                                 waits::Clock::now(), row.parts))
            if (r.run_id != "any")
                got.push_back(r.run_id);
        // The order of the matches is not under test, so they are sorted to line up with the
        // expected ids, which are written in sorted order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, row.want) << row.channel << " " << row.peer << " " << row.text;
    }
    EXPECT_FALSE(waits::matches_message(delay, "", "", "x"));

    // A record replaced by a later save, or edited in place, is matched anew.
    auto ids_for = [&](const char* channel) {
        std::vector<std::string> got;
        for (const auto& r : waits::find_matches(dir.path(), probes, channel, "p", "", "x"))
            if (r.run_id != "any")
                got.push_back(r.run_id);
        return got;
    };
    // The same run id means the same file, so this replaces the old "tg" record. It must vanish
    // from its former channel as well as appear on the new one.
    ASSERT_TRUE(waits::save(dir.path(), reply_wait("tg", "moved", "", "")));
    EXPECT_EQ(ids_for("tg"), std::vector<std::string>{});
    EXPECT_EQ(ids_for("moved"), std::vector<std::string>{"tg"});
    std::string text = to_pretty_json(reply_wait("tg", "edit", "", "").to_json());
    // Writes past waits::save, so the cache gets no notice from that call and has to detect the
    // change from the file. The temporary stream closes at the end of the statement, which puts
    // the text on disk before the next lookup.
    std::ofstream(*waits::path_for(dir.path(), "tg"), std::ios::trunc) << text;
    EXPECT_EQ(ids_for("edit"), std::vector<std::string>{"tg"});
}

TEST(Waits, RecordRoundTripListOrderAndBadFiles)
{
    TempDir dir;
    WaitingRecord a = reply_wait("a", "c", "p", "x", "2025-01-01T00:00:00+00:00");
    // One second earlier than a's deadline but saved after it, so that the listing order below can
    // come from neither save order nor run id.
    WaitingRecord b = reply_wait("b", "c", "p", "x", "2024-12-31T23:59:59+00:00");
    ASSERT_TRUE(waits::save(dir.path(), a));
    ASSERT_TRUE(waits::save(dir.path(), b));
    fs::path file = *waits::path_for(dir.path(), "a");
    EXPECT_EQ(file, dir.path() / "runs" / ".waiting" / "a.json");
    // Compares the stored bytes, which pins the file format as well as the values.
    EXPECT_EQ(read_text(file), to_pretty_json(a.to_json()));
    auto back = waits::load(dir.path(), "a");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_json(), a.to_json());
    EXPECT_EQ(back->workflow.to_pretty(), a.workflow.to_pretty());  // the full copy, extra order included

    Json missing = a.to_json();
    // A record lacking a field is refused as a whole; waits_taken is not filled in with a default.
    missing.erase("waits_taken");
    write_text(waits::waiting_dir(dir.path()) / "m.json", to_pretty_json(missing));
    // Holds a valid record, as does the next file, so it is the name alone that keeps each out of
    // the list: the extension has to be lower case, and std::filesystem sees no extension in
    // ".json".
    write_text(waits::waiting_dir(dir.path()) / "u.JSON", to_pretty_json(a.to_json()));
    write_text(waits::waiting_dir(dir.path()) / ".json", to_pretty_json(a.to_json()));
    std::string twice = to_pretty_json(a.to_json());
    // Position 1 is just after the opening brace, so the object now holds run_id twice and loading
    // must refuse it.
    twice.insert(1, "\"run_id\": \"d\",");
    write_text(waits::waiting_dir(dir.path()) / "d.json", twice);
    EXPECT_FALSE(waits::load(dir.path(), "m"));
    EXPECT_FALSE(waits::load(dir.path(), "d"));
    // Unusable files are skipped without failing the listing. Both remaining records are long past
    // their deadlines, which shows that list does not filter by expiry.
    auto all = waits::list(dir.path());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].run_id, "b");
    EXPECT_EQ(all[1].run_id, "a");

    a.wait_node = "again";
    ASSERT_TRUE(waits::save(dir.path(), a));
    EXPECT_EQ(waits::load(dir.path(), "a")->wait_node, "again");
    waits::remove(dir.path(), "a");
    // Removing a record that is already gone does nothing.
    waits::remove(dir.path(), "a");
    EXPECT_FALSE(waits::load(dir.path(), "a"));
    EXPECT_EQ(waits::to_visited_set({"a", "b", "a"}), (std::set<std::string>{"a", "b"}));
}

TEST(Waits, SaveIntoUnwritableFolderIsAnError)
{
    TempDir dir;
    // A plain file in the folder's place makes creation fail whatever rights the user has, which a
    // permission change would not do for root.
    write_text(dir.path() / "runs", "a file where the folder belongs");
    auto saved = waits::save(dir.path(), reply_wait("r", "", "", ""));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().to_string().starts_with("cannot create waiting dir: ")) << saved.error().to_string();
}

TEST(Waits, KilledWriterLeavesEveryFileWhole)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    WaitingRecord big = reply_wait("r0", "c", "p", "x");
    // A large body makes each write take longer, giving the kill a better chance of landing inside
    // one.
    big.context["blob"] = std::string(200000, 'z');
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child loops until it is killed and must not leave this block, or it would run the
        // rest of the test as a second process.
        if (child == 0) {
            models::WorkflowRun run;
            run.workflow_id = "wf";
            run.started_at = "t";
            for (unsigned i = 0;; ++i) {
                // Four ids in rotation mean that from the fifth pass on the child replaces
                // existing files, so the kill can also interrupt an overwrite.
                big.run_id = "r" + std::to_string(i % 4);
                big.waits_taken = i;
                (void)waits::save(dir.path(), big);
                run.id = big.run_id;
                run.context = big.context;
                (void)store.finish_run(run);
                (void)store.publish("ws", big.workflow, {}, {});
            }
        }
        // Let the child get through a few whole rounds, then kill it at a
        // different moment each time.
        for (int i = 0; i < 500 && !fs::exists(store.published_dir("ws") / "wf.json"); ++i)
            usleep(10000);
        // Delays run from 5 to 33 ms in steps of 7. After the first round wf.json already exists,
        // so the loop above ends at once and this sleep alone sets the moment.
        usleep(5000 + round * 7000);
        kill(child, SIGKILL);
        int status = 0;
        // Reaping the child first guarantees that no writer is still active while the folders are
        // read.
        waitpid(child, &status, 0);
        for (const auto& rec_dir : {waits::waiting_dir(dir.path()), store.runs_dir("wf"), store.published_dir("ws")}) {
            ASSERT_TRUE(fs::exists(rec_dir)) << rec_dir;
            for (const auto& f : fs::directory_iterator(rec_dir)) {
                if (f.path().extension() != ".json")
                    continue;  // a temporary file cut short is never taken for a record
                EXPECT_TRUE(parse_json(read_text(f.path()))) << f.path();
            }
        }
        // Parsing as JSON is not enough: at least one file must also load as a full record.
        EXPECT_FALSE(waits::list(dir.path()).empty());
    }
}

TEST(Dedup, KeysAreRememberedOnceAndCapped)
{
    TempDir dir;
    EXPECT_EQ(dedup::count(dir.path()), 0u);
    EXPECT_EQ(dedup::stats(dir.path()), (Json{{"entries", 0}}));
    EXPECT_FALSE(dedup::seen(dir.path(), "k1"));
    // The first call returned false and stored the key. The second must return true and leave the
    // file's text as it is, time included.
    std::string before = read_text(dedup::file_path(dir.path()));
    EXPECT_TRUE(dedup::seen(dir.path(), "k1"));
    EXPECT_EQ(read_text(dedup::file_path(dir.path())), before);

    // An array, a value of the wrong type and a cut-off object are each read as an empty store.
    // The key is therefore new again, and storing it replaces the bad text with a single entry.
    for (const char* bad : {"[1,2]", R"({"a":1})", "{"}) {
        write_text(dedup::file_path(dir.path()), bad);
        EXPECT_EQ(dedup::count(dir.path()), 0u) << bad;
        EXPECT_FALSE(dedup::seen(dir.path(), "k1")) << bad;
        EXPECT_EQ(dedup::count(dir.path()), 1u) << bad;
    }

    Json full = Json::object();
    for (int i = 0; i < 2000; ++i)
        full[fmt::format("old{:04}", i)] = fmt::format("2020-01-01T00:{:02}:{:02}+00:00", i / 60 % 60, i % 60);
    // Makes this entry clearly the oldest of the 2000. Adding "new" would give 2001, so one has to
    // go, and it must be this one.
    full["old0000"] = "2019-01-01T00:00:00+00:00";
    write_text(dedup::file_path(dir.path()), to_pretty_json(full));
    EXPECT_FALSE(dedup::seen(dir.path(), "new"));
    auto map = dedup::load(dir.path());
    EXPECT_EQ(map.size(), 2000u);
    EXPECT_FALSE(map.contains("old0000"));
    EXPECT_TRUE(dedup::seen(dir.path(), "new"));
}

TEST(Dedup, ConcurrentWritersLoseNoKey)
{
    TempDir dir;
    auto worker = [&](char tag) {
        // The two tags keep the keys apart, so each call sees its key for the first time and must
        // return false.
        for (int i = 0; i < 150; ++i)
            EXPECT_FALSE(dedup::seen(dir.path(), std::string(1, tag) + std::to_string(i)));
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    // 2 * 150 keys stay well below the cap of 2000, so a lower count can only mean that one
    // thread's write overwrote the other's.
    EXPECT_EQ(dedup::count(dir.path()), 300u);
}
