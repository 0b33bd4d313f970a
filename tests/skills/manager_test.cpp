// The catalogue of a skills folder: discovery, state.json, the setup log,
// the prompt overview, company folders, the child table and seeding.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "platform/process.hpp"
#include "skills/seeding.hpp"
#include "skills/skill_manager.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelunox::test::read_text;
using pelunox::test::ScopedEnv;
using pelunox::test::TempDir;
using pelunox::test::write_text;

// Exercises SkillManager on temporary skills folders: scanning SKILL.md files, keeping each
// skill's state in memory and in state.json, and owning the server processes started for skills.
// State tests change one manager and then load another from the same folder, which separates what
// was persisted from what lived in memory. Other tests set scans, writes and kills against each
// other, with a thread, a forked child and real sleep processes. Seeding copies from a catalogue
// folder named by an environment variable.
void add_skill(const fs::path& dir, const std::string& folder, const std::string& name,
               const std::string& description = "d")
{
    write_text(dir / folder / "SKILL.md", "---\nname: " + name + "\ndescription: " + description + "\n---\nbody");
}

TEST(SkillManagerCatalogue, DiscoveryAndLookup)
{
    TempDir t;
    add_skill(t.path(), "one", "same");
    add_skill(t.path(), "two", "same");
    add_skill(t.path(), "off.disabled", "off");
    write_text(t.path() / "loose.txt", "x");
    auto m = SkillManager::with_dir(t.path());
    auto all = m.snapshot();
    ASSERT_EQ(all.size(), 1u);  // one name, whichever folder was listed first
    EXPECT_EQ(all[0].name, "same");
    EXPECT_EQ(all[0].state.status, "discovered");
    EXPECT_FALSE(m.get("off"));

    // A folder added later is found by the reload of a missed lookup.
    add_skill(t.path(), "late", "late");
    // snapshot() answers from memory, so it still counts one here; the missed lookup on the next
    // line is what scans the folder again. Swapping the two would hide that.
    EXPECT_EQ(m.snapshot().size(), 1u);
    EXPECT_TRUE(m.get("late"));
    EXPECT_EQ(m.snapshot().size(), 2u);
}

TEST(SkillManagerState, PersistsAndSurvivesBadFiles)
{
    TempDir t;
    add_skill(t.path(), "a", "a");
    add_skill(t.path(), "b", "b");
    {
        // Ends its life with this block, so the manager after it can know these changes only from
        // state.json.
        auto m = SkillManager::with_dir(t.path());
        m.set_status("a", "error", std::string("boom"));
        m.set_server("b", 4100, 77u);
        m.mark_installed("b");
    }
    auto m = SkillManager::with_dir(t.path());
    EXPECT_EQ(m.get("a")->state.status, "error");
    EXPECT_EQ(m.get("a")->state.error, "boom");
    EXPECT_EQ(m.get("b")->state.port, 4100);
    EXPECT_TRUE(m.get("b")->state.setup_done);
    EXPECT_FALSE(m.get("b")->pid);  // process ids live in memory only
    EXPECT_TRUE(m.get("b")->state.updated_at.ends_with("+00:00"));
    Json file = *parse_json(read_text(t.path() / "state.json"));
    std::vector<std::string> keys;
    for (auto it = file["a"].begin(); it != file["a"].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "error", "port", "setup_done", "updated_at"}));

    // An entry out of range makes the file unreadable: it is set aside, not
    // overwritten, and every skill comes up discovered.
    write_text(t.path() / "state.json", R"({"a": {"status": "installed", "port": 70000}})");
    // 70000 does not fit a 16-bit port, whose largest value is 65535. That one field costs the
    // whole file, so the status installed beside it is lost as well.
    auto again = SkillManager::with_dir(t.path());
    EXPECT_EQ(again.get("a")->state.status, "discovered");
    int set_aside = 0;
    for (const auto& e : fs::directory_iterator(t.path()))
        set_aside += e.path().filename().string().starts_with("state.json.corrupt-");
    EXPECT_EQ(set_aside, 1);

    // A change for an unknown name still writes the file from memory.
    fs::remove(t.path() / "state.json");
    again.set_status("ghost", "installed", std::nullopt);
    Json written = *parse_json(read_text(t.path() / "state.json"));
    EXPECT_FALSE(written.contains("ghost"));
    EXPECT_EQ(written["a"]["status"], "discovered");
}

TEST(SkillManagerState, InterruptedSetupBecomesError)
{
    TempDir t;
    add_skill(t.path(), "a", "a");
    write_text(t.path() / "state.json",
               R"({"a": {"status": "installing", "error": null, "port": 0, "setup_done": false, "updated_at": ""}})");
    // A fresh load turns installing into error, because begin_install refuses a skill in that
    // status and a setup cut short would block it from then on. The correction is also written
    // back to the file.
    auto m = SkillManager::with_dir(t.path());
    EXPECT_EQ(m.get("a")->state.status, "error");
    EXPECT_EQ(m.get("a")->state.error, "setup interrupted");
    EXPECT_EQ((*parse_json(read_text(t.path() / "state.json")))["a"]["status"], "error");

    // Within one process a reload keeps what memory says.
    EXPECT_TRUE(m.begin_install("a"));
    EXPECT_FALSE(m.begin_install("a"));
    // The rule for interrupted setups must not strike here: the install was begun in this process
    // and has not been ended.
    m.reload();
    EXPECT_EQ(m.get("a")->state.status, "installing");
}

TEST(SkillManagerState, KilledWriterLeavesReadableFile)
{
    TempDir t;
    for (int i = 0; i < 40; ++i)
        add_skill(t.path(), "s" + std::to_string(i), "s" + std::to_string(i), std::string(200, 'd'));
    auto m = SkillManager::with_dir(t.path());
    // Written before the fork, so the file exists with a known entry however early the child is
    // killed.
    m.set_status("s0", "installed", std::nullopt);
    pid_t child = fork();
    // fork gives -1 on failure, and passing that to kill below would signal every process the user
    // may signal.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The loop has no exit; SIGKILL ends it at an arbitrary point and cannot be caught, so no
        // cleanup runs. It also comes round to s0, at i = 0, 40, 80, and has to leave that skill's
        // status alone.
        for (uint32_t i = 0;; ++i)
            m.set_server("s" + std::to_string(i % 40), static_cast<uint16_t>(1000 + i % 1000), std::nullopt);
    }
    std::this_thread::sleep_for(300ms);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    auto file = parse_json(read_text(t.path() / "state.json"), {.allow_top_level_duplicates = true});
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ((*file)["s0"]["status"], "installed");
    EXPECT_EQ(SkillManager::with_dir(t.path()).get("s0")->state.status, "installed");
}

TEST(SkillManagerState, ChangeDuringRescanSurvives)
{
    TempDir t;
    for (int i = 0; i < 60; ++i)
        add_skill(t.path(), "s" + std::to_string(i), "s" + std::to_string(i));
    auto m = SkillManager::with_dir(t.path());
    std::atomic<bool> stop{false};
    std::thread rescans([&] {
        while (!stop)
            m.reload();
    });
    for (uint16_t port = 1; port <= 200; ++port) {
        m.set_server("s7", port, std::nullopt);
        // A reload that started before the set and stored its older findings afterwards would
        // bring back the previous port here.
        ASSERT_EQ(m.get("s7")->state.port, port);
    }
    stop = true;
    rescans.join();
}

TEST(SkillManagerLog, KeepsNewest300Lines)
{
    TempDir t;
    add_skill(t.path(), "a", "a");
    auto m = SkillManager::with_dir(t.path());
    // One line more than the log holds: of 1 to 301, the first is dropped and 2 becomes the
    // oldest.
    for (int i = 1; i <= 301; ++i)
        m.push_setup_log("a", std::to_string(i));
    auto log = m.get("a")->setup_log;
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log.front(), "2");
    EXPECT_EQ(log.back(), "301");
    m.reload();
    EXPECT_EQ(m.get("a")->setup_log.size(), 300u);
}

TEST(SkillManagerOverview, TwentySkillsThenACount)
{
    TempDir t;
    auto empty = SkillManager::with_dir(t.path() / "empty");
    EXPECT_EQ(empty.skill_overview_text(), "\n=== INSTALLED SKILLS ===\n");
    for (int i = 0; i < 25; ++i) {
        // Two digits keep the order by name the same as the order by number.
        std::string name = fmt::format("s{:02}", i);
        add_skill(t.path() / "many", name, name, i == 0 ? std::string(300, 'x') : "line");
    }
    add_skill(t.path() / "many", "aa", "aa", "\u0645\u062a\u0646");
    auto m = SkillManager::with_dir(t.path() / "many");
    std::string text = m.skill_overview_text();
    EXPECT_TRUE(text.starts_with("\n=== INSTALLED SKILLS ===\n\n- aa: \u0645\u062a\u0646\n- s00: " +
                                 std::string(200, 'x') + "...\n- s01: line"));
    // Twenty of 26 are listed by name: aa, then s00 to s18. The six left over are s19 to s24.
    EXPECT_TRUE(text.ends_with("\n- s18: line\n- +6 more skills"));
    Json list = m.list_json();
    EXPECT_EQ(list.size(), 26u);
    EXPECT_EQ(list[0]["name"], "aa");
}

TEST(SkillManagerFolders, CompanySubfolders)
{
    // Spaces and the slash are dropped, so "a b/c" becomes abc and adds no folder level. Case
    // counts, so Default is a company of its own. The id in Persian letters keeps none of them and
    // ends up in skills-default, which is not the folder of the default company.
    const std::pair<const char*, const char*> cases[] = {
        {"default", "config/ai/skills"},         {" default ", "config/ai/skills"},
        {"", "config/ai/skills"},                {"Default", "config/ai/skills-Default"},
        {"a b/c", "config/ai/skills-abc"},       {"\u0634\u0631\u06a9\u062a", "config/ai/skills-default"},
    };
    for (const auto& [id, folder] : cases)
        EXPECT_EQ(skills_subdir_for(id), folder) << id;
}

platform::Process sleeper()
{
    platform::SpawnOptions o;
    o.program = "sleep";
    // Outlasts the test's waits, and ends by itself after 30 seconds should nothing stop it.
    o.args = {"30"};
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Null;
    return std::move(*platform::Process::spawn(o));
}

bool process_exists(pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the pid exists. A child that has exited but
    // was not waited for still exists, so a false answer means it was reaped too.
    return kill(pid, 0) == 0;
}

TEST(SkillManagerChildren, TableOfServerProcesses)
{
    TempDir t;
    add_skill(t.path(), "a", "a");
    auto m = SkillManager::with_dir(t.path());
    EXPECT_FALSE(m.child_alive("a"));

    platform::Process first = sleeper();
    // Noted before the move, after which first no longer holds the process.
    pid_t first_pid = first.pid();
    m.store_child("a", std::move(first));
    EXPECT_TRUE(m.child_alive("a"));
    // Storing a new process stops the old one instead of orphaning it.
    platform::Process second = sleeper();
    pid_t second_pid = second.pid();
    m.store_child("a", std::move(second));
    EXPECT_FALSE(process_exists(first_pid));
    EXPECT_TRUE(m.child_alive("a"));

    kill(second_pid, SIGTERM);
    // Exiting takes a moment, so this polls for up to 100 * 20 ms = 2 seconds and stops early once
    // the child is gone.
    for (int i = 0; i < 100 && m.child_alive("a"); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(m.child_alive("a"));  // exited: the handle stays until killed
    m.kill_child("a");
    m.kill_child("a");

    platform::Process third = sleeper();
    pid_t third_pid = third.pid();
    m.store_child("a", std::move(third));
    m.set_server("a", 4100, static_cast<uint32_t>(third_pid));
    m.shutdown_all();
    EXPECT_FALSE(process_exists(third_pid));
    EXPECT_EQ(m.get("a")->state.port, 0);
    EXPECT_FALSE(m.get("a")->pid);
}

TEST(SkillSeeding, FromTemporaryCatalogue)
{
    TempDir t;
    const fs::path catalogue = t.path() / "catalogue";
    const fs::path data = t.path() / "data";
    add_skill(catalogue, "alpha", "alpha");
    write_text(catalogue / "alpha" / "env" / "lib.py", "x");
    // A nested env folder: leaving out just the top one would copy this file.
    write_text(catalogue / "alpha" / "server" / "env" / "deep.py", "x");
    write_text(catalogue / "alpha" / "server" / "main.py", "x");
    add_skill(catalogue, "beta", "beta");
    add_skill(catalogue, "gamma", "gamma");
    write_text(catalogue / "README.md", "x");
    // Present with a SKILL.md: never touched; without one: copied over.
    write_text(data / "config/ai/skills/beta/SKILL.md", "---\nname: beta\ndescription: mine\n---\n");
    write_text(data / "config/ai/skills/gamma/notes.txt", "keep");

    ScopedEnv env("PELUNOX_TAVRIN_SKILLS", catalogue.string());
    auto m = SkillManager::for_data_dir(data);
    // alpha is new and gamma has a folder but no SKILL.md, so both count; beta has one and is
    // skipped.
    EXPECT_EQ(seed_tavrin(m, data), 2u);
    const fs::path skills = data / "config/ai/skills";
    EXPECT_TRUE(fs::exists(skills / "alpha" / "server" / "main.py"));
    EXPECT_FALSE(fs::exists(skills / "alpha" / "env"));
    EXPECT_FALSE(fs::exists(skills / "alpha" / "server" / "env"));
    EXPECT_TRUE(fs::exists(skills / "alpha" / "setup.md"));
    EXPECT_EQ(m.get("beta")->description, "mine");
    EXPECT_EQ(read_text(skills / "gamma" / "notes.txt"), "keep");
    EXPECT_TRUE(m.get("gamma"));
    EXPECT_EQ(m.snapshot().size(), 3u);  // reloaded
    EXPECT_EQ(seed_tavrin(m, data), 0u);

    // A company's folder is never seeded.
    auto company = SkillManager::for_company(data, "acme");
    EXPECT_EQ(seed_tavrin(company, data), 0u);

    // A variable naming no folder falls back to the search.
    ScopedEnv missing("PELUNOX_TAVRIN_SKILLS", (t.path() / "nope").string());
    EXPECT_FALSE(find_tavrin_catalogue());
}

}  // namespace
}  // namespace pelunox::skills
