// The office digest's texts and the document archive on real folders.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "groups/group_store.hpp"
#include "groups/office/archive.hpp"
#include "groups/office/digest.hpp"
#include "groups/office/when.hpp"
#include "groups/tz_oracle.hpp"
#include "stores/ids.hpp"
#include "stores/workspace_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::groups {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::write_text;
using Clock = std::chrono::system_clock;

// A fixed zone in which it is about noon now, so "today" holds the
// moments a few hours around now.
std::string noon_zone()
{
    std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The result lies between +12 (0 o'clock UTC) and -11 (23 o'clock UTC), so local time is
    // between 12:00 and 12:59 when the zone is chosen.
    int offset = 12 - utc.tm_hour;  // local = UTC + offset
    if (offset == 0)
        return "UTC";
    // Names of the Etc/GMT family have the sign turned round: Etc/GMT-3 is three hours ahead of
    // UTC. At 09:xx UTC the offset is 3 and gives Etc/GMT-3; at 20:xx it is -8 and gives
    // Etc/GMT+8.
    return fmt::format("Etc/GMT{}{}", offset > 0 ? "-" : "+", std::abs(offset));
}

// Both stores keep their files under one temporary folder. dir is declared first, so it exists
// before the stores are built on it and is destroyed after they are gone.
struct Office {
    test::TempDir dir;
    Locked<GroupStore> groups{std::in_place, dir.path()};
    Locked<stores::WorkspaceStore> workspaces{std::in_place, dir.path() / "ws-config"};

    void room(const std::string& id, const std::string& title, const std::string& workspace = "")
    {
        Group g;
        g.id = id;
        g.title = title;
        g.workspace = workspace;
        // Rooms get rising creation dates, 2024-01-01 for the first, then 2024-01-02. The fixed
        // leading zero makes this good for up to nine rooms.
        g.created_at = "2024-01-0" + std::to_string(groups.lock()->list().size() + 1) + "T00:00:00+00:00";
        ASSERT_TRUE(groups.lock()->save(g));
    }
};

OfficeTask task(std::string id, std::string room, std::string title, std::string updated)
{
    OfficeTask t;
    t.id = std::move(id);
    t.group_id = std::move(room);
    t.title = std::move(title);
    t.updated_at = std::move(updated);
    return t;
}

TEST(Digest, EmptyOfficeIsTwoLines)
{
    Office o;
    EXPECT_EQ(office::compose_digest(*o.groups.lock(), office::kAllGroups),
              "\U0001F4C5 Today's schedule: nothing booked.\n\U0001F4CB Open tasks: none \u2014 the board is clear.");
}

TEST(Digest, ScheduleOpenCardsAndDone)
{
    // Must come before the dates are computed. Around noon both now - 2h and now + 10min fall on
    // today's date; near midnight one of them could land on another day, and the schedule would
    // differ because of the date and not the hour.
    testing::ScopedZone zone(noon_zone());
    Office o;
    o.room("a", "Alpha");
    o.room("b", "Beta");
    const auto now = Clock::now();
    const std::string yesterday = office::local_date(now - 24h), tomorrow = office::local_date(now + 24h);
    {
        // The guard lives to the end of this block, because the digest calls below lock the store
        // again.
        auto store = o.groups.lock();
        OfficeEvent soon{"e1", "a", "Standup", stores::format_iso(now + 10min), "", {"ann", "bob"}, "HQ"};
        // Two hours ago and still today: it is missing from the digest because its hour has
        // passed, not because of its date.
        OfficeEvent past{"e2", "b", "Breakfast", stores::format_iso(now - 2h)};
        ASSERT_TRUE(store->save_event(soon));
        ASSERT_TRUE(store->save_event(past));

        std::map<std::string, OfficeTask> alpha, beta;
        // The updated times go down by one second from card to card, which fixes the order: cards
        // without a due date newest first, then the dated ones, with the overdue card last.
        alpha["a1"] = task("a1", "a", "Write plan", "2026-01-01T00:00:06+00:00");
        alpha["a1"].assignee = "ann";
        alpha["a2"] = task("a2", "a", "Call bank", "2026-01-01T00:00:05+00:00");
        alpha["a2"].priority = "urgent";
        alpha["a2"].due = yesterday;
        alpha["a3"] = task("a3", "a", "Book room", "2026-01-01T00:00:04+00:00");
        alpha["a3"].due = tomorrow + "T10:00";
        beta["b1"] = task("b1", "b", "Fix door", "2026-01-01T00:00:03+00:00");
        beta["b2"] = task("b2", "b", "Order paper", "2026-01-01T00:00:02+00:00");
        beta["b3"] = task("b3", "b", "Pay rent", "2026-01-01T00:00:01+00:00");
        beta["b4"] = task("b4", "b", "Sweep", "2026-01-01T00:00:00+00:00");
        // One finished card on each side of a day: 23 hours ago is listed, 25 hours ago is not.
        for (auto [id, title, age] : {std::tuple{"b5", "Ship report", 23h}, std::tuple{"b6", "Old thing", 25h}}) {
            beta[id] = task(id, "b", title, stores::format_iso(now - age));
            beta[id].status = "done";
        }
        beta["b5"].result = "sent";
        // A time that does not parse keeps the card out of the done list without spoiling the
        // rest.
        beta["b7"] = task("b7", "b", "Weird", "yesterday");
        beta["b7"].status = "done";
        ASSERT_TRUE(store->save_tasks("a", alpha));
        ASSERT_TRUE(store->save_tasks("b", beta));
    }
    const std::string clock = office::local_clock(now + 10min);
    // The argument is a room's title, not its id: open cards of other rooms carry their title in
    // brackets, its own do not. Seven cards are open and six are shown; the seventh, Call bank, is
    // the overdue one and hides behind "1 more", though the heading still counts it. Of the due
    // time tomorrow at 10:00 the date alone is printed.
    EXPECT_EQ(office::compose_digest(*o.groups.lock(), "Alpha"),
              "\U0001F4C5 Today's schedule:\n"
              "\u2022 " + clock + " Standup \u2014 ann, bob @ HQ\n"
              "\U0001F4CB Open tasks: 7 (1 overdue)\n"
              "\u2022 Write plan \u2192 ann\n"
              "\u2022 Fix door \u2192 unassigned [Beta]\n"
              "\u2022 Order paper \u2192 unassigned [Beta]\n"
              "\u2022 Pay rent \u2192 unassigned [Beta]\n"
              "\u2022 Sweep \u2192 unassigned [Beta]\n"
              "\u2022 Book room \u2192 unassigned (due " + tomorrow + ")\n"
              "\u2022 \u2026and 1 more\n"
              "\u2705 Done since yesterday:\n"
              "\u2022 Ship report \u2014 sent");

    // With two cards gone five are left, fewer than the six rows shown above, so the overdue card
    // becomes visible.
    ASSERT_TRUE(o.groups.lock()->delete_task("b", "b3"));
    ASSERT_TRUE(o.groups.lock()->delete_task("b", "b4"));
    const std::string all = office::compose_digest(*o.groups.lock(), office::kAllGroups);
    EXPECT_NE(all.find("\u2022 " + clock + " Standup \u2014 ann, bob @ HQ (Alpha)\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\u2022 Book room \u2192 unassigned (due " + tomorrow + ") [Alpha]\n"
                       "\u2022 \U0001F534 Call bank \u2192 unassigned \u26A0\uFE0F overdue " + yesterday + " [Alpha]\n"),
              std::string::npos)
        << "the overdue card comes last, even when urgent\n" << all;
}

struct ArchiveWorld : Office {
    fs::path ws_path = dir.path() / "ws";
    std::string ws;
    ArchiveWorld()
    {
        fs::create_directories(ws_path);
        ws = workspaces.lock()->create_workspace("ws", ws_path.string())->id;
        room("r", "Room", ws);
    }
    // With an empty workspace the room's own one is used. Passing nullopt as group takes the room
    // away, so the workspace must then be named.
    Result<std::string> file(const std::string& source, const std::string& category, const std::string& workspace = "",
                              std::optional<std::string> group = std::string("r"))
    {
        return office::archive_file(groups, workspaces, {workspace, source, category, std::move(group), "ann", {}});
    }
    fs::path month_dir(const std::string& category) const
    {
        return ws_path / "archive" / category / office::local_month(Clock::now());
    }
};

TEST(Archive, CategoriesNamesAndIndexNote)
{
    ArchiveWorld w;
    struct Case {
        std::string category;
        std::string folder;
    };
    // Blanks and slashes at the ends are trimmed, and what is then empty becomes "misc". A ".."
    // part sends the whole category to "misc" and is not resolved, so "a/../b" does not become
    // "b". Inner slashes stay and give nested folders.
    const Case cases[] = {{"", "misc"},       {"/", "misc"},          {"a/../b", "misc"},
                          {"../x", "misc"},   {" /tax/ ", "tax"},     {"finance/2026", "finance/2026"}};
    for (const auto& c : cases) {
        write_text(w.ws_path / "in.txt", c.category);
        auto filed = w.file("in.txt", c.category);
        ASSERT_TRUE(filed) << c.category << ": " << filed.error().message();
        EXPECT_EQ(read_text(w.month_dir(c.folder) / "in.txt"), c.category) << c.category;
        // Four cases end in the same misc folder; without this the second would be stored as "in -
        // 1.txt".
        fs::remove(w.month_dir(c.folder) / "in.txt");
    }
    // The number goes before the extension: the second notes.txt becomes "notes - 1.txt". README
    // has no extension, so there it goes at the end.
    for (const std::string name : {"notes.txt", "notes.txt", "README", "README"}) {
        write_text(w.ws_path / name, name);
        ASSERT_TRUE(w.file(w.ws_path / name, "docs"));
    }
    for (const std::string kept : {"notes.txt", "notes - 1.txt", "README", "README - 1"})
        EXPECT_TRUE(fs::exists(w.month_dir("docs") / kept)) << kept;

    // The index note: one line per filing; an edited note without a final
    // line break gets one before the next line.
    auto notes = w.groups.lock()->list_notes("r");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "File archive");
    EXPECT_EQ(std::count(notes[0].content.begin(), notes[0].content.end(), '\n'), 10);
    ASSERT_TRUE(w.groups.lock()->save_note("r", notes[0].id, "File archive", "edited", "ann", "updated"));
    write_text(w.ws_path / "last.pdf", "x");
    auto last = w.file("last.pdf", "docs");
    ASSERT_TRUE(last);
    const fs::path target = w.month_dir("docs") / "last.pdf";
    EXPECT_EQ(*last, "\U0001F5C4\uFE0F Archived `docs` \u2192 `" + target.string() + "`");
    const std::string content = w.groups.lock()->list_notes("r")[0].content;
    EXPECT_TRUE(content.starts_with("edited\n")) << content;
    EXPECT_TRUE(content.ends_with(" | docs | last.pdf \u2192 " + target.string() + "\n")) << content;
}

TEST(Archive, RefusalsLeaveTheSourceInPlace)
{
    ArchiveWorld w;
    test::TempDir outside;
    write_text(outside.path() / "secret.txt", "s");
    write_text(w.ws_path / "doc.txt", "d");
    write_text(w.dir.path() / "outside.txt", "o");
    fs::create_directories(w.ws_path / "folder");
    // Lies in the workspace by name but leads out of it, so a check of the path's text alone would
    // let it pass.
    fs::create_symlink(outside.path() / "secret.txt", w.ws_path / "link.txt");
    write_text(w.ws_path / "archive" / "old" / "x.txt", "x");
    std::string empty_ws = w.workspaces.lock()->create_workspace("nopath", "")->id;

    struct Case {
        std::string source, workspace;
        std::optional<std::string> group;
        std::string error;  // beginning of the refusal
    };
    const std::string refusal = "archive needs a workspace";
    // Where the group is nullopt there is no room whose workspace could step in. The expected text
    // is just the beginning, since "file not found: " is followed by more.
    const Case cases[] = {
        {"  ", "", "r", "source path is required"},
        {"doc.txt", "", std::nullopt, refusal},
        {"doc.txt", "nope", std::nullopt, refusal},
        {"doc.txt", empty_ws, std::nullopt, refusal},
        {"folder", "", "r", "file not found: "},
        {(outside.path() / "secret.txt").string(), "", "r", "source must lie inside the workspace folder"},
        {"../outside.txt", "", "r", "source must lie inside the workspace folder"},
        {"link.txt", "", "r", "source must lie inside the workspace folder"},
        {"archive/old/x.txt", "", "r", "source is already in the archive"},
    };
    for (const auto& c : cases) {
        auto filed = w.file(c.source, "misc", c.workspace, c.group);
        ASSERT_FALSE(filed) << c.source;
        EXPECT_TRUE(filed.error().message().starts_with(c.error)) << c.source << ": " << filed.error().message();
    }
    EXPECT_TRUE(fs::exists(outside.path() / "secret.txt"));
    EXPECT_TRUE(fs::exists(w.dir.path() / "outside.txt"));
    EXPECT_TRUE(fs::exists(w.ws_path / "doc.txt"));
    EXPECT_TRUE(fs::exists(w.ws_path / "archive" / "old" / "x.txt"));

    // A guard's refusal stops the filing too.
    auto guarded = office::archive_file(w.groups, w.workspaces,
                                        {"", "doc.txt", "misc", std::string("r"), "ann",
                                         [](const fs::path&) { return std::optional<std::string>("no writes here"); }});
    EXPECT_EQ(guarded.error().message(), "no writes here");
    EXPECT_TRUE(fs::exists(w.ws_path / "doc.txt"));
}

TEST(Archive, AFolderTurnedIntoALinkAfterTheChecksMovesNothingFromElsewhere)
{
    // The source's folder is a real folder of the workspace when it is
    // checked, and a link to a folder outside by the time the file is moved
    // (the guard's question is where the model's shell has the time to swap
    // it): the move is refused, the file outside stays.
    ArchiveWorld w;
    test::TempDir outside;
    write_text(outside.path() / "doc.txt", "far");
    write_text(w.ws_path / "sub" / "doc.txt", "near");
    // Runs in the middle of archive_file, after the first look at the source, and returns an empty
    // optional, so the guard itself refuses nothing. The old folder is renamed to free its name
    // for the link.
    auto swap = [&](const fs::path&) {
        fs::rename(w.ws_path / "sub", w.ws_path / "sub-was");
        fs::create_symlink(outside.path(), w.ws_path / "sub");
        return std::optional<std::string>();
    };
    auto filed =
        office::archive_file(w.groups, w.workspaces, {"", "sub/doc.txt", "misc", std::string("r"), "ann", swap});
    ASSERT_FALSE(filed);
    EXPECT_TRUE(filed.error().message().starts_with("source must lie inside the workspace folder"))
        << filed.error().message();
    EXPECT_EQ(test::read_text(outside.path() / "doc.txt"), "far");
    EXPECT_FALSE(fs::exists(w.month_dir("misc") / "doc.txt"));
}

TEST(Archive, MoveAcrossFileSystems)
{
    // The workspace on /dev/shm, its archive folder a link into the build
    // folder: the rename fails with EXDEV and the file is copied.
    std::error_code ec;
    const fs::path shm = fs::path("/dev/shm") / ("pelunox-archive-" + stores::new_id());
    const fs::path build = fs::current_path() / ("archive-xdev-" + stores::new_id());
    fs::create_directories(shm, ec);
    fs::create_directories(build, ec);
    struct stat a {}, b {};
    // Equal device numbers mean a plain rename would work and the copy would not be tested.
    if (ec || ::stat(shm.c_str(), &a) != 0 || ::stat(build.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(shm, ec);
        fs::remove_all(build, ec);
        GTEST_SKIP() << "/dev/shm and the build folder share a file system";
    }
    Office o;
    std::string ws = o.workspaces.lock()->create_workspace("shm", shm.string())->id;
    fs::create_directory_symlink(build, shm / "archive");
    write_text(shm / "scan.pdf", "scanned");
    // The same name is already taken in the target folder, so the copy has to find a free name
    // just as a rename does.
    write_text(build / "misc" / office::local_month(Clock::now()) / "scan.pdf", "older");
    auto filed = office::archive_file(o.groups, o.workspaces, {ws, "scan.pdf", "", std::nullopt, "ann", {}});
    ASSERT_TRUE(filed) << filed.error().message();
    const fs::path month = build / "misc" / office::local_month(Clock::now());
    EXPECT_EQ(read_text(month / "scan.pdf"), "older") << "an existing file is never replaced";
    EXPECT_EQ(read_text(month / "scan - 1.pdf"), "scanned");
    EXPECT_FALSE(fs::exists(shm / "scan.pdf")) << "the source is gone after the copy";
    fs::remove_all(shm, ec);
    fs::remove_all(build, ec);
}

TEST(Archive, ConcurrentFilingsOfOneNameKeepBoth)
{
    ArchiveWorld w;
    constexpr int kFilers = 8;
    // One file name in eight folders with eight different contents, so a lost document shows up as
    // a missing text.
    for (int i = 0; i < kFilers; ++i)
        write_text(w.ws_path / ("in" + std::to_string(i)) / "report.pdf", "copy " + std::to_string(i));
    // Holds the threads until the last has arrived, so that they look for a free name at nearly
    // the same time.
    std::barrier start(kFilers);
    std::vector<std::thread> filers;
    std::atomic<int> filed{0};
    // i is captured by value because the loop changes it while the threads run; the rest may go by
    // reference since the threads are joined before those objects go away.
    for (int i = 0; i < kFilers; ++i)
        filers.emplace_back([&, i] {
            start.arrive_and_wait();
            if (w.file("in" + std::to_string(i) + "/report.pdf", "reports", w.ws, std::nullopt))
                ++filed;
        });
    for (auto& t : filers)
        t.join();
    EXPECT_EQ(filed.load(), kFilers);
    // An overwritten file would leave fewer than eight distinct texts.
    std::set<std::string> contents;
    for (const auto& e : fs::directory_iterator(w.month_dir("reports")))
        contents.insert(read_text(e.path()));
    EXPECT_EQ(contents.size(), static_cast<size_t>(kFilers)) << "every document kept";
}

}  // namespace
}  // namespace pelunox::groups
