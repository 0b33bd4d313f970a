// The dedup and the echo ledger over real files in a temporary folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "inbound_ledger/kept_ledgers.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"
#include "workflows/dedup.hpp"

namespace pelunox::inbound_ledger {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using pelunox::test::read_text;
using pelunox::test::write_text;

// A fixed instant, 2025-06-15T15:06:40Z, so a window's edge can be tested to the second. Times are
// passed in as offsets from it instead of being waited for.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1'750'000'000));

// The steps share one ledger and run in order, so each verdict rests on the ones before it. The
// refused repeat at +1 s must not renew the stamp: if it did, tg:1 would be only 5 h 59 min 59 s
// old at +6 h and the last step would be refused. An age of exactly 6 h is already outside the
// window.
TEST(Dedup, WindowChannelsAndEmptyIds)
{
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    struct Step {
        std::string channel, id;
        // Counted from kNow, not from the step before.
        Clock::duration later;
        bool ok;
    } steps[] = {
        {"tg", "tg:1", 0s, true},
        {"tg", "tg:1", 1s, false},
        {"wa", "tg:1", 2s, true},      // the same id on another channel is another message
        {"tg", "", 3s, true},          // an empty id is never a repeat
        {"tg", "", 4s, true},
        {"tg", "tg:1", 6h - 1s, false},  // the window counts from the first sighting
        {"tg", "tg:1", 6h, true},
    };
    for (const auto& s : steps)
        EXPECT_EQ(dedup_ok(kept.dedup, dir.path(), s.channel, s.id, kNow + s.later), s.ok)
            << s.id << " +" << s.later.count();
    // The entry for wa is stamped +2 s, so at the last step it is 5 h 59 min 58 s old and still
    // has to be in the file.
    auto file = nlohmann::json::parse(read_text(dir.path() / "data" / "dedup.json"));
    EXPECT_EQ(file.size(), 2u);  // tg:1 again and wa's; the empty ids left no trace
}

TEST(Dedup, TimesOfEveryWidthCompareAsTimes)
{
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    // As text ".5+00:00" sorts after "+00:00" although both are within a
    // second; a time well inside the window must survive in any width.
    auto inside = stores::format_iso(kNow - 6h + 1s);
    auto outside = stores::format_iso(kNow - 6h - 500ms);
    // The file is laid down before the first call, so these times reach the ledger by being read
    // from disk and not from its own memory.
    nlohmann::json file = {{dedup_key("c", "in"), inside},
                           {dedup_key("c", "out"), outside},
                           {dedup_key("c", "ns"), "2025-06-15T14:53:20.123456789Z"},
                           {dedup_key("c", "junk"), "junk"}};
    write_text(dir.path() / "data" / "dedup.json", file.dump());
    EXPECT_FALSE(dedup_ok(kept.dedup, dir.path(), "c", "in", kNow));
    EXPECT_TRUE(dedup_ok(kept.dedup, dir.path(), "c", "out", kNow));
    // A value that cannot be read as a time does not count as a sighting, so its id is accepted as
    // new.
    EXPECT_TRUE(dedup_ok(kept.dedup, dir.path(), "c", "junk", kNow));
    // 14:53 UTC and 16:53 at +02:00 are one instant; the offset has to be applied and all nine
    // fraction digits accepted.
    EXPECT_EQ(parse_time("2025-06-15T14:53:20.123456789Z"), parse_time("2025-06-15T16:53:20.123456789+02:00"));

    // A file in another shape (an outside edit) is still read for its text
    // members; the others are skipped.
    nlohmann::json edited = {{dedup_key("c", "kept"), inside}, {"count", 5}, {"list", {1, 2}}};
    // The ledger has already used this file, so the next call must notice that the contents
    // changed under it.
    write_text(dir.path() / "data" / "dedup.json", edited.dump(4));
    EXPECT_FALSE(dedup_ok(kept.dedup, dir.path(), "c", "kept", kNow));
    EXPECT_TRUE(dedup_ok(kept.dedup, dir.path(), "c", "fresh", kNow));
    // Accepting "fresh" rewrote the file with text members only: "kept" and "fresh" stay, "count"
    // and "list" are gone.
    EXPECT_EQ(nlohmann::json::parse(read_text(dir.path() / "data" / "dedup.json")).size(), 2u);
    EXPECT_FALSE(parse_time("2025-06-15 14:53"));
}

TEST(Dedup, CapKeepsTheNewest)
{
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    // A full table: all but the last id come from the file (each new id
    // rewrites it, so remembering them one by one would cost a whole
    // rewrite each), the last one through the kept table.
    nlohmann::json full = nlohmann::json::object();
    // Stops one short of the cap. The stamps are a second apart, which makes id 0 the single
    // oldest entry and the one that has to go first.
    for (size_t i = 0; i + 1 < kDedupCap; ++i)
        full[dedup_key("c", std::to_string(i))] = stores::format_iso(kNow + std::chrono::seconds(i));
    write_text(dir.path() / "data" / "dedup.json", full.dump());
    const std::string last = std::to_string(kDedupCap - 1);
    // This brings the table to exactly the cap, where nothing may be dropped yet.
    ASSERT_TRUE(dedup_ok(kept.dedup, dir.path(), "c", last, kNow + std::chrono::seconds(kDedupCap - 1)));
    ASSERT_EQ(nlohmann::json::parse(read_text(dir.path() / "data" / "dedup.json")).size(), kDedupCap);
    // One entry too many. At +1 h every seeded time is still inside the six hours, so whatever
    // disappears now was pushed out by the cap and not by age.
    ASSERT_TRUE(dedup_ok(kept.dedup, dir.path(), "c", "new", kNow + 1h));
    auto file = nlohmann::json::parse(read_text(dir.path() / "data" / "dedup.json"));
    EXPECT_EQ(file.size(), kDedupCap);
    EXPECT_FALSE(file.contains(dedup_key("c", "0")));
    // Id 0 was forgotten, so it is accepted again. Adding it overfills the table once more, and
    // the two checks below make sure that this second round did not cost a newer id.
    EXPECT_TRUE(dedup_ok(kept.dedup, dir.path(), "c", "0", kNow + 1h));
    EXPECT_FALSE(dedup_ok(kept.dedup, dir.path(), "c", last, kNow + 1h));
    EXPECT_FALSE(dedup_ok(kept.dedup, dir.path(), "c", "new", kNow + 1h));
}

TEST(Dedup, TheSchedulersFiresAndTheRoutersIdsShareTheFileWithoutLosingAny)
{
    // Both write data/dedup.json whole after reading it; one writer's
    // read-change-write that runs into the other's would drop what the other
    // had just added.
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    constexpr int kEach = 150;
    std::thread router([&] {
        for (int i = 0; i < kEach; ++i)
            dedup_ok(kept.dedup, dir.path(), "c", fmt::format("m{}", i));
    });
    // This call gets only the folder, not the kept ledgers, so the router's table in memory has to
    // take in entries that were written without it.
    std::thread scheduler([&] {
        for (int i = 0; i < kEach; ++i)
            workflows::dedup::seen(dir.path(), fmt::format("fire {}", i));
    });
    router.join();
    scheduler.join();
    // The two functions answer in opposite senses: dedup_ok is true for an id it does not know,
    // seen is true for one it does. Both counters therefore count losses.
    int forgotten_ids = 0, forgotten_fires = 0;
    for (int i = 0; i < kEach; ++i) {
        forgotten_ids += dedup_ok(kept.dedup, dir.path(), "c", fmt::format("m{}", i)) ? 1 : 0;
        forgotten_fires += workflows::dedup::seen(dir.path(), fmt::format("fire {}", i)) ? 0 : 1;
    }
    EXPECT_EQ(forgotten_ids, 0);
    EXPECT_EQ(forgotten_fires, 0);
}

TEST(Echo, Normalisation)
{
    // Case, spacing and punctuation fall away before texts are compared. Lower-casing may lengthen
    // a text: U+0130 becomes "i" followed by the combining dot U+0307, and that mark is kept.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Hello, World!", "helloworld"},
        {"\u06F1\u06F2\u06F3\u06F4", "1234"},          // Persian digits
        {"\u0661\u0662", "\u0661\u0662"},              // Arabic-Indic digits stay
        {"\u00ABsalam\u00BB\u061F \u2026\uFF01\u060C\u061B", "salam"},
        {"A\u00A0B\u3000C\u2028D", "abcd"},            // Unicode white space
        {"\u0130stanbul", "i\u0307stanbul"},           // full lower-casing
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_echo_text(c.in), c.out) << c.in;
}

TEST(Echo, MatchRules)
{
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    const auto& d = dir.path();
    // Ten letters make the ratio cases easy to follow: "abcdefg" covers 7 of 10 and matches,
    // "abcde" covers 5 of 10 and does not.
    record_outbound(kept.echo, d, "wa", " +98 912 000 1111 ", "abcdefghij", kNow);
    record_outbound(kept.echo, d, "wa", "Sara", "Hello, World!", kNow);
    // An entry without a peer matches a sender of any name on its channel.
    record_outbound(kept.echo, d, "wa", "", "to anyone here", kNow);
    record_outbound(kept.echo, d, "wa", "sara", "ok", kNow);  // too short to record
    ASSERT_EQ(load_echo(d).size(), 3u);
    // The peer is only trimmed when stored, keeping its inner spaces, while the text is stored
    // normalised and the time in whole seconds.
    EXPECT_EQ(load_echo(d)[0], (EchoEntry{"wa", "+98 912 000 1111", "abcdefghij", 1'750'000'000}));

    // Every case asks about the same three entries. Several match "Hello, World!" one after
    // another, so a match must not use the entry up. The manager flag lifts the peer check, and
    // 09120001111 is the national form of +98 912 000 1111.
    struct Case {
        std::string name, channel, peer, title, text;
        bool manager = false;
        Clock::duration later = 0s;
        bool echo;
    } cases[] = {
        {"spacing and case", "wa", "sara", "", "hello world", false, 0s, true},
        {"title identifies", "wa", "u123", "Sara Jones", "HELLO WORLD", false, 0s, true},
        {"other channel", "tg", "sara", "", "hello world", false, 0s, false},
        {"other peer", "wa", "ali", "", "hello world", false, 0s, false},
        {"manager, other peer", "wa", "ali", "", "hello world", true, 0s, true},
        {"mobile forms", "wa", "09120001111", "", "abcdefghij", false, 0s, true},
        {"ratio 0.7", "wa", "+989120001111", "", "abcdefg", false, 0s, true},
        {"ratio 0.5", "wa", "+989120001111", "", "abcde", false, 0s, false},
        {"empty entry peer", "wa", "anybody", "", "to anyone here", false, 0s, true},
        {"no identity", "wa", " ", "", "hello world", false, 0s, false},
        {"no identity, manager", "wa", "", "", "hello world", true, 0s, true},
        {"1799 s", "wa", "sara", "", "hello world", false, 1799s, true},
        {"1800 s", "wa", "sara", "", "hello world", false, 1800s, false},
        {"two letters", "wa", "sara", "", "ok", false, 0s, false},
        {"nothing left", "wa", "sara", "", "!!", false, 0s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(echo_matches(kept.echo, d, c.channel, c.peer, c.title, c.text, c.manager, kNow + c.later), c.echo)
            << c.name;

    // The text is normalised as well: "hello,world" and "Hello, World!" both become "helloworld".
    // Only that entry goes, leaving two of the three.
    retract_outbound(kept.echo, d, "wa", "SARA", "hello,world");  // peers compare normalised
    EXPECT_FALSE(echo_matches(kept.echo, d, "wa", "sara", "", "hello world", false, kNow));
    EXPECT_EQ(load_echo(d).size(), 2u);
}

TEST(Echo, LifetimeAndCapOnRecord)
{
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    const auto& d = dir.path();
    // This entry is only one second old when the next is recorded. The third call, at kNow, finds
    // it 1800 s old and drops it, while the one aged 1799 s stays.
    record_outbound(kept.echo, d, "c", "p", "old text", kNow - 1800s);
    record_outbound(kept.echo, d, "c", "p", "kept text", kNow - 1799s);
    record_outbound(kept.echo, d, "c", "p", "now text", kNow);
    ASSERT_EQ(load_echo(d).size(), 2u);
    EXPECT_EQ(load_echo(d)[0].x, "kepttext");
    // These share their second with "now text", so time alone cannot rank them; the earlier
    // position has to go first. Of 402 entries the last 400 remain, from text0 to text399.
    for (int i = 0; i < 400; ++i)
        record_outbound(kept.echo, d, "c", "p", fmt::format("text {}", i), kNow);
    auto entries = load_echo(d);
    ASSERT_EQ(entries.size(), kEchoCap);
    EXPECT_EQ(entries.front().x, "text0");
    EXPECT_EQ(entries.back().x, "text399");

    write_text(d / "data" / "outbound-echo.json", R"([{"c":"c","p":"p","x":"abc"}])");  // "t" missing
    EXPECT_TRUE(load_echo(d).empty());
}

TEST(Echo, ConcurrentSendersLoseNothing)
{
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < 25; ++i)
                record_outbound(kept.echo, dir.path(), "c", "p", fmt::format("sender {} text {}", s, i));
        });
    for (auto& t : senders)
        t.join();
    // Four senders with 25 different texts each make 100, well under the cap, so a lower count
    // means that one write overwrote another.
    EXPECT_EQ(load_echo(dir.path()).size(), 100u);
}

// What this process wrote stays parsed in memory; a file someone else
// edited, replaced or removed since is read again.
TEST(Ledger, FilesChangedBehindTheProcessAreReadAgain)
{
    enum class Edit { InPlace, Replaced, Removed };
    // Each kind of edit gets its own folder and ledgers, so nothing remembered from one round can
    // help the next.
    for (Edit edit : {Edit::InPlace, Edit::Replaced, Edit::Removed}) {
        pelunox::test::TempDir dir;
        KeptLedgers kept;
        const auto& d = dir.path();
        const auto dedup = d / "data" / "dedup.json", echo = d / "data" / "outbound-echo.json";
        ASSERT_TRUE(dedup_ok(kept.dedup, d, "c", "ours", kNow));
        record_outbound(kept.echo, d, "c", "p", "what we sent", kNow);
        // Both ledgers have now been used, so there is something in memory that could be wrongly
        // trusted after the edit.
        ASSERT_TRUE(echo_matches(kept.echo, d, "c", "p", "", "what we sent", false, kNow));

        // The new contents name only "theirs" and leave out "ours", so a stale copy shows both
        // ways: it would miss the new entry and still know the old one.
        const std::string ids = nlohmann::json{{dedup_key("c", "theirs"), stores::format_iso(kNow)}}.dump();
        const std::string texts = R"([{"c":"c","p":"p","x":"theirtext","t":1750000000}])";
        switch (edit) {
        case Edit::InPlace:
            write_text(dedup, ids);
            write_text(echo, texts);
            break;
        case Edit::Replaced:
            ASSERT_TRUE(stores::atomic_write_text(dedup, ids));
            ASSERT_TRUE(stores::atomic_write_text(echo, texts));
            break;
        case Edit::Removed:
            std::filesystem::remove(dedup);
            std::filesystem::remove(echo);
            break;
        }
        const bool removed = edit == Edit::Removed;
        const int which = static_cast<int>(edit);
        // With the file removed nothing is known and the id is new; after the other two edits it
        // is a repeat one second later.
        EXPECT_EQ(dedup_ok(kept.dedup, d, "c", "theirs", kNow + 1s), removed) << which;
        EXPECT_TRUE(dedup_ok(kept.dedup, d, "c", "ours", kNow + 1s)) << which;
        EXPECT_EQ(echo_matches(kept.echo, d, "c", "p", "", "their text", false, kNow), !removed) << which;
        EXPECT_FALSE(echo_matches(kept.echo, d, "c", "p", "", "what we sent", false, kNow)) << which;
    }
}

// Both files are replaced whole: a writer killed at any moment leaves the
// last complete version behind.
TEST(Ledger, KilledWriterLeavesReadableFiles)
{
    pelunox::test::TempDir dir;
    KeptLedgers kept;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never leaves this loop, so it cannot fall through into the parent's checks or
        // the rest of the test run. Only the kill ends it.
        for (uint64_t i = 0;; ++i) {
            (void)dedup_ok(kept.dedup, dir.path(), "c", std::to_string(i));
            record_outbound(kept.echo, dir.path(), "c", "p", fmt::format("message number {}", i));
        }
    }
    auto dedup = dir.path() / "data" / "dedup.json";
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Exceptions are off: text that does not parse gives a discarded value, is_object() is
        // false and the loop tries again.
        auto j = nlohmann::json::parse(read_text(dedup), nullptr, false);
        // Waiting for 200 ids puts the kill in the middle of a long run of rewrites. By then the
        // echo file has been written many times too, since each round records its id first and its
        // message after.
        if (j.is_object() && j.size() >= 200)
            break;
        std::this_thread::sleep_for(5ms);
    }
    kill(child, SIGKILL);
    int status = 0;
    // kill only sends the signal. Waiting for the child's end makes sure that no write is still
    // under way when the files are read, and leaves no zombie behind.
    waitpid(child, &status, 0);
    auto ids = nlohmann::json::parse(read_text(dedup), nullptr, false);
    ASSERT_TRUE(ids.is_object());
    EXPECT_GE(ids.size(), 200u);
    auto echo = nlohmann::json::parse(read_text(dir.path() / "data" / "outbound-echo.json"), nullptr, false);
    ASSERT_TRUE(echo.is_array());
    EXPECT_FALSE(load_echo(dir.path()).empty());
}

}  // namespace
}  // namespace pelunox::inbound_ledger
