// The memory change journal and the daily upkeep that writes to it.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>

#include "events/bus.hpp"
#include "memory/daily_upkeep.hpp"
#include "memory/memory_store.hpp"
#include "memory_report/memory_report.hpp"
#include "stores/settings_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::memory_report;
using pelunox::test::read_text;
using pelunox::test::TempDir;
using pelunox::test::write_text;
namespace fs = std::filesystem;

namespace {

// Checks the journal of memory changes and the daily upkeep that feeds it, on a temporary data
// folder with a real event bus. record puts a report into the journal file and publishes one event
// for it; load reads the file back, newest first. drain empties a receiver without waiting, so it
// returns only what has already arrived. The tests therefore call it after the writers are joined
// or the io loop has returned, and a later call sees only later events.
std::vector<events::EventPtr> drain(events::Receiver& rx)
{
    std::vector<events::EventPtr> out;
    while (auto e = rx.try_next())
        out.push_back(e);
    return out;
}

// The number is stored twice, in the session id and as the pruned count, so a stored report can be
// told from the others. It must not be 0: a report without changes is not recorded.
MemoryChangeReport numbered(int n)
{
    auto r = MemoryChangeReport::make("chat", "s" + std::to_string(n));
    r.pruned = static_cast<uint64_t>(n);
    return r;
}

}  // namespace

TEST(MemoryReport, SummaryAndItems)
{
    auto r = MemoryChangeReport::make("extract", std::nullopt);
    EXPECT_EQ(r.summary(), "no changes");
    EXPECT_FALSE(r.has_changes());
    r.added = {MemoryChangeItem::of("fact", "a"), MemoryChangeItem::of("fact", "b")};
    r.merged = {MemoryChangeItem::of("task", "c")};
    r.skipped.assign(3, MemoryChangeItem::of("deleted", "d"));
    // Parts with a count of zero are left out of the summary.
    EXPECT_EQ(r.summary(), "2 new, 1 merged, 3 skipped");
    r.reinforced = 1;
    r.pruned = 4;
    // The order of the parts is fixed and does not follow the order in which the fields were set.
    EXPECT_EQ(r.summary(), "2 new, 1 merged, 1 reinforced, 3 skipped, 4 pruned");

    std::string persian;
    for (int i = 0; i < 200; ++i)
        persian += "ی";
    EXPECT_EQ(MemoryChangeItem::of("fact", persian).preview.size(), 240u);  // 120 characters of 2 bytes
    // The cut adds no ellipsis: 200 letters become exactly 120.
    EXPECT_EQ(MemoryChangeItem::of("fact", std::string(200, 'x')).preview, std::string(120, 'x'));

    auto j = r.to_json();
    EXPECT_EQ(j.begin().key(), "at");
    // A report without a session writes the key with null, and reading it back has to give the
    // same JSON again.
    EXPECT_TRUE(j["session_id"].is_null());
    auto back = MemoryChangeReport::from_json(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_json(), j);
    EXPECT_FALSE(MemoryChangeReport::from_json(Json::parse(R"({"source":"chat"})")));

    // An item whose preview does not read is refused, and the kind read
    // before it is freed (the sanitizer build reports one that is not).
    auto item =
        MemoryChangeItem::from_json(Json::parse(R"({"kind":"a kind long enough to live on the heap","preview":1})"));
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().message(), "\"preview\" is missing or not a text");
}

TEST(MemoryReport, JournalKeepsFiftyNewestFromManyThreads)
{
    TempDir tmp;
    events::EventBus bus;
    auto rx = events::subscribe_global(bus);
    record(tmp.path(), bus, MemoryChangeReport::make("chat", "none"));  // no changes: nothing at all
    EXPECT_FALSE(fs::exists(reports_path(tmp.path())));
    EXPECT_TRUE(drain(rx).empty());

    std::vector<std::thread> writers;
    // t * 10 + i gives each number from 1 to 60 once, so a report that is stored twice or
    // overwritten shows up in the set below.
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            for (int i = 1; i <= 10; ++i)
                record(tmp.path(), bus, numbered(t * 10 + i));
        });
    for (auto& w : writers)
        w.join();
    auto stored = load(tmp.path());
    ASSERT_EQ(stored.size(), 50u);
    // 60 were recorded, none lost: the file holds 50 distinct ones.
    std::set<uint64_t> seen;
    for (const auto& r : stored)
        seen.insert(r.pruned);
    EXPECT_EQ(seen.size(), 50u);
    // The limit of 50 applies to the file only; each recorded report still sends its event.
    // Draining here also leaves the receiver empty for the single event checked next.
    EXPECT_EQ(drain(rx).size(), 60u);

    record(tmp.path(), bus, numbered(99));
    stored = load(tmp.path());
    EXPECT_EQ(stored.size(), 50u);
    EXPECT_EQ(stored.front().pruned, 99u);
    auto events = drain(rx);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->type, "memory.changed");
    EXPECT_EQ(events[0]->data["summary"], "99 pruned");
    EXPECT_EQ(events[0]->data["report"]["session_id"], "s99");
    // The journal is written as indented JSON, two spaces a level.
    EXPECT_EQ(read_text(reports_path(tmp.path())).substr(0, 8), "[\n  {\n  ");
}

TEST(MemoryReport, UnreadableJournalIsSetAsideBeforeItIsReplaced)
{
    TempDir tmp;
    events::EventBus bus;
    // The closing bracket of the array is absent, so the text does not parse as JSON.
    write_text(reports_path(tmp.path()), "[{\"at\": \"x\"}");
    EXPECT_TRUE(load(tmp.path()).empty());
    record(tmp.path(), bus, numbered(1));
    EXPECT_EQ(load(tmp.path()).size(), 1u);
    size_t aside = 0;
    for (const auto& f : fs::directory_iterator(tmp.path() / "ai"))
        if (f.path().filename().string().starts_with("memory_reports.json.corrupt-")) {
            ++aside;
            // The text set aside is kept unchanged, so its content can still be recovered by hand.
            EXPECT_EQ(read_text(f.path()), "[{\"at\": \"x\"}");
        }
    EXPECT_EQ(aside, 1u);
}

TEST(DailyUpkeep, RecordsOneReportOnAReplacedClock)
{
    TempDir tmp;
    const fs::path data = tmp.path();
    // Seconds, as entries store them. The clock below returns milliseconds, hence its factor of
    // 1000.
    const uint64_t now = 1'800'000'000;
    auto put = [](const fs::path& dir, std::string id, float salience, uint64_t updated) {
        memory::MemoryEntry e;
        e.id = std::move(id);
        e.body = "x";
        e.salience = salience;
        e.updated = updated;
        ASSERT_TRUE(memory::MemoryStore::save(dir, e));
    };
    // Three of these five entries are due. Both "weak" ones are 40 days old with a low salience,
    // and "old" is past the 365 days set below. "strong" has the age of the weak ones but a high
    // salience, and "new" has no age at all.
    put(data / "ai" / "memory", "weak", 0.1f, now - 40 * 86400);
    put(data / "ai" / "memory", "strong", 3.0f, now - 40 * 86400);
    put(data / "ai" / "memory-acme", "weak", 0.1f, now - 40 * 86400);
    put(data / "ai" / "channels" / "tg-1" / "memory", "old", 1.0f, now - 400 * 86400);
    put(data / "ai" / "channels" / "tg-1" / "memory", "new", 1.0f, now);

    Locked<stores::SettingsStore> settings(std::in_place, data);
    events::EventBus bus;
    auto rx = events::subscribe_global(bus);
    // now is a constant integer, so the lambda can use it without capturing it.
    memory::Clock clock = [] { return now * 1000; };

    // Nothing to do with retention off and no consolidation: no report.
    settings.lock()->settings().memory.consolidate_enabled = false;
    // The weak entries are already in place, so a result of 0 shows that their removal depends on
    // the consolidation switch.
    EXPECT_EQ(memory::upkeep_tick(data, settings, bus, clock), 0u);
    EXPECT_TRUE(load(data).empty());

    // The task's first tick comes at once.
    settings.lock()->settings().memory.consolidate_enabled = true;
    settings.lock()->settings().memory.retention_days = 365;
    // The channel folder holds two entries, so one may go while this minimum of one is kept.
    settings.lock()->settings().memory.retention_min_keep_l1 = 1;
    boost::asio::io_context io;
    memory::spawn_daily_maintenance(io.get_executor(), data, settings, bus, clock);
    // run_for returns after its time even if the task is still waiting for a later tick, where
    // run() would block the test.
    io.run_for(std::chrono::milliseconds(300));
    auto reports = load(data);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].source, "maintenance");
    EXPECT_FALSE(reports[0].session_id);
    // One report sums up the removals from three folders: the default one, the one for acme and
    // the channel's.
    EXPECT_EQ(reports[0].pruned, 3u);
    EXPECT_TRUE(fs::exists(data / "ai" / "memory" / "strong.md"));
    EXPECT_TRUE(fs::exists(data / "ai" / "channels" / "tg-1" / "memory" / "new.md"));
    EXPECT_EQ(drain(rx).size(), 1u);
}
