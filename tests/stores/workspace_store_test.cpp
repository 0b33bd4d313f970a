// Workspaces and workspace settings on real files: the old projects.json,
// record reading, listing and counting per company, folder lookup, the
// built-in Secretary workspace, failed writes and two processes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "stores/workspace_settings_store.hpp"
#include "stores/workspace_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// Drives the workspace store and the workspace settings store on JSON files in a temporary
// directory, comparing returned records, file text and what a newly opened store reads. record
// builds one entry of the object, keyed by id, that workspaces.json holds. The last character of
// the id becomes the day of updated_at, so w1 gets 2025-01-01 and w5 2025-01-05; tests that depend
// on listing order need ids ending in a digit. extra goes in before the closing brace and must
// bring its own leading comma. Nothing is escaped, so arguments must not contain stray quotes or
// backslashes.
std::string record(const std::string& id, const std::string& path, const std::string& extra = "")
{
    return "\"" + id + "\": {\"id\": \"" + id + "\", \"name\": \"" + id + "\", \"path\": \"" + path +
           "\", \"created_at\": \"2025-01-01T00:00:00+00:00\", \"updated_at\": \"2025-01-0" +
           std::string(1, id.back()) + "T00:00:00+00:00\"" + extra + "}";
}

// file is where the store under dir keeps its records. Neither exists when a test begins, so a
// test can put an old projects.json there first.
struct WorkspaceTest : ::testing::Test {
    TempDir tmp;
    fs::path dir = tmp.path() / "activity";
    fs::path file = dir / "workspaces.json";
};

}  // namespace

TEST_F(WorkspaceTest, OldProjectsFileIsTakenOverOnce)
{
    write_text(dir / "projects.json", "{" + record("w1", "/a") + "}");
    WorkspaceStore store(dir);
    ASSERT_TRUE(store.get_workspace("w1"));
    // The old record has no company_id, and one without it belongs to "default".
    EXPECT_EQ(store.get_workspace("w1")->company_id, "default");
    EXPECT_TRUE(fs::exists(file));
    // The takeover copies: the old file stays beside the new one.
    EXPECT_TRUE(fs::exists(dir / "projects.json"));

    write_text(dir / "projects.json", "{" + record("w2", "/b") + "}");
    // workspaces.json exists by now, so the changed projects.json is ignored: w1 is still known
    // and w2 never arrives.
    WorkspaceStore later(dir);
    EXPECT_TRUE(later.get_workspace("w1"));
    EXPECT_FALSE(later.get_workspace("w2"));

    // An unreadable old file is left where it is and nothing is taken over.
    TempDir other;
    write_text(other.path() / "projects.json", "{broken");
    testing::internal::CaptureStderr();
    WorkspaceStore fresh(other.path());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("projects.json"), std::string::npos);
    EXPECT_TRUE(fresh.list_workspaces().empty());
    EXPECT_EQ(read_text(other.path() / "projects.json"), "{broken");
    // A workspaces.json made here would stand in the way of a later takeover, as it did for the
    // second store above.
    EXPECT_FALSE(fs::exists(other.path() / "workspaces.json"));
}

TEST_F(WorkspaceTest, RecordsRoundTripAndBadRecordsRefuseTheFile)
{
    // builtin and company_id may be absent and take defaults, yet to_json writes all seven keys.
    auto w = *Workspace::from_json(*parse_json(R"({"id":"w","name":"n","path":"/p","created_at":"c","updated_at":"u"})"));
    EXPECT_FALSE(w.builtin);
    EXPECT_EQ(w.company_id, "default");
    EXPECT_EQ(to_compact_json(w.to_json()),
              R"({"id":"w","name":"n","path":"/p","created_at":"c","updated_at":"u","builtin":false,"company_id":"default"})");

    // The rows are a missing path, a null path, a builtin of the wrong type and a null company_id.
    // An optional key may be left out but may not be null.
    const char* bad[] = {
        R"({"id":"w","name":"n","created_at":"c","updated_at":"u"})",
        R"({"id":"w","name":"n","path":null,"created_at":"c","updated_at":"u"})",
        R"({"id":"w","name":"n","path":"/p","created_at":"c","updated_at":"u","builtin":"no"})",
        R"({"id":"w","name":"n","path":"/p","created_at":"c","updated_at":"u","company_id":null})",
    };
    for (const char* b : bad)
        EXPECT_FALSE(Workspace::from_json(*parse_json(b))) << b;

    // w2 lacks its required keys, and that refuses the whole file, the good w1 included.
    write_text(file, "{" + record("w1", "/a") + ", \"w2\": {\"id\": \"w2\"}}");
    testing::internal::CaptureStderr();
    WorkspaceStore store(dir);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store.list_workspaces().empty());
    // Creating a workspace writes a new workspaces.json. The refused text must not be overwritten
    // by it but survive under the corrupt- name.
    ASSERT_TRUE(store.create_workspace("n", "/p"));
    bool aside = false;
    for (auto& e : fs::directory_iterator(dir))
        aside = aside || e.path().filename().string().starts_with("workspaces.json.corrupt-");
    EXPECT_TRUE(aside);
}

TEST_F(WorkspaceTest, ListingAndCountingPerCompany)
{
    // The five cover each kind of company: acme for w1 and the built-in w3, empty for w2, absent
    // for w4, and "Acme" in another case for w5.
    write_text(file, "{" + record("w1", "/1", R"(, "company_id": "acme")") + "," +
                         record("w2", "/2", R"(, "company_id": "")") + "," +
                         record("w3", "/3", R"(, "company_id": "acme", "builtin": true)") + "," +
                         record("w4", "/4") + "," + record("w5", "/5", R"(, "company_id": "Acme")") + "}");
    WorkspaceStore store(dir);
    auto ids = [](const std::vector<Workspace>& ws) {
        std::vector<std::string> out;
        for (auto& w : ws)
            out.push_back(w.id);
        return out;
    };
    // Newest updated_at comes first, and w3 is left out because built-in workspaces are not
    // listed.
    EXPECT_EQ(ids(store.list_workspaces()), (std::vector<std::string>{"w5", "w4", "w2", "w1"}));
    // The company is compared case-sensitively, so w5 does not belong to acme.
    EXPECT_EQ(ids(store.list_workspaces_for("acme")), std::vector<std::string>{"w1"});
    // Counting, unlike listing, includes built-in workspaces: w1 and w3 make two.
    EXPECT_EQ(store.count_for_company("acme"), 2u);
    // An empty company and an absent one both count as default: w2 and w4.
    EXPECT_EQ(store.count_for_company("default"), 2u);
}

TEST_F(WorkspaceTest, CreateUpdateDelete)
{
    WorkspaceStore store(dir);
    // A company of spaces alone is trimmed to nothing and becomes "default".
    auto w = *store.create_workspace_for("Site", "/srv/site", "  ");
    EXPECT_EQ(w.company_id, "default");
    EXPECT_EQ(w.created_at, w.updated_at);
    EXPECT_EQ(read_text(file), "{\n  \"" + w.id + "\": {\n    \"id\": \"" + w.id +
                                   "\",\n    \"name\": \"Site\",\n    \"path\": \"/srv/site\",\n"
                                   "    \"created_at\": \"" + w.created_at + "\",\n    \"updated_at\": \"" +
                                   w.updated_at + "\",\n    \"builtin\": false,\n    \"company_id\": \"default\"\n  }\n}");
    EXPECT_TRUE(store.create_workspace("", "")) << "nothing is validated";

    // The result has two layers, hence two stars: the outer says whether the write worked, the
    // inner whether the id exists. nullopt leaves the path as it was.
    auto u = **store.update_workspace_full(w.id, "Renamed", std::nullopt, " acme ");
    EXPECT_EQ(u.name, "Renamed");
    EXPECT_EQ(u.path, "/srv/site");
    EXPECT_EQ(u.company_id, "acme");
    EXPECT_EQ(u.created_at, w.created_at);
    // An unknown id is no failure: the outer layer succeeds and the inner one is empty.
    EXPECT_FALSE(*store.update_workspace("nope", "x", std::nullopt));

    write_text(file, "{" + record("we", "/e", R"(, "company_id": "")") + "}");
    WorkspaceStore again(dir);
    // Updating just the path also turns the record's empty company into "default".
    EXPECT_EQ((**again.update_workspace("we", std::nullopt, "/moved")).company_id, "default");

    fs::remove(file);
    // Deleting an unknown id succeeds and still writes, which is why the removed file is back.
    ASSERT_TRUE(again.delete_workspace("unknown"));
    EXPECT_TRUE(fs::exists(file));
    ASSERT_TRUE(again.delete_workspace("we"));
    EXPECT_EQ(read_text(file), "{}");
}

TEST_F(WorkspaceTest, FindByFolder)
{
    fs::path real = tmp.path() / "work" / "site";
    // sub must really exist, or the path through "sub/.." below could not be resolved.
    fs::create_directories(real / "sub");
    fs::create_symlink(real, tmp.path() / "link");
    WorkspaceStore store(dir);
    // Stored with a trailing slash, so comparing plain text would miss the first three cases.
    auto w = *store.create_workspace("Site", real.string() + "/");
    auto ghost = *store.create_workspace("Ghost", "/no/such/place");
    ASSERT_TRUE(store.builtin_secretary_workspace(tmp.path() / "sec"));

    struct Case {
        std::string path;
        std::optional<std::string> want;
    };
    // The first three paths lead to one real folder and match. A subfolder does not match its
    // parent's workspace. A folder that does not exist matches by its exact text alone, so the
    // added slash misses. The built-in workspace's folder is never found.
    const Case cases[] = {
        {real.string(), w.id},
        {(real / "sub" / "..").string(), w.id},
        {(tmp.path() / "link").string(), w.id},
        {(real / "sub").string(), std::nullopt},
        {"/no/such/place", ghost.id},
        {"/no/such/place/", std::nullopt},
        {(tmp.path() / "sec").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = store.find_workspace_by_path(c.path);
        EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.want) << c.path;
    }
}

TEST_F(WorkspaceTest, BuiltinSecretaryWorkspace)
{
    WorkspaceStore store(dir);
    fs::path first = tmp.path() / "sec" / "one";
    // The trimmed company becomes the id's suffix, and the missing folder is created with its
    // parents.
    auto a = *store.builtin_secretary_workspace_for(first, " acme ");
    EXPECT_EQ(a.id, "builtin-secretary-acme");
    EXPECT_EQ(a.name, "Secretary");
    EXPECT_TRUE(a.builtin);
    EXPECT_EQ(a.company_id, "acme");
    EXPECT_EQ(a.path, first.string());
    EXPECT_TRUE(fs::is_directory(first));

    // Moving the file's time back an hour makes any rewrite show, even where file times are
    // coarse.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    auto stamp = fs::last_write_time(file);
    EXPECT_EQ(*store.builtin_secretary_workspace_for(first, "acme"), a);
    EXPECT_EQ(fs::last_write_time(file), stamp) << "nothing is written when it is in place";

    fs::path second = tmp.path() / "sec" / "two";
    // Another folder moves the existing record: the path changes while both timestamps stay.
    auto b = *store.builtin_secretary_workspace_for(second, "acme");
    EXPECT_EQ(b.path, second.string());
    EXPECT_EQ(b.created_at, a.created_at);
    EXPECT_EQ(b.updated_at, a.updated_at);
    EXPECT_TRUE(fs::is_directory(second));

    // Without a company the id has no suffix, so this is a record apart from acme's.
    EXPECT_EQ(store.builtin_secretary_workspace(first)->id, "builtin-secretary");
    EXPECT_TRUE(store.list_workspaces_for("acme").empty());
}

TEST_F(WorkspaceTest, WorkspaceSettings)
{
    fs::path cfg = tmp.path() / "config";
    WorkspaceSettingsStore store(cfg);
    // An id that was never set reads as the defaults, not as an error.
    EXPECT_EQ(store.get("w"), WorkspaceSettings{});
    EXPECT_EQ(to_compact_json(WorkspaceSettings{}.to_json()),
              R"({"disabled_skills":[],"retro_enabled":null,"retro_min_turns":null,"retro_cooldown_secs":null})");

    WorkspaceSettings s;
    // false is an explicit choice and must stay distinct from null, which means not set.
    s.retro_enabled = false;
    ASSERT_TRUE(store.set("w", s));
    EXPECT_EQ(read_text(cfg / "workspace-settings.json"),
              "{\n  \"w\": {\n    \"disabled_skills\": [],\n    \"retro_enabled\": false,\n"
              "    \"retro_min_turns\": null,\n    \"retro_cooldown_secs\": null\n  }\n}");
    s.disabled_skills = {"pdf"};
    s.retro_min_turns = 4;
    s.retro_cooldown_secs = 60;
    ASSERT_TRUE(store.set("w", s));
    EXPECT_EQ(WorkspaceSettingsStore(cfg).get("w"), s);

    // The list may be absent but not null, each of its items must be text, and the number 1 does
    // not pass for true.
    const char* bad[] = {R"({"disabled_skills": null})", R"({"disabled_skills": [1]})",
                         R"({"retro_min_turns": -1})", R"({"retro_enabled": 1})", R"([])"};
    for (const char* b : bad)
        EXPECT_FALSE(WorkspaceSettings::from_json(*parse_json(b))) << b;
    EXPECT_EQ(*WorkspaceSettings::from_json(*parse_json("{}")), WorkspaceSettings{});

    ASSERT_TRUE(store.remove("w"));
    ASSERT_TRUE(store.remove("never-set"));
    EXPECT_EQ(read_text(cfg / "workspace-settings.json"), "{}");
}

TEST_F(WorkspaceTest, AFailedWriteIsReportedAndChangesNothing)
{
    WorkspaceStore store(dir);
    WorkspaceSettingsStore settings(dir);
    ASSERT_TRUE(store.create_workspace("kept", "/k"));
    fs::remove_all(dir);
    write_text(dir, "");
    EXPECT_FALSE(store.create_workspace("lost", "/l"));
    // The folder sec lies outside dir and can still be made; what fails is writing the record.
    EXPECT_FALSE(store.builtin_secretary_workspace(tmp.path() / "sec"));
    EXPECT_FALSE(settings.set("w", WorkspaceSettings{.retro_enabled = true}));
    // The store still holds "kept" in memory, and the workspace whose write failed was not added.
    EXPECT_EQ(store.list_workspaces().size(), 1u);
    EXPECT_EQ(settings.get("w"), WorkspaceSettings{});
}

TEST_F(WorkspaceTest, TwoProcessesKeepBothChanges)
{
    constexpr int kEach = 20;
    WorkspaceStore parent(dir);
    pid_t pid = fork();
    if (pid == 0) {
        WorkspaceStore child(dir);
        bool good = true;
        for (int i = 0; i < kEach; ++i)
            good = good && child.create_workspace("child", "/c/" + std::to_string(i)).has_value();
        // Leaves at once, without running the parent's part of the test or its teardown.
        _exit(good ? 0 : 1);
    }
    for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(parent.create_workspace("parent", "/p/" + std::to_string(i)));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // All 40 survive only if each write starts from the file's current content, not from the
    // writer's own memory. The ids must differ between the processes too, since a repeated id
    // would replace a record.
    EXPECT_EQ(WorkspaceStore(dir).list_workspaces().size(), 2u * kEach);
}
