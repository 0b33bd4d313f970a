// The staff store on real folders: loading, listings, create and update
// rules, the write operations and their failures.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "staff/staff_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::staff {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Only the name is set. All other fields stay absent, which update() treats differently from
// fields that are present but blank.
StaffWriteRequest request(std::string name)
{
    StaffWriteRequest r;
    r.name = std::move(name);
    return r;
}

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
std::vector<std::string> names(const std::vector<Staff>& list)
{
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.name);
    return out;
}

// Every test gets a fresh root. The store reads its folders when it is built and again on
// reload(), so hand-made manifests have to be written before one of these.
class StaffStoreTest : public ::testing::Test {
protected:
    fs::path base() const { return dir.path() / "config" / "ai" / "staff"; }
    void hand_made(const std::string& folder, const std::string& toml) { write_text(base() / folder / "staff.toml", toml); }

    TempDir dir;
};

TEST_F(StaffStoreTest, CreateMakesTheFolderAndItsFiles)
{
    StaffStore store(dir.path());
    // The outer blanks go and the inner run of three becomes one hyphen, giving "Sales-Lead",
    // which is then both the name and the folder.
    StaffWriteRequest r = request("  Sales   Lead ");
    r.title = " Head of Sales ";
    // A company of blanks counts as none given and becomes "default", while title and model are
    // merely trimmed.
    r.company = "  ";
    r.model = " m1 ";
    r.assignments = {{"w1", "sell", {"tg"}, true}};
    r.brief = "Sell things.";
    r.persona = "ignored at creation";
    auto s = store.create(r);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->name, "Sales-Lead");
    EXPECT_EQ(s->title, "Head of Sales");
    EXPECT_EQ(s->company, "default");
    EXPECT_EQ(s->model, "m1");
    EXPECT_EQ(s->dir, base() / "Sales-Lead");
    EXPECT_TRUE(fs::is_directory(s->state_dir()));
    EXPECT_EQ(read_text(s->brief_path()), "Sell things.");
    // The persona file is generated from the name and title. The text in the request is not used
    // at creation and takes effect only through update().
    EXPECT_EQ(read_text(s->persona_path()).rfind("---\nname: Sales-Lead\ntitle: Head of Sales\n", 0), 0u);
    EXPECT_EQ(store.get("Sales-Lead"), s.value());

    // A blank name takes the title's; the title stays as given.
    auto t = store.create([] {
        auto r = request(" ");
        r.title = "Night Owl";
        return r;
    }());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "Night-Owl");
    EXPECT_EQ(t->title, "Night Owl");
    // No brief was given, so the default text is written, and without assignments it names the
    // workspace as "(unset)".
    EXPECT_NE(read_text(t->brief_path()).find("(unset)."), std::string::npos);
}

TEST_F(StaffStoreTest, CreateNeverReusesATakenNameOrFolder)
{
    // A folder whose manifest carries another name, and a folder without a
    // manifest: both names are taken.
    hand_made("ada", "name = \"bob\"\n");
    fs::create_directories(base() / "ada-2");
    write_text(base() / "ada-2" / "notes.txt", "keep me");
    StaffStore store(dir.path());
    // The member is known by the name in its manifest and not by its folder, so "ada" has no
    // record here and yet its folder blocks the name.
    ASSERT_TRUE(store.get("bob"));

    std::vector<std::string> made;
    // All three wishes normalise to "ada", the last by losing its zero-width space. The folders
    // "ada" and "ada-2" are occupied, so counting goes on at 3 and each new member pushes the next
    // one further.
    for (const char* wish : {"ada", " ada ", "a\u200bda"}) {
        auto s = store.create(request(wish));
        ASSERT_TRUE(s) << s.error().message();
        made.push_back(s->name);
    }
    EXPECT_EQ(made, (std::vector<std::string>{"ada-3", "ada-4", "ada-5"}));
    EXPECT_EQ(read_text(base() / "ada" / "staff.toml"), "name = \"bob\"\n");
    EXPECT_EQ(read_text(base() / "ada-2" / "notes.txt"), "keep me");
    EXPECT_TRUE(store.get("bob"));

    // Normalising comes before the check: the zero-width text becomes empty, and "a b/c" becomes
    // "a-b/c", which still holds a slash.
    for (const char* bad : {"plan", "main", "\u200b\u200d", "a b/c", "../x"}) {
        auto s = store.create(request(bad));
        ASSERT_FALSE(s) << bad;
        EXPECT_EQ(s.error().message(), "invalid staff name \u2014 use letters (any language), numbers, '-' or '_' "
                                       "(built-in names are reserved)");
    }
    EXPECT_FALSE(fs::exists(base() / "plan"));
    // From the base folder "../x" would lead to config/ai/x, so this shows that the refusal came
    // before anything was created.
    EXPECT_FALSE(fs::exists(dir.path() / "config" / "ai" / "x"));
}

// A process killed while it creates members, at a different point each
// round: every create it answered is loaded again, whole, and no folder
// loads as a member with one of its files missing or cut short.
TEST_F(StaffStoreTest, CreatesKilledMidwayLoseNoAnsweredMemberAndLeaveNoneHalfMade)
{
    // Collects the names that came through the pipe in all rounds. Each of them was a finished
    // create as far as its caller could tell.
    std::set<std::string> answered;
    for (int round = 0; round < 6; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child creates members without end and must leave through _exit or the kill.
        // Returning would let a second copy of the test run go on from here.
        if (child == 0) {
            ::close(pipe_fds[0]);
            StaffStore store(dir.path());
            for (int i = 0;; ++i) {
                // The round is part of the name, as in "r2-0", so members left by earlier rounds
                // never clash with new ones and no suffix is added.
                StaffWriteRequest r = request("r" + std::to_string(round) + "-" + std::to_string(i));
                r.brief = "orders of " + r.name;
                auto made = store.create(r);
                if (!made)
                    _exit(1);
                // The name is sent only after create() has returned, so a complete line proves
                // that the member was answered.
                const std::string line = made->name + "\n";
                if (::write(pipe_fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    _exit(1);
            }
        }
        ::close(pipe_fds[1]);
        // Killed after a few answers, a little later into the next create
        // each round.
        std::string got;
        char buffer[256];
        bool stopped = false;
        // Waits for three finished lines, so the kill hits a process that is known to be creating.
        // The parent has closed its own writing end, so a child that exits early shows as end of
        // file and not as a hang.
        while (!stopped && std::count(got.begin(), got.end(), '\n') < 3) {
            ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            stopped = n <= 0;
            if (!stopped)
                got.append(buffer, static_cast<size_t>(n));
        }
        // The pause grows from 0 to 3500 microseconds over the six rounds, which moves the kill to
        // different points of a create.
        if (!stopped)
            usleep(static_cast<useconds_t>(round * 700));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A failed ASSERT leaves the test at once, so the reading end is closed before it in that
        // case.
        if (stopped)
            ::close(pipe_fds[0]);
        ASSERT_FALSE(stopped) << "the creating process stopped by itself: a create failed";
        // The child may have answered more members before the kill, and their lines are still in
        // the pipe. They must count too. The loop ends because the last writing end closed with
        // the child.
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<size_t>(n));
        ::close(pipe_fds[0]);
        // Only text up to a newline is taken as a name; a tail without one is dropped.
        for (size_t at = 0, end; (end = got.find('\n', at)) != std::string::npos; at = end + 1)
            answered.insert(got.substr(at, end - at));
    }

    // A new store has nothing but the disk to go by, so what it finds is what survived the kills.
    StaffStore reloaded(dir.path());
    for (const auto& name : answered)
        EXPECT_TRUE(reloaded.get(name)) << name << " was answered but is gone";
    // Every member that loads is checked, including those whose name never reached the pipe. The
    // brief was derived from the name, so a missing or shortened file shows as a mismatch.
    for (const auto& s : reloaded.list()) {
        EXPECT_EQ(read_text(s.brief_path()), "orders of " + s.name);
        EXPECT_EQ(read_text(s.persona_path()).rfind("---\nname: " + s.name + "\n", 0), 0u) << s.name;
    }
    // There can be more members than answers: the kill may fall after a create is finished but
    // before its name is written to the pipe.
    EXPECT_GE(reloaded.list().size(), answered.size());
}

TEST_F(StaffStoreTest, LoadingIsSortedAndSkipsBrokenAndDuplicateFolders)
{
    // Folders are read in sorted order and the first one to claim a name keeps it, so "a" wins
    // over "b".
    hand_made("a", "name = \"twin\"\ntitle = \"first\"\n");
    hand_made("b", "name = \"twin\"\ntitle = \"second\"\n");
    hand_made("c", "name = \"Ada\"\n");
    // An empty company and an absent one, as in "c", both count as "default" in the listing by
    // company.
    hand_made("d", "name = \"Bob\"\ncompany = \"\"\n");
    hand_made("e", "name = \"ada\"\ncompany = \"acme\"\n");
    hand_made("f", "name = \"broken\"\nenabled = \"no\"\n");
    // A plain file next to the folders is not a member, even with valid contents.
    write_text(base() / "stray.toml", "name = \"file\"\n");
    StaffStore store(dir.path());
    EXPECT_EQ(store.get("twin")->title, "first");
    // The order is by byte value, with capitals before small letters, and "Ada" and "ada" are two
    // different members.
    EXPECT_EQ(names(store.list()), (std::vector<std::string>{"Ada", "Bob", "ada", "twin"}));
    EXPECT_EQ(names(store.list_for("default")), (std::vector<std::string>{"Ada", "Bob", "twin"}));
    EXPECT_EQ(names(store.list_for("acme")), (std::vector<std::string>{"ada"}));

    // Deleting the loaded twin removes its folder only; the other comes back.
    ASSERT_TRUE(store.remove("twin"));
    EXPECT_FALSE(fs::exists(base() / "a"));
    // The second twin was skipped at loading, so the freed name stays empty until the folders are
    // read again.
    EXPECT_FALSE(store.get("twin"));
    store.reload();
    EXPECT_EQ(store.get("twin")->title, "second");

    auto missing = store.remove("nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "staff 'nobody' not found");

    // A missing base folder gives an empty store and not an error.
    StaffStore empty(dir.path() / "nowhere");
    EXPECT_TRUE(empty.list().empty());
}

TEST_F(StaffStoreTest, UpdateChangesOnlyWhatTheRequestCarries)
{
    StaffStore store(dir.path());
    auto r = request("ada");
    r.title = "Ada";
    r.model = "m1";
    r.skills = {"sql"};
    r.confirm_on = {"^rm"};
    r.company = "acme";
    ASSERT_TRUE(store.create(r));
    const std::string persona = read_text(store.get("ada")->persona_path());

    struct Step {
        const char* what;
        StaffWriteRequest req;
        std::function<void(const Staff&)> check;
    };
    // Every request carries the name "ignored", so each step also shows that update() goes by its
    // first argument.
    auto with = [](auto f) {
        StaffWriteRequest q = request("ignored");
        f(q);
        return q;
    };
    // The steps run in order on one member and build on each other: the fourth expects the skills
    // and scope set by the third. Moving or removing one changes what the later ones must expect.
    const Step steps[] = {
        {"empty request keeps everything", with([](auto&) {}),
         [&](const Staff& s) {
             EXPECT_EQ(s.title, "Ada");
             EXPECT_EQ(s.model, "m1");
             EXPECT_EQ(s.skills, std::vector<std::string>{"sql"});
             EXPECT_EQ(s.company, "acme");
             EXPECT_EQ(read_text(s.persona_path()), persona);
         }},
        {"blank title and model empty them", with([](auto& q) {
             q.title = "   ";
             q.model = " ";
         }),
         [](const Staff& s) {
             // A title that is present but blank clears the stored one, unlike an absent title,
             // which the first step shows is kept.
             EXPECT_EQ(s.title, "");
             EXPECT_EQ(s.model, "");
         }},
        {"lists replace when not empty", with([](auto& q) {
             q.skills = {"a", "b"};
             q.guard_scope = {"/x"};
         }),
         [](const Staff& s) {
             EXPECT_EQ(s.skills, (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(s.guard.scope, std::vector<std::string>{"/x"});
             EXPECT_EQ(s.guard.confirm_on, std::vector<std::string>{"^rm"});
         }},
        {"an empty list empties it, an absent one stays", with([](auto& q) { q.confirm_on.emplace(); }),
         [](const Staff& s) {
             // emplace() makes the list present but empty, which clears it. The skills and scope
             // are absent from this request and keep their values.
             EXPECT_TRUE(s.guard.confirm_on.empty());
             EXPECT_EQ(s.skills, (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(s.guard.scope, std::vector<std::string>{"/x"});
         }},
        {"keep marker and blanks leave the files", with([](auto& q) {
             // The keep marker is recognised in spite of the blanks around it, and a blank text
             // never empties a file.
             q.persona = " <keep> ";
             q.brief = "  ";
         }),
         [&](const Staff& s) { EXPECT_EQ(read_text(s.persona_path()), persona); }},
        {"texts are written untrimmed", with([](auto& q) {
             // Persona and brief are stored exactly as given, blanks included, while the company
             // in the same request is trimmed to "beta".
             q.persona = " P ";
             q.brief = " B ";
             q.company = " beta ";
         }),
         [](const Staff& s) {
             EXPECT_EQ(read_text(s.persona_path()), " P ");
             EXPECT_EQ(read_text(s.brief_path()), " B ");
             EXPECT_EQ(s.company, "beta");
         }},
        {"name and enabled are never changed", with([](auto& q) {
             q.name = "bob";
             q.enabled = false;
         }),
         [](const Staff& s) {
             // Neither field of the request has an effect here. Enabling and disabling goes
             // through set_enabled().
             EXPECT_EQ(s.name, "ada");
             EXPECT_TRUE(s.enabled);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto s = store.update("ada", step.req);
        ASSERT_TRUE(s) << s.error().message();
        step.check(*s);
        // The stored record must equal the returned one, so that a caller can use either.
        EXPECT_EQ(store.get("ada"), s.value());
    }
    EXPECT_EQ(store.update("nobody", request("x")).error().message(), "staff 'nobody' not found");
}

TEST_F(StaffStoreTest, AssignmentsEnabledAndListsByWorkspace)
{
    StaffStore store(dir.path());
    ASSERT_TRUE(store.create(request("ada")));
    ASSERT_TRUE(store.create(request("bob")));
    ASSERT_TRUE(store.assign_workspace("ada", "w1", " t1 ", {"a"}, true));
    auto s = store.assign_workspace("ada", "w1", "t2", {"b"}, false);
    ASSERT_TRUE(s);
    // Assigning a workspace the member already has replaces the whole entry, task, list and
    // boolean, instead of adding a second one.
    EXPECT_EQ(s->assignments, (std::vector<StaffAssignment>{{"w1", "t2", {"b"}, false}}));
    s = store.assign_workspace("ada", " w1", "", {}, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->assignments.size(), 2u) << "a leading blank makes another workspace id";
    // An id of blanks alone is refused, although blanks in front of a real id are kept as part of
    // it.
    EXPECT_EQ(store.assign_workspace("ada", "  ", "", {}, true).error().message(), "workspace id is required");
    ASSERT_TRUE(store.set_enabled("bob", false));
    ASSERT_TRUE(store.assign_workspace("bob", "w1", "", {}, true));
    // "bob" was disabled above and is still listed, so callers that want active members have to
    // check enabled themselves.
    EXPECT_EQ(names(store.for_workspace("w1")), (std::vector<std::string>{"ada", "bob"}));

    s = store.unassign_workspace("ada", "w9");
    ASSERT_TRUE(s) << "removing a workspace the member lacks still succeeds";
    s = store.unassign_workspace("ada", "w1");
    ASSERT_TRUE(s);
    // Removal also needs the exact id: "w1" is gone and the entry with the leading blank remains.
    EXPECT_EQ(s->assignments.size(), 1u);
    EXPECT_EQ(store.set_enabled("nobody", true).error().message(), "staff 'nobody' not found");
}

TEST_F(StaffStoreTest, RepointMovesOnlyStaleModels)
{
    StaffStore store(dir.path());
    for (auto [name, model] : {std::pair{"ada", "old"}, {"bob", "live"}, {"cy", ""}}) {
        auto r = request(name);
        r.model = model;
        ASSERT_TRUE(store.create(r));
    }
    auto offered = [](const std::string& m) { return m == "live" || m == "dflt"; };
    // Only "old" is not offered. An empty model is no stale choice and stays empty, so the result
    // is 1.
    EXPECT_EQ(store.repoint_stale_models("dflt", offered), 1u);
    EXPECT_EQ(store.get("ada")->model, "dflt");
    EXPECT_EQ(store.get("bob")->model, "live");
    EXPECT_EQ(store.get("cy")->model, "");
    // "dflt" is itself on offer, so a second pass finds nothing to move. A replacement that was
    // not offered would count as stale again.
    EXPECT_EQ(store.repoint_stale_models("dflt", offered), 0u);
    store.reload();
    EXPECT_EQ(store.get("ada")->model, "dflt") << "the move is saved";
}

// Runs `body` as an unprivileged user (permissions do not bind the superuser):
// in a child process that drops to "nobody" when the test runs as root. The
// body answers what went wrong, or nothing.
void unprivileged(const fs::path& dir, const std::function<std::string()>& body)
{
    if (geteuid() != 0) {
        EXPECT_EQ(body(), "");
        return;
    }
    // Files made so far belong to root, so they are handed over before the child gives up its
    // rights. lchown changes a link itself and not its target.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        (void)lchown(e.path().c_str(), 65534, 65534);
    (void)chown(dir.c_str(), 65534, 65534);
    // In this style the child process starts the test program anew and runs this test up to the
    // statement below, so the setup above happens there again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The group is given up before the user, because after setuid the process may no longer change
    // its group. Exit code 2 means that dropping rights failed and 1 that the body found a
    // problem, which it prints to stderr.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            std::string problem = body();
            if (!problem.empty())
                fprintf(stderr, "%s\n", problem.c_str());
            _exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StaffStoreTest, WritesToAReadOnlyFolderAreErrors)
{
    StaffStore seeded(dir.path());
    ASSERT_TRUE(seeded.create(request("ada")));
    unprivileged(dir.path(), [&]() -> std::string {
        // This store is built inside the body, so it loads and writes with the reduced rights. The
        // seeding store only prepared the folder.
        StaffStore store(dir.path());
        Staff made = *store.get("ada");
        const std::string before = read_text(made.manifest_path());
        // Without write permission on a folder, existing files in it can still be opened for
        // writing, but no entry can be added or replaced. The errors expected below therefore
        // depend on the store writing by way of a new entry.
        chmod(made.dir.c_str(), 0500);
        auto enabled = store.set_enabled("ada", false);
        auto titled = store.update("ada", [] {
            auto r = request("x");
            r.title = "New";
            return r;
        }());
        auto brief = store.update("ada", [] {
            auto r = request("x");
            r.brief = "orders";
            return r;
        }());
        auto assigned = store.assign_workspace("ada", "w1", "", {}, true);
        // Write access returns before the next stage, so that only the base folder stands in the
        // way of create() and the temporary tree can be removed later.
        chmod(made.dir.c_str(), 0700);
        chmod(store.base_dir().c_str(), 0500);
        auto created = store.create(request("bob"));
        chmod(store.base_dir().c_str(), 0700);

        // A success does not count as a match, and only the beginning of the message is compared,
        // leaving the text after the colon open.
        auto starts = [](const Result<Staff>& r, std::string_view prefix) {
            return !r && r.error().message().starts_with(prefix);
        };
        // Problems are returned as text because the body may run in a child process, where a
        // failed EXPECT would not reach the test's own result.
        if (!starts(enabled, "cannot write staff.toml: "))
            return "set_enabled: " + (enabled ? std::string("succeeded") : enabled.error().message());
        if (!starts(titled, "cannot write staff.toml: ") || !starts(assigned, "cannot write staff.toml: "))
            return "update or assign succeeded";
        if (!starts(brief, "cannot write brief.md: "))
            return "brief write succeeded";
        if (!starts(created, "cannot create staff dir: "))
            return "create in a read-only base succeeded";
        if (read_text(made.manifest_path()) != before)
            return "staff.toml changed";
        // The record in memory must agree with the unchanged file, so a failed write may not leave
        // its new value behind. The title is "ada" because the member was created without one and
        // took its name.
        auto now = store.get("ada");
        if (!now || !now->enabled || now->title != "ada" || !now->assignments.empty())
            return "the map shows a change that was not stored";
        return "";
    });
}

}  // namespace
}  // namespace pelunox::staff
