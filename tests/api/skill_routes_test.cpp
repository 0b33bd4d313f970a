// The skill endpoints under /api/skills over a real socket, on skills laid
// out in a temporary data directory: a python3 server skill, an endpoint
// script skill and a plain one. List, open the folder (a recording xdg-open
// on PATH), start twice, stop (the process group is gone), uninstall and the
// configuration form.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "api/api_fixture.hpp"
#include "api/chat_fixture.hpp"
#include "companies/company_store.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "skills/skill_manager.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives the skill endpoints over HTTP against three skills written to a temporary directory, and
// checks the replies together with the files, processes and global events they leave behind. The
// fixture subscribes before its constructor body writes the skills, so a test sees what its own
// requests publish. Requests go through call, which checks the status and hands back the parsed
// body; events_of empties the shared receiver as it reads, so the order of those reads matters.
// The destructor shuts down the servers while the app member still exists.
struct SkillsApi : ::testing::Test {
    test::RoutedApi api;
    fs::path skills = api.app->skills.dir();
    events::Receiver global = events::subscribe_global(api.app->events);

    SkillsApi()
    {
        test::write_text(skills / "py/SKILL.md", "---\nname: py\ndescription: Python server\nserver: server.py\n---\nPy.");
        fs::copy_file(fs::path(SKILL_FIXTURES) / "server.py", skills / "py/server.py");
        test::write_text(skills / "emb/SKILL.md", "---\nname: emb\ndescription: Endpoint scripts\n---\nEmb.");
        test::write_text(skills / "emb/server/endpoints/echo.js", "return {args};");
        test::write_text(skills / "plain/SKILL.md", "---\nname: plain\ndescription: No server\nversion: 1.2.3\n---\nPlain.");
    }
    ~SkillsApi() override { api.app->skills.shutdown_all(); }

    // A wrong status is recorded as a failure without ending the test. A body that is not JSON
    // becomes a discarded value instead of an exception, so the caller's comparison fails next to
    // the logged reply.
    Json call(const std::string& method, const std::string& target, const std::string& body = {},
              unsigned status = 200, const std::string& company = {})
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!company.empty())
            headers.emplace_back("x-company-id", company);
        auto r = api.call(method, target, body, headers);
        EXPECT_EQ(r.status, status) << method << " " << target << ": " << r.body;
        return Json::parse(r.body, nullptr, false);
    }
    // The global events of these types seen so far, in order.
    std::vector<Json> events_of(std::string_view prefix)
    {
        // Reading consumes the queue, and events with another prefix are dropped too. A second
        // call therefore sees just what was published since the first, whatever prefix that one
        // asked for.
        std::vector<Json> out;
        while (auto e = global.try_next())
            if (e->type.starts_with(prefix))
                out.push_back(Json{{"type", e->type}, {"data", e->data}});
        return out;
    }
    std::optional<uint32_t> pid_of(const std::string& name)
    {
        // The reload comes first so that the answer reflects the current state. An unknown skill
        // and a skill without a running server both give nullopt.
        api.app->skills.reload();
        auto s = api.app->skills.get(name);
        return s ? s->pid : std::nullopt;
    }
};

std::vector<std::string> skill_names(const Json& list)
{
    std::vector<std::string> out;
    for (const auto& s : list["skills"])
        out.push_back(s["name"]);
    return out;
}

TEST_F(SkillsApi, ListIsPerCompanyAndSorted)
{
    Json list = call("GET", "/api/skills");
    // The folders were written as py, emb, plain, so this order has to come from the listing.
    EXPECT_EQ(skill_names(list), (std::vector<std::string>{"emb", "plain", "py"}));
    EXPECT_EQ(list["folder"], skills.string());
    EXPECT_EQ(list["company"], "default");

    std::string acme = api.app->companies().lock()->create("Acme")->id;
    Json theirs = call("GET", "/api/skills", "", 200, acme);
    EXPECT_EQ(theirs["company"], acme);
    // A new company starts with no skills of its own, and its folder differs from the default one.
    EXPECT_EQ(skill_names(theirs), std::vector<std::string>{});
    EXPECT_NE(theirs["folder"], list["folder"]);
    // The same name can be missing for one company and present for another.
    call("GET", "/api/skills/plain/config", "", 404, acme);
    call("GET", "/api/skills/plain/config");
}

TEST_F(SkillsApi, OpenFolderHandsThePathToXdgOpenAsOneArgument)
{
    test::TempDir bin;
    const fs::path record = bin.path() / "argv.txt";
    test::write_text(bin.path() / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                             record.string() + "'\n");
    // Without the execute bit the search along PATH would pass over this script.
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    // Putting the directory first makes the script win over an installed xdg-open. The variable is
    // declared after bin, so PATH is restored before the directory goes away.
    test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

    // The folder is removed so that its presence further down shows the endpoint had to create it.
    fs::remove_all(skills);
    {
        // With neither display variable set the request must fail and launch nothing. The inner
        // scope puts both variables back before the successful case.
        test::ScopedEnv no_display("DISPLAY", std::nullopt);
        test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
        Json refused = call("POST", "/api/skills/open-folder", "", 500);
        EXPECT_EQ(refused["ok"], false);
        EXPECT_FALSE(fs::exists(record));
    }
    test::ScopedEnv display("DISPLAY", ":99");
    EXPECT_EQ(call("POST", "/api/skills/open-folder"), Json::parse(R"({"ok": true})"));
    EXPECT_TRUE(fs::is_directory(skills));
    // The opener may still be running when the reply arrives, hence the polling. The shell creates
    // the file before printf fills it, so existence alone is not enough.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(record) && !test::read_text(record).empty(); }));
    // The canonical form resolves links in the temporary path. One line in the record means
    // exactly one argument was passed.
    EXPECT_EQ(test::read_text(record), fs::canonical(skills).string() + "\n");
}

TEST_F(SkillsApi, StartTwiceGivesOneUrlAndStopEndsTheProcessGroup)
{
    Json first = call("POST", "/api/skills/py/start");
    ASSERT_EQ(first["ok"], true) << first;
    EXPECT_EQ(first.begin().key(), "ok");
    const std::string url = first["url"];
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
    auto pid = pid_of("py");
    ASSERT_TRUE(pid);
    EXPECT_EQ(call("POST", "/api/skills/py/start")["url"], url);
    // An equal pid shows that the second start reused the running process; an equal URL alone
    // would not rule out a restart on the same port.
    EXPECT_EQ(pid_of("py"), pid);

    EXPECT_EQ(call("POST", "/api/skills/py/stop"), Json::parse(R"({"ok": true, "name": "py"})"));
    // A negative pid addresses the whole process group, and signal 0 merely probes for it. The
    // call fails once no member is left, so a surviving child of the server would be caught here.
    EXPECT_NE(::kill(-static_cast<pid_t>(*pid), 0), 0);
    EXPECT_FALSE(pid_of("py"));

    auto seen = events_of("skill.server.");
    // Two starts and one stop give three events: the second start is announced although it
    // launched no new process.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Json{{"type", "skill.server.started"}, {"data", {{"skill", "py"}, {"url", url}}}}));
    EXPECT_EQ(seen[1]["type"], "skill.server.started");
    EXPECT_EQ(seen[2], (Json{{"type", "skill.server.stopped"}, {"data", {{"skill", "py"}}}}));
}

TEST_F(SkillsApi, StartOutcomesOfEndpointScriptsNoServerAndUnknownNames)
{
    // This skill names no server in its front matter; the script under server/endpoints is enough
    // to make it startable.
    Json emb = call("POST", "/api/skills/emb/start");
    ASSERT_EQ(emb["ok"], true) << emb;
    EXPECT_EQ(call("POST", "/api/skills/emb/start")["url"], emb["url"]);
    call("POST", "/api/skills/emb/stop");

    // A start that cannot happen is still answered with status 200, the default in call; the
    // failure is in the ok field.
    EXPECT_EQ(call("POST", "/api/skills/plain/start"),
              Json::parse(R"({"ok": false, "error": "Skill 'plain' has no server"})"));
    EXPECT_EQ(call("POST", "/api/skills/ghost/start"),
              Json::parse(R"({"ok": false, "error": "Skill 'ghost' not found."})"));
    // Stopping is idempotent: an unknown name succeeds and even publishes a stopped event, which
    // is the fourth one counted below.
    EXPECT_EQ(call("POST", "/api/skills/ghost/stop"), Json::parse(R"({"ok": true, "name": "ghost"})"));
    auto seen = events_of("skill.server.");
    ASSERT_EQ(seen.size(), 4u);  // emb started twice, stopped; ghost stopped
    EXPECT_EQ(seen[3]["data"], Json::parse(R"({"skill": "ghost"})"));
}

TEST_F(SkillsApi, UninstallStopsTheServerSetsTheFolderAsideAndLeavesTheList)
{
    call("POST", "/api/skills/py/start");
    // The pid has to be taken before the uninstall, because afterwards the skill can no longer be
    // looked up.
    auto pid = pid_of("py");
    ASSERT_TRUE(pid);
    EXPECT_EQ(call("POST", "/api/skills/py/uninstall"), Json::parse(R"({"ok": true, "name": "py"})"));
    EXPECT_NE(::kill(-static_cast<pid_t>(*pid), 0), 0);
    EXPECT_TRUE(fs::exists(skills / "py.disabled" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(skills / "py"));
    EXPECT_EQ(skill_names(call("GET", "/api/skills")), (std::vector<std::string>{"emb", "plain"}));
    // This read also discards the server events from the start and the uninstall, leaving the
    // queue empty for the check at the end.
    EXPECT_EQ(events_of("skill.removed").size(), 1u);

    // A second uninstall says the skill is gone already; nothing moves.
    EXPECT_EQ(call("POST", "/api/skills/py/uninstall"),
              Json::parse(R"({"ok": false, "error": "Skill 'py' is already uninstalled."})"));
    EXPECT_TRUE(fs::exists(skills / "py.disabled" / "SKILL.md"));
    // A name with no folder set aside gets a different message from one that was uninstalled
    // before.
    EXPECT_EQ(call("POST", "/api/skills/never/uninstall"),
              Json::parse(R"({"ok": false, "error": "Skill 'never' not found"})"));

    // A folder already set aside under the same name: nothing moves, nothing
    // is announced, the skill stays.
    fs::create_directories(skills / "plain.disabled");
    // Unlike the two refusals above, which answer 200, the blocked move is reported as a server
    // error.
    Json clash = call("POST", "/api/skills/plain/uninstall", "", 500);
    EXPECT_EQ(clash["ok"], false);
    EXPECT_TRUE(fs::exists(skills / "plain" / "SKILL.md"));
    EXPECT_EQ(skill_names(call("GET", "/api/skills")), (std::vector<std::string>{"emb", "plain"}));
    EXPECT_TRUE(events_of("skill.removed").empty());
}

TEST_F(SkillsApi, ConfigurationFormAndSavedValues)
{
    EXPECT_EQ(call("GET", "/api/skills/plain/config"),
              Json::parse(R"({"ok": true, "name": "plain", "schema": {"fields": []}, "values": {}})"));
    EXPECT_EQ(call("GET", "/api/skills/ghost/config", "", 404),
              Json::parse(R"({"ok": false, "error": "Skill 'ghost' not found"})"));
    // Valid JSON of another shape is passed through as the schema, while unparsable text falls
    // back to the empty form.
    test::write_text(skills / "emb/config.json", "[1, 2]");
    EXPECT_EQ(call("GET", "/api/skills/emb/config")["schema"], Json::parse("[1, 2]"));
    test::write_text(skills / "emb/config.json", "{broken");
    EXPECT_EQ(call("GET", "/api/skills/emb/config")["schema"], Json::parse(R"({"fields": []})"));

    test::write_text(skills / "plain/config.json", R"({"fields": [
        {"key": "port", "type": "number", "default": 3000},
        {"key": "debug", "type": "boolean", "default": true},
        {"key": "name"},
        {"key": 7},
        {"key": "port", "type": "number"}]})");
    // The string "8080" is not taken as a number, the undeclared "extra" is dropped, the field
    // with key 7 is skipped, and 12 becomes text. For "debug" the result true equals the default,
    // so it does not tell whether "Yes" was understood.
    Json saved = call("POST", "/api/skills/plain/config",
                      R"({"values": {"port": "8080", "debug": "Yes", "extra": 1, "name": 12}})");
    // The second "port" declaration has no default: null, at the first place.
    EXPECT_EQ(saved["values"].dump(), R"({"port":null,"debug":true,"name":"12"})");
    saved = call("POST", "/api/skills/plain/config", R"({"values": {"port": 8080}})");
    // Saving replaces the earlier values instead of merging them, and "debug" stays absent despite
    // its default. Numbers are kept as doubles, so 8080 comes back as 8080.0.
    EXPECT_EQ(saved["values"].dump(), R"({"port":8080.0})");
    EXPECT_EQ(test::read_text(skills / "plain/config.values.json"), "{\n  \"port\": 8080.0\n}");
    EXPECT_EQ(call("GET", "/api/skills/plain/config")["values"].dump(), R"({"port":8080.0})");

    EXPECT_EQ(call("POST", "/api/skills/plain/config", R"({"values": []})", 400)["error"], "values must be an object");
    EXPECT_EQ(call("POST", "/api/skills/plain/config", R"({"values": null})", 400)["error"], "values must be an object");
    EXPECT_EQ(call("POST", "/api/skills/ghost/config", R"({"values": {}})", 404)["error"], "Skill 'ghost' not found");
    // A body without "values" must be refused, but the exact error status is left open.
    EXPECT_GE(api.call("POST", "/api/skills/plain/config", "{}").status, 400u);
    // The file still holds the last good save after the refused requests.
    EXPECT_EQ(test::read_text(skills / "plain/config.values.json"), "{\n  \"port\": 8080.0\n}");

    // A values file that cannot be written: an error, not success.
    fs::remove(skills / "plain/config.values.json");
    // A non-empty directory at that path can neither be opened for writing nor be replaced by
    // renaming a file over it.
    fs::create_directories(skills / "plain/config.values.json/in-the-way");
    Json refused = call("POST", "/api/skills/plain/config", R"({"values": {"port": 1}})", 500);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("Could not save config: "));
}

}  // namespace
