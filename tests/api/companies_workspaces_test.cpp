// The company, workspace and workspace settings endpoints over a real
// socket: exact answers, the name rule in characters, the refused delete of
// a company that owns workspaces, the folder check of a new workspace
// (spellings of one folder, links, folders that do not exist), two
// creations of one folder at once, and the three states of a setting.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "api/rooms_fixture.hpp"
#include "companies/company_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/workspace_settings_store.hpp"
#include "stores/workspace_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

// The one answer expected for a name that is missing, blank or too long, on POST and PATCH alike.
// It is compared as exact text, so a change of wording in the route needs a change here too.
const std::string kNameRule = R"J({"ok":false,"error":"company name is required (max 64 characters)"})J";

// Joins whole units, so a multi-byte character is never cut: n counts characters, not bytes. An n
// of zero or less gives an empty string.
std::string repeat(const std::string& unit, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

TEST(CompanyRoutes, Table)
{
    RoomsApi api;
    // Each of these characters takes two bytes in UTF-8, so the name is 64 characters but 128
    // bytes. That it is accepted below, while 65 of them are refused, shows that the limit counts
    // characters.
    const std::string persian64 = repeat("\u0634", 64);
    // Created ahead of the table because later rows need its id in their targets. The two spaces
    // on each side must be gone in the stored name, which the list row expects as plain "Acme".
    auto made = api.ask("POST", "/api/companies", R"({"name":"  Acme  "})");
    ASSERT_EQ(made.status, 201u);
    const std::string id = made.body["company"]["id"];
    // Row order matters: the list row expects just Default and Acme, so it comes before the rows
    // that create more companies and before the default one is renamed to Home. A missing name is
    // a 400 from the name rule, while a name of the wrong type is a 422. An empty name for the
    // unknown company "nope" gets the name rule's answer, not "not found": the name is checked
    // first.
    run_rows(api, {
        {"GET", "/api/companies", "", 200,
         R"({"companies":[{"id":"default","name":"Default","created_at":"<t>","updated_at":"<t>"},)"
         R"({"id":"<id>","name":"Acme","created_at":"<t>","updated_at":"<t>"}],"multi":false})"},
        {"GET", "/api/companies/" + id, "", 200,
         R"({"company":{"id":"<id>","name":"Acme","created_at":"<t>","updated_at":"<t>"}})"},
        {"GET", "/api/companies/Default", "", 404, R"({"ok":false,"error":"company 'Default' not found"})"},
        {"POST", "/api/companies", "{}", 400, kNameRule},
        {"POST", "/api/companies", R"({"name":"   "})", 400,
         kNameRule},
        {"POST", "/api/companies", R"({"name":")" + repeat("a", 65) + R"("})", 400,
         kNameRule},
        {"POST", "/api/companies", R"({"name":")" + repeat("\u0634", 65) + R"("})", 400,
         kNameRule},
        {"POST", "/api/companies", R"({"name":")" + repeat("a", 64) + R"("})", 201,
         R"({"ok":true,"company":{"id":"<id>","name":")" + repeat("a", 64) + R"(","created_at":"<t>","updated_at":"<t>"}})"},
        {"POST", "/api/companies", R"({"name":")" + persian64 + R"("})", 201,
         R"({"ok":true,"company":{"id":"<id>","name":")" + persian64 + R"(","created_at":"<t>","updated_at":"<t>"}})"},
        {"POST", "/api/companies", R"({"name":7})", 422, "Failed to deserialize"},
        {"PATCH", "/api/companies/nope", R"({"name":""})", 400,
         kNameRule},
        {"PATCH", "/api/companies/nope", R"({"name":"x"})", 400, R"({"ok":false,"error":"company 'nope' not found"})"},
        {"PATCH", "/api/companies/default", R"({"name":"Home"})", 200,
         R"({"ok":true,"company":{"id":"default","name":"Home","created_at":"<t>","updated_at":"<t>"}})"},
        {"DELETE", "/api/companies/default", "", 400, R"({"ok":false,"error":"the default company cannot be deleted"})"},
        {"DELETE", "/api/companies/nope", "", 400, R"({"ok":false,"error":"company 'nope' not found"})"},
    });
    // Deleting is refused while the company owns workspaces; a built-in one
    // does not count.
    TempDir a, b;
    // These go through the store and not the API, as a built-in workspace is made here by a store
    // call of its own. The company then has three workspaces, but the refusal below must say 2.
    ASSERT_TRUE(api.app->workspaces().lock()->create_workspace_for("a", a.path().string(), id));
    ASSERT_TRUE(api.app->workspaces().lock()->create_workspace_for("b", b.path().string(), id));
    ASSERT_TRUE(api.app->workspaces().lock()->builtin_secretary_workspace_for(a.path() / "sec", id));
    run_rows(api, {{"DELETE", "/api/companies/" + id, "", 400,
                    "{\"ok\":false,\"error\":\"company still owns 2 workspace(s) \u2014 move or delete them first\"}"}});
    // Removes what the store lists for the company, so that the very DELETE refused above now
    // passes.
    for (const auto& w : api.app->workspaces().lock()->list_workspaces_for(id))
        ASSERT_TRUE(api.app->workspaces().lock()->delete_workspace(w.id));
    run_rows(api, {{"DELETE", "/api/companies/" + id, "", 200, R"({"ok":true})"},
                   {"GET", "/api/companies/" + id, "", 404, "{\"ok\":false,\"error\":\"company '" + id + "' not found\"}"}});
    // "multi" mirrors the modules setting.
    ASSERT_TRUE(api.app->settings().lock()->set_modules(std::nullopt, std::nullopt, std::nullopt, true));
    // The first row of the table saw false here, before set_modules was given true.
    EXPECT_EQ(api.ask("GET", "/api/companies").body["multi"], true);
}

TEST(WorkspaceRoutes, FolderCheckOfANewWorkspace)
{
    RoomsApi api;
    TempDir root;
    const auto dir = root.path() / "proj";
    // Makes both proj and proj/sub. The folders "nowhere" and "PROJ" used below are left out on
    // purpose, since the check treats a path that exists differently from one that does not.
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_directory_symlink(dir, root.path() / "link");
    auto first = api.ask("POST", "/api/workspaces", R"({"name":"P","path":")" + dir.string() + R"("})");
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(to_compact_json(masked(first.body)),
              R"({"id":"<id>","name":"P","path":")" + dir.string() +
                  R"(","created_at":"<t>","updated_at":"<t>","builtin":false,"company_id":"default"})");
    // The refusal carries the whole workspace that already holds the folder, with its path as
    // first stored, even when the request spelled it differently, such as through "sub/.." or the
    // link.
    const std::string conflict = R"({"error":"A workspace with this path already exists","existing":)" +
                                 to_compact_json(masked(first.body)) + "}";
    struct Case {
        std::string path;
        unsigned status;
    };
    // Order matters, as each accepted case leaves a workspace that later ones can collide with:
    // "nowhere" is accepted once and refused the second time. A trailing slash is seen through for
    // proj, which exists, but makes a new path of "nowhere". A folder inside a taken one, such as
    // proj/sub, is free.
    const Case cases[] = {
        {dir.string(), 409},
        {dir.string() + "/", 409},
        {(dir / "sub" / "..").string(), 409},
        {(root.path() / "link").string(), 409},
        {(dir / "sub").string(), 200},
        {(root.path() / "nowhere").string(), 200},
        {(root.path() / "nowhere").string(), 409},      // the same text again
        {(root.path() / "nowhere" / "").string(), 200},  // a folder that does not exist: only the exact text
        {(root.path() / "PROJ").string(), 200},          // names are case-sensitive here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto a = api.ask("POST", "/api/workspaces", R"({"name":"x","path":")" + c.path + R"("})");
        EXPECT_EQ(a.status, c.status);
        // The refused "nowhere" collides with the workspace named "x" that this loop made, not
        // with "P", so its body differs from the prepared text and only its status is checked.
        if (c.status == 409 && c.path.find("nowhere") == std::string::npos) {
            EXPECT_EQ(to_compact_json(masked(a.body)), conflict);
        }
    }
    // An unknown id is a 404 for GET and PATCH, but deleting it succeeds, unlike the delete of an
    // unknown company, which is a 400.
    run_rows(api, {
        {"POST", "/api/workspaces", R"({"name":"x"})", 422, "Failed to deserialize"},
        {"POST", "/api/workspaces", R"({"name":null,"path":"/p"})", 422, "Failed to deserialize"},
        {"GET", "/api/workspaces/nope", "", 404, R"({"error":"Workspace not found"})"},
        {"PATCH", "/api/workspaces/nope", "{}", 404, R"({"error":"Workspace not found"})"},
        {"DELETE", "/api/workspaces/nope", "", 200, R"({"ok":true})"},
    });
}

TEST(WorkspaceRoutes, TwoCreationsOfOneFolderGiveOneWorkspace)
{
    RoomsApi api;
    TempDir root;
    // Which request comes first depends on timing, so the race is run five times, each on a fresh
    // folder that no earlier round has taken.
    for (int round = 0; round < 5; ++round) {
        const auto dir = root.path() / ("d" + std::to_string(round));
        std::filesystem::create_directories(dir);
        // Each thread writes its own element and the values are read only after both joins, so no
        // lock is needed.
        unsigned statuses[2] = {0, 0};
        std::thread t1([&] { statuses[0] = api.ask("POST", "/api/workspaces", R"({"name":"a","path":")" + dir.string() + R"("})").status; });
        std::thread t2([&] { statuses[1] = api.ask("POST", "/api/workspaces", R"({"name":"b","path":")" + dir.string() + R"("})").status; });
        t1.join();
        t2.join();
        // Either thread may win, so the pair is checked without regard to order. Two successes
        // would make the maximum 200, and two refusals would make the minimum 409; only one of
        // each passes both lines.
        EXPECT_EQ(std::min(statuses[0], statuses[1]), 200u);
        EXPECT_EQ(std::max(statuses[0], statuses[1]), 409u);
    }
    // One workspace for each round: the refused requests stored nothing.
    EXPECT_EQ(api.ask("GET", "/api/workspaces").body.size(), 5u);
}

TEST(WorkspaceRoutes, CompanyOfTheRequestUpdateAndDelete)
{
    RoomsApi api;
    auto acme = api.app->companies().lock()->create("Acme");
    auto beta = api.app->companies().lock()->create("Beta");
    ASSERT_TRUE(acme && beta);
    TempDir a, b, c;
    // Creates a workspace in the given folder and returns the company the answer assigns it to.
    // The body names a company in every call, so a header or query that wins has something to
    // beat.
    auto in = [&](const TempDir& d, const std::string& company_id,
                  std::vector<std::pair<std::string, std::string>> headers, const std::string& query = "") {
        auto r = api.ask("POST", "/api/workspaces" + query,
                         R"({"name":"w","path":")" + d.path().string() + R"(","company_id":")" + company_id + R"("})",
                         std::move(headers));
        return r.body["company_id"].get<std::string>();
    };
    // The header beats the body; the query beats the body when the header is blank.
    EXPECT_EQ(in(a, acme->id, {{"x-company-id", " " + beta->id + " "}}), beta->id);
    EXPECT_EQ(in(b, beta->id, {{"x-company-id", "  "}}, "?company_id=" + acme->id), acme->id);
    EXPECT_EQ(in(c, acme->id, {}), acme->id);
    // Gives the company id of each listed workspace, not its name. The three creations above left
    // beta with one workspace and acme with two, so the lengths of the lists below count as much
    // as the ids.
    auto names = [&](const std::string& target, std::vector<std::pair<std::string, std::string>> h = {}) {
        auto list = api.ask("GET", target, "", std::move(h)).body;
        std::vector<std::string> out;
        for (const auto& w : list)
            out.push_back(w["company_id"]);
        return out;
    };
    EXPECT_EQ(names("/api/workspaces", {{"x-company-id", beta->id}}), (std::vector<std::string>{beta->id}));
    EXPECT_EQ(names("/api/workspaces?company_id=" + acme->id), (std::vector<std::string>{acme->id, acme->id}));
    // An empty company_id still keeps "company" from being used: the list is empty, although the
    // next line shows that "company" alone finds both of acme's.
    EXPECT_EQ(names("/api/workspaces?company_id=&company=" + acme->id), (std::vector<std::string>{}));
    EXPECT_EQ(names("/api/workspaces?company=" + acme->id), (std::vector<std::string>{acme->id, acme->id}));
    // An unknown company in the header is no error and does not widen the list to every workspace.
    EXPECT_EQ(names("/api/workspaces", {{"x-company-id", "no-such"}}), (std::vector<std::string>{}));
    // PATCH: blank or null company keeps it, an unknown one moves to default.
    const std::string wid = api.ask("GET", "/api/workspaces", "", {{"x-company-id", beta->id}}).body[0]["id"];
    EXPECT_EQ(api.ask("PATCH", "/api/workspaces/" + wid, R"({"company_id":"  "})").body["company_id"], beta->id);
    // A workspace may have an empty name, which a company may not. This line and the one before
    // must run while the workspace still belongs to beta, since the next one moves it to default.
    EXPECT_EQ(api.ask("PATCH", "/api/workspaces/" + wid, R"({"company_id":null,"name":""})").body["name"], "");
    EXPECT_EQ(api.ask("PATCH", "/api/workspaces/" + wid, R"({"company_id":"gone"})").body["company_id"], "default");
    // Deleting takes the settings along.
    ASSERT_EQ(api.ask("PATCH", "/api/workspaces/" + wid + "/settings", R"({"retro_enabled":true})").status, 200u);
    EXPECT_EQ(api.ask("DELETE", "/api/workspaces/" + wid).text, R"({"ok":true})");
    EXPECT_EQ(api.ask("GET", "/api/workspaces/" + wid).status, 404u);
    EXPECT_EQ(api.ask("GET", "/api/workspaces/" + wid + "/settings").status, 404u);
    // The 404 of the settings route does not tell whether the settings are gone, so the store is
    // asked directly. Without the value set before the delete, this check would prove nothing.
    EXPECT_FALSE(api.app->workspace_settings().lock()->get(wid).retro_enabled);
}

TEST(WorkspaceRoutes, SettingsTriStateAndRangeRefusals)
{
    RoomsApi api;
    TempDir d;
    const std::string wid = api.ask("POST", "/api/workspaces", R"({"name":"w","path":")" + d.path().string() + R"("})")
                                .body["id"];
    const std::string base = "/api/workspaces/" + wid + "/settings";
    const std::string defaults =
        R"({"disabled_skills":[],"retro_enabled":null,"retro_min_turns":null,"retro_cooldown_secs":null})";
    // The rows form a chain, each starting from the settings the last one left. Repeated skills
    // are kept as sent. The cooldown takes 18446744073709551615, the largest unsigned 64-bit
    // value, while 4294967296, one past the largest unsigned 32-bit value, is refused for
    // retro_min_turns. After the refused rows, the next answer still shows both skills and
    // retro_enabled false. For disabled_skills null means the same as absent, and only an empty
    // list clears it.
    run_rows(api, {
        {"GET", base, "", 200, defaults},
        {"PATCH", base, "{}", 200, defaults},
        {"PATCH", base, R"({"disabled_skills":["a","a"],"retro_min_turns":3})", 200,
         R"({"disabled_skills":["a","a"],"retro_enabled":null,"retro_min_turns":3,"retro_cooldown_secs":null})"},
        {"PATCH", base, R"({"retro_enabled":false,"retro_cooldown_secs":18446744073709551615})", 200,
         R"({"disabled_skills":["a","a"],"retro_enabled":false,"retro_min_turns":3,)"
         R"("retro_cooldown_secs":18446744073709551615})"},
        // Refused shapes change nothing.
        {"PATCH", base, R"({"retro_min_turns":-1})", 422, "Failed to deserialize"},
        {"PATCH", base, R"({"retro_min_turns":2.5})", 422, "Failed to deserialize"},
        {"PATCH", base, R"({"retro_min_turns":4294967296})", 422, "Failed to deserialize"},
        {"PATCH", base, R"({"retro_enabled":"yes"})", 422, "Failed to deserialize"},
        {"PATCH", base, R"({"disabled_skills":[1]})", 422, "Failed to deserialize"},
        // Absent keeps, null returns to the global setting, a value replaces.
        {"PATCH", base, R"({"disabled_skills":null,"retro_min_turns":null})", 200,
         R"({"disabled_skills":["a","a"],"retro_enabled":false,"retro_min_turns":null,)"
         R"("retro_cooldown_secs":18446744073709551615})"},
        {"PATCH", base, R"({"disabled_skills":[],"retro_enabled":null,"retro_cooldown_secs":null})", 200, defaults},
        {"GET", "/api/workspaces/nope/settings", "", 404, R"({"error":"Workspace not found"})"},
        {"PATCH", "/api/workspaces/nope/settings", "{}", 404, R"({"error":"Workspace not found"})"},
    });
    // The store answers for an id that has no workspace instead of failing, and shows nothing
    // switched on.
    EXPECT_FALSE(api.app->workspace_settings().lock()->get("nope").retro_enabled);
}

}  // namespace
}  // namespace pelunox::test
