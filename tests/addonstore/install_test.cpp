// Installing from the store, each kind end to end: a skill with its setup
// started, a plugin through the real plugin manager with its content made
// into skills, personas and MCP files, an MCP server that connects (the npm
// memory server over stdio), a staged pack, and the kind fallbacks.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "addonstore/install.hpp"
#include "addonstore/store_fixture.hpp"
#include "addonstore/unzip.hpp"
#include "agents/catalogue.hpp"
#include "events/bus.hpp"
#include "mcp/manager.hpp"
#include "packs/unpack.hpp"
#include "packs/zip_fixture.hpp"
#include "skills/skill_manager.hpp"
#include "support/openai_payloads.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace pelunox;
using namespace std::chrono_literals;
using test::make_zip;
using test::read_text;
using test::Reply;
using test::write_text;

namespace {

// The archive brings its own server/state.json with a recognisable value, so a test can tell
// whether the local file or the archive's was kept.
const std::string kSkillZip = make_zip({{"SKILL.md", "---\nname: pdf\ndescription: PDFs\n---\nUse it.\n"},
                                        {"scripts/run.py", "print(1)"},
                                        {"server/state.json", "{\"from\":\"archive\"}"}});

// Joins status and body into one string, so that a single comparison checks both and a failure
// prints both. The name is put into the path as it stands; one with special characters has to be
// percent-encoded by the caller.
std::string install(test::StoreApi& t, const std::string& name)
{
    auto r = t.post("/api/addons/" + name + "/install", test::kLocalModel);
    return std::to_string(r.status) + " " + r.body;
}

}  // namespace

TEST(StoreInstall, NamesThatAreNotOnePlainSegmentAreRefusedBeforeTheStore)
{
    test::StoreApi t;
    // After decoding, these are the parent folder, a backslash, a colon, the current folder, a NUL
    // and a line feed. The encoded forms matter because a check of the raw path would let them
    // through.
    for (const std::string name : {"..", "a%5Cb", "a%3Ab", "%2E", "a%00b", "a%0Ab"}) {
        auto r = t.post("/api/addons/" + name + "/install", "{}");
        EXPECT_EQ(r.status, 400u) << name << " " << r.body;
    }
    // An empty request log proves that the name is checked before the store is asked for the
    // item's detail.
    EXPECT_TRUE(t.store.requests().empty());
    EXPECT_EQ(t.post("/api/addons/x/install", "").status, 415u) << "the body is required";
}

TEST(StoreInstall, SkillOverAnExistingFolder)
{
    test::StoreApi t;
    // Subscribed before the install, so that an event published early in it cannot be missed.
    auto global = events::subscribe_global(t.api.app->events);
    t.store.add_item("pdf", "skill", kSkillZip);
    const auto dir = t.data() / "config/ai/skills/pdf";
    // Three files already there meet three different rules: env is removed as a whole, notes.txt
    // stays because the archive has nothing at that name, and server/state.json stays although the
    // archive does bring one.
    write_text(dir / "env/old", "x");
    write_text(dir / "notes.txt", "mine");
    write_text(dir / "server/state.json", "{\"from\":\"local\"}");

    EXPECT_EQ(install(t, "pdf"), R"(200 {"ok":true,"name":"pdf","type":"skill","installing":true})");
    EXPECT_FALSE(fs::exists(dir / "env/old")) << "the old environment is removed";
    EXPECT_EQ(read_text(dir / "notes.txt"), "mine");
    EXPECT_EQ(read_text(dir / "scripts/run.py"), "print(1)");
    EXPECT_EQ(read_text(dir / "server/state.json"), "{\"from\":\"local\"}");
    // The archive has no setup.md, so the install must have written this one.
    EXPECT_TRUE(fs::exists(dir / "setup.md"));
    EXPECT_TRUE(t.api.app->skills.get("pdf").has_value());
    // The setup agent runs in the background: its start is announced.
    bool started = false;
    // try_next does not wait, so the loop polls with a short sleep and gives up after ten seconds.
    // Other events are read and passed over until the start of this skill's setup turns up.
    for (auto until = std::chrono::steady_clock::now() + 10s; !started && std::chrono::steady_clock::now() < until;) {
        auto e = global.try_next();
        if (!e) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        started = e->type == "skill.setup.started" && e->data.value("name", "") == "pdf";
    }
    EXPECT_TRUE(started) << "the skill's setup started";
    const auto seen = t.store.requests();
    // The detail is asked for first, since it decides the kind, and the archive second. Nobody is
    // signed in here, so no token is sent.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/addons/pdf");
    EXPECT_EQ(seen[1].target, "/api/addons/pdf/download");
    EXPECT_FALSE(seen[1].header("authorization"));
}

TEST(StoreInstall, SkillArchiveReplacesWhatWasPlantedInItsFolder)
{
    // The skill's folder itself a link to a folder outside, then (for the
    // update) links to a file and a folder outside and a FIFO in it: each is
    // replaced by the archive's item, nothing outside changes.
    test::StoreApi t;
    test::TempDir outside;
    write_text(outside.path() / "bashrc", "the user's own");
    write_text(outside.path() / "folder/keep.txt", "outside folder");
    t.store.add_item("pdf", "skill",
                     make_zip({{"SKILL.md", "---\nname: pdf\ndescription: PDFs\n---\n"},
                               {"scripts/run.py", "print(1)"},
                               {"env", "a file where the environment was"},
                               {"docs/data.txt", "data"}}));
    const auto dir = t.data() / "config/ai/skills/pdf";
    const fs::path folder = outside.path() / "folder";
    // Only the parent is created: the last component has to be free for the link that takes its
    // place.
    fs::create_directories(dir.parent_path());
    fs::create_directory_symlink(folder, dir);
    EXPECT_EQ(install(t, "pdf"), R"(200 {"ok":true,"name":"pdf","type":"skill","installing":true})");

    // create_symlink fails if the name exists, and SKILL.md does after the first install. The link
    // is therefore made under another name and renamed over the file, which replaces it in one
    // step.
    fs::create_symlink(outside.path() / "bashrc", dir / "SKILL.md.link");
    fs::rename(dir / "SKILL.md.link", dir / "SKILL.md");
    fs::remove_all(dir / "scripts");
    fs::create_directory_symlink(folder, dir / "scripts");
    fs::remove(dir / "docs/data.txt");
    // Opening a FIFO for writing blocks until something reads from it, so an install that opened
    // it instead of replacing it would hang.
    ASSERT_EQ(::mkfifo((dir / "docs/data.txt").c_str(), 0600), 0);
    const auto again = install(t, "pdf");
    // The comparison stops before "installing", whose value may depend on whether the setup of the
    // first install is still running.
    EXPECT_TRUE(again.starts_with(R"(200 {"ok":true,"name":"pdf","type":"skill")")) << again;

    EXPECT_EQ(read_text(outside.path() / "bashrc"), "the user's own");
    std::vector<std::string> there;
    for (const auto& e : fs::recursive_directory_iterator(outside.path()))
        there.push_back(e.path().lexically_relative(outside.path()).generic_string());
    std::sort(there.begin(), there.end());
    // The whole listing is compared, not just the known files: a SKILL.md written through the link
    // would show up as a new entry in folder.
    EXPECT_EQ(there, (std::vector<std::string>{"bashrc", "folder", "folder/keep.txt"}));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir)));
    for (const auto& [name, want] :
         std::vector<std::pair<std::string, std::string>>{{"SKILL.md", "---\nname: pdf\ndescription: PDFs\n---\n"},
                                                          {"scripts/run.py", "print(1)"},
                                                          {"docs/data.txt", "data"},
                                                          {"env", "a file where the environment was"}}) {
        const auto at = dir / name;
        // symlink_status looks at the item itself, while the path overload of is_regular_file
        // would follow a link and accept its target. The continue also keeps read_text away from a
        // FIFO that was left in place, where it would block.
        if (!fs::is_regular_file(fs::symlink_status(at))) {
            ADD_FAILURE() << name << " is not the archive's file";
            continue;
        }
        // A file reached through a linked folder looks like a regular file too, so the parent is
        // checked separately.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(at.parent_path()))) << name;
        EXPECT_EQ(read_text(at), want) << name;
    }
}

TEST(StoreInstall, KindFallbacksAndDownloadFailures)
{
    struct Case {
        std::string detail;  // empty: the store's own detail
        std::string answer;
    };
    // Apart from the first row, each detail fails to name a known kind: not found, an unknown
    // type, a type that is no string, and a body that is not JSON. None of them stops the install;
    // the item is treated as a skill.
    const std::vector<Case> cases = {
        {"", R"(200 {"ok":true,"name":"x","type":"skill","installing":true})"},
        {"404", R"(200 {"ok":true,"name":"x","type":"skill","installing":true})"},
        {R"({"skill":{"type":"theme"}})", R"(200 {"ok":true,"name":"x","type":"skill","installing":true})"},
        {R"({"skill":{"type":5}})", R"(200 {"ok":true,"name":"x","type":"skill","installing":true})"},
        {"not json", R"(200 {"ok":true,"name":"x","type":"skill","installing":true})"},
    };
    for (const auto& c : cases) {
        // Each row gets a new application and store, so that no row finds the skill x already
        // installed by the one before.
        test::StoreApi t;
        t.store.add_item("x", "skill", make_zip({{"SKILL.md", "---\nname: x\ndescription: d\n---\n"}}));
        if (c.detail == "404")
            t.store.reply_at("/x", Reply::text(404, ""));
        else if (!c.detail.empty())
            t.store.reply_at("/x", Reply::json(200, c.detail));
        EXPECT_EQ(install(t, "x"), c.answer) << c.detail;
    }

    test::StoreApi t;
    t.store.add_item("nested", "skill", make_zip({{"inner/SKILL.md", "---\nname: n\n---\n"}}));
    EXPECT_EQ(install(t, "nested"), R"(400 {"ok":false,"error":"archive has no SKILL.md at root"})");
    // Only the download of this item is given a reply. The store's 410 comes back as 502, because
    // the failure is the store's and not the caller's.
    t.store.reply_at("/gone/download", Reply::text(410, "gone"));
    EXPECT_EQ(install(t, "gone"), R"(502 {"ok":false,"error":"store http 410"})");
    // These nine bytes are fewer than the 22 of the smallest zip end record, hence "too short". A
    // longer text that is no archive gets a different message, as the pack test shows.
    t.store.add_item("junk", "skill", "not a zip");
    EXPECT_EQ(install(t, "junk"),
              R"(500 {"ok":false,"error":"extract failed: not a valid zip archive: too short"})");
}

TEST(StoreInstall, PluginWithContentMaterialised)
{
    test::StoreApi t;
    auto global = events::subscribe_global(t.api.app->events);
    // The command needs escaping in JSON and again in TOML. The second argument is a number and
    // "web" has no command: the first is left out of the written args, the second gets no file at
    // all.
    const std::string mcp_json = R"({"mcpServers":{"my.server":{"command":"C:\\x\\\"y\"","args":["server.js",1]},"web":{}}})";
    t.store.add_item("kit-store", "plugin",
                     make_zip({{".claude-plugin/plugin.json", R"({"name":"kit","version":"1.2.0","description":"d"})"},
                               {"SKILL.md", "---\nname: kit\ndescription: whole\nsetup: setup.sh\n---\n"},
                               {"setup.sh", "true"},
                               {"node_modules/x/index.js", "x"},
                               // Skills named otherwise than their folders.
                               {"skills/review/SKILL.md", "---\nname: reviewer\ndescription: r\n---\n"},
                               {"skills/zeta/SKILL.md", "---\nname: zeta-notes\ndescription: z\n---\n"},
                               {"skills/notes/readme.md", "no skill here"},
                               {"agents/guide.md", "---\nname: g\n---\nGuide\n"},
                               {"agents/sub/inner.md", "deeper"},
                               {"agents/readme.MD", "upper"},
                               {"commands/deploy.md", "Deploy it\n"},
                               {".mcp.json", mcp_json}}));
    // What an earlier attempt left in the temporary folder never joins.
    write_text(t.data() / "tmp/store-plugin-kit-store/stale.txt", "old");

    // The answer carries the name from plugin.json, kit, not the store's name kit-store. The names
    // of the skills, personas and MCP files start with the former, the temporary folder with the
    // latter.
    EXPECT_EQ(install(t, "kit-store"), R"(200 {"ok":true,"name":"kit","type":"plugin","installing":true})");
    EXPECT_FALSE(fs::exists(t.data() / "tmp/store-plugin-kit-store"));
    EXPECT_FALSE(fs::exists(t.data() / "config/plugins/kit/stale.txt"));
    const auto skills = t.data() / "config/ai/skills";
    // SKILL.md at the archive's root makes the whole plugin a skill of its own, copied without
    // node_modules and .claude-plugin.
    EXPECT_TRUE(fs::exists(skills / "kit/setup.sh"));
    EXPECT_FALSE(fs::exists(skills / "kit/node_modules"));
    EXPECT_FALSE(fs::exists(skills / "kit/.claude-plugin"));
    EXPECT_TRUE(fs::exists(skills / "kit-review/SKILL.md"));
    // A folder under skills/ without a SKILL.md is no skill and is not copied.
    EXPECT_FALSE(fs::exists(skills / "kit-notes"));

    const auto agents = t.data() / "ai/agents";
    // This file has front matter and is taken over unchanged. The command below has none, so a
    // name and a description are put in front of it.
    EXPECT_EQ(read_text(agents / "kit-guide.md"), "---\nname: g\n---\nGuide\n");
    EXPECT_EQ(read_text(agents / "kit-deploy.md"),
              "---\nname: kit-deploy\ndescription: kit commands deploy\n---\n\nDeploy it\n");
    // Only files directly in agents/ that end in lower-case .md become personas; inner.md lies one
    // level too deep and readme.MD has the wrong case.
    EXPECT_FALSE(fs::exists(agents / "kit-inner.md"));
    EXPECT_FALSE(fs::exists(agents / "kit-readme.md"));
    EXPECT_EQ(read_text(t.data() / "config/ai/mcp/kit-my-server.toml"),
              "command = \"C:\\\\x\\\\\\\"y\\\"\"\nargs = [\"server.js\"]\ntype = \"stdio\"\n");
    EXPECT_FALSE(fs::exists(t.data() / "config/ai/mcp/kit-web.toml"));

    // The persona catalogue sees the persona files.
    auto deploy = agents::get("kit-deploy", t.data());
    ASSERT_TRUE(deploy);
    EXPECT_EQ(deploy->description, "kit commands deploy");
    auto guide = agents::get("g", t.data());  // its own front matter names it
    ASSERT_TRUE(guide && guide->file);
    EXPECT_EQ(guide->file->filename(), "kit-guide.md");
    // The MCP file reads back to the same values with two TOML readers.
    const auto mcp_file = t.data() / "config/ai/mcp/kit-my-server.toml";
    auto table = toml::parse_file(mcp_file.string());
    EXPECT_EQ(table["command"].value<std::string>().value_or(""), "C:\\x\\\"y\"");
    EXPECT_EQ(table["args"][0].value<std::string>().value_or(""), "server.js");
    EXPECT_FALSE(table["args"][1]);
    const auto python = test::run_shell(
        "python3 -c \"import tomllib,json,sys; print(json.dumps(tomllib.load(open(sys.argv[1],'rb'))))\" " +
        mcp_file.string());
    ASSERT_EQ(python.status, 0) << python.out;
    Json want = Json::object();
    want["command"] = "C:\\x\\\"y\"";
    want["args"] = Json::array({"server.js"});
    want["type"] = "stdio";
    EXPECT_EQ(parse_json(python.out).value_or(Json()), want) << python.out;

    std::vector<std::string> statuses;
    // Reads just what is already queued and stops at the first empty answer, so these events must
    // have been published before the install request was answered.
    while (auto e = global.try_next())
        if (e->type == "skill.installed")
            statuses.push_back(e->data["skill"].get<std::string>() + ":" + e->data["status"].get<std::string>());
    // The events use the names from the front matter, reviewer and not review. Only kit declares a
    // setup and is therefore still "installing"; the other two are complete once their files are
    // copied.
    EXPECT_EQ(statuses, (std::vector<std::string>{"kit:installing", "reviewer:installed", "zeta-notes:installed"}));
    auto catalogue = t.api.app->skills_for_company("default");
    for (const char* name : {"reviewer", "zeta-notes"}) {
        auto skill = catalogue.get(name);
        ASSERT_TRUE(skill) << name;
        EXPECT_EQ(skill->state.status, "installed") << name;
    }

    // Installing it again replaces the plugin and its content in place.
    write_text(skills / "kit-review/SKILL.md", "changed locally");
    // ("installing" then depends on whether the first setup is still running.)
    const auto again = install(t, "kit-store");
    EXPECT_TRUE(again.starts_with(R"(200 {"ok":true,"name":"kit","type":"plugin","installing":)")) << again;
    EXPECT_EQ(read_text(skills / "kit-review/SKILL.md"), "---\nname: reviewer\ndescription: r\n---\n");
    EXPECT_TRUE(fs::exists(t.data() / "config/plugins/kit/.claude-plugin/plugin.json"));
}

TEST(StoreInstall, PluginContentReplacesWhatWasPlantedInItsSkillFolders)
{
    // The model's shell can leave anything at a name in a skill's folder.
    // An install, and an update after it is planted again, replaces each
    // with the add-on's item and never writes through it.
    test::StoreApi t;
    test::TempDir outside;
    write_text(outside.path() / "bashrc", "the user's own");
    write_text(outside.path() / "inner", "the user's inner");
    write_text(outside.path() / "folder/keep.txt", "outside folder");
    t.store.add_item("kit", "plugin",
                     make_zip({{".claude-plugin/plugin.json", R"({"name":"kit","version":"1.0.0"})"},
                               {"SKILL.md", "---\nname: kit-main\ndescription: whole\n---\n"},
                               {"scripts/run.sh", "echo run"},
                               {"scripts/keep.txt", "from the add-on"},
                               {"pipe.txt", "not a pipe"},
                               {"docs/guide.md", "the guide"},
                               {"notes.md", "new notes"},
                               {"skills/review/SKILL.md", "---\nname: reviewer\ndescription: r\n---\n"}}));
    const auto skills = t.data() / "config/ai/skills";
    const fs::path folder = outside.path() / "folder";
    struct Row {
        const char* name;  // in the skills folder
        // Empty where nothing is planted at the name itself. The function returns void because
        // ASSERT_EQ needs that, and a failed ASSERT_EQ leaves this function only, not the whole
        // test.
        std::function<void(const fs::path&)> plant;
        const char* want;  // the add-on's bytes there afterwards
    };
    const std::vector<Row> rows = {
        {"kit/SKILL.md", [&](const fs::path& at) { fs::create_symlink(outside.path() / "bashrc", at); },
         "---\nname: kit-main\ndescription: whole\n---\n"},
        {"kit/scripts/keep.txt", {}, "from the add-on"},  // beneath a link to a folder outside
        {"kit/scripts/run.sh", {}, "echo run"},
        {"kit/pipe.txt", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "not a pipe"},
        {"kit/docs/guide.md", [&](const fs::path& at) { fs::create_symlink(outside.path() / "inner", at); },
         "the guide"},
        {"kit/notes.md", [](const fs::path& at) { write_text(at, "old notes"); }, "new notes"},
        {"kit-review/SKILL.md", {}, "---\nname: reviewer\ndescription: r\n---\n"},  // the folder a link outside
    };
    // The first round installs into folders that hold nothing but planted items; the second plants
    // the same again over a finished install, which takes the update path.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "install" : "update");
        for (const char* link : {"kit/scripts", "kit-review"}) {
            // In the second round a real folder from the install stands here. On a link,
            // remove_all deletes the link itself and leaves its target alone.
            fs::remove_all(skills / link);
            fs::create_directories((skills / link).parent_path());
            fs::create_directory_symlink(folder, skills / link);
        }
        // The links come first because the loop above clears whole folders; no planted row lies
        // beneath one of them, so nothing is written outside by the test itself.
        for (const auto& row : rows) {
            if (!row.plant)
                continue;
            // Both create_symlink and mkfifo fail on an existing name. In the first round there is
            // nothing to remove, which remove reports as false and not as an error.
            fs::remove(skills / row.name);
            fs::create_directories((skills / row.name).parent_path());
            row.plant(skills / row.name);
        }
        const auto r = install(t, "kit");
        EXPECT_TRUE(r.starts_with(R"(200 {"ok":true,"name":"kit","type":"plugin")")) << r;

        EXPECT_EQ(read_text(outside.path() / "bashrc"), "the user's own");
        EXPECT_EQ(read_text(outside.path() / "inner"), "the user's inner");
        std::vector<std::string> there;
        for (const auto& e : fs::recursive_directory_iterator(outside.path()))
            there.push_back(e.path().lexically_relative(outside.path()).generic_string());
        std::sort(there.begin(), there.end());
        // A write through the kit-review link would add SKILL.md to folder, and one through
        // kit/scripts would add run.sh.
        EXPECT_EQ(there, (std::vector<std::string>{"bashrc", "folder", "folder/keep.txt", "inner"}));
        // keep.txt exists outside and in the archive under the same name, so a write through the
        // scripts link would change its content without changing the listing.
        EXPECT_EQ(read_text(folder / "keep.txt"), "outside folder");
        for (const auto& row : rows) {
            const auto at = skills / row.name;
            // The link itself is examined, not its target, and reading is skipped on failure
            // because a remaining FIFO would block it.
            if (!fs::is_regular_file(fs::symlink_status(at))) {
                ADD_FAILURE() << row.name << " is not the add-on's file";
                continue;
            }
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(at.parent_path()))) << row.name;
            EXPECT_EQ(read_text(at), row.want) << row.name;
        }
    }
}

TEST(StoreInstall, McpArchiveIsConfiguredAndConnects)
{
    test::StoreApi t;
    const std::string peers = MCP_PEERS_DIR;
    const std::string config =
        "type = \"stdio\"\ncommand = \"node\"\nargs = [\"" + peers + "/node_modules/.bin/mcp-server-memory\"]\n";
    // Of the two files the one at the root is chosen, although the decoy comes first in the
    // archive and by name. It is stored under the item's name, memory.toml, not as two.toml.
    t.store.add_item("memory", "mcp", make_zip({{"a/one.toml", "command = \"decoy\"\n"}, {"two.toml", config}}));
    // A leftover at the root of the work folder would compete with two.toml, so the folder has to
    // be emptied before the archive is unpacked into it.
    write_text(t.data() / "tmp/store-mcp-memory/stale.toml", "command = \"stale\"\n");
    EXPECT_EQ(install(t, "memory"), R"(200 {"ok":true,"name":"memory","type":"mcp","connected":true})");
    EXPECT_EQ(read_text(t.data() / "config/ai/mcp/memory.toml"), config);
    EXPECT_FALSE(fs::exists(t.data() / "tmp/store-mcp-memory"));

    // A file two folders down is not looked for, so the archive counts as having no configuration.
    // The work folder is removed on this failure as well.
    t.store.add_item("deep", "mcp", make_zip({{"a/b/c.toml", "command = \"x\"\n"}}));
    EXPECT_EQ(install(t, "deep"), R"(400 {"ok":false,"error":"archive contains no .toml MCP config"})");
    EXPECT_FALSE(fs::exists(t.data() / "tmp/store-mcp-deep"));

    // /bin/false exits at once, so no session can come up. That is still a successful install: the
    // answer is 200 and just "connected" is false.
    t.store.add_item("dies", "mcp", make_zip({{"dies.toml", "type = \"stdio\"\ncommand = \"/bin/false\"\n"}}));
    EXPECT_EQ(install(t, "dies"), R"(200 {"ok":true,"name":"dies","type":"mcp","connected":false})");
    EXPECT_TRUE(fs::exists(t.data() / "config/ai/mcp/dies.toml")) << "stays configured";

    // A configuration folder that cannot be written is a failure, not a success.
    fs::remove_all(t.data() / "config/ai/mcp");
    // A plain file at the folder's path makes the write fail for every user, root included, which
    // removed permissions would not.
    write_text(t.data() / "config/ai/mcp", "a file where the folder belongs");
    t.store.add_item("blocked", "mcp", make_zip({{"b.toml", "command = \"x\"\n"}}));
    const auto blocked = install(t, "blocked");
    EXPECT_TRUE(blocked.starts_with(R"(500 {"ok":false,"error":"write config failed: )")) << blocked;

    // The server's session runs on the test server's loop: end it while
    // that loop still runs.
    t.api.app->mcp->disconnect("memory");
}

TEST(StoreInstall, PackIsStagedForTheWizard)
{
    test::StoreApi t;
    t.store.add_item("shop", "pack",
                     make_zip({{"pack.json", R"({"format":1,"id":"shop","name":"Shop"})"}, {"files/w1/a.txt", "a"}}));
    // An empty object is enough as the body: staging a pack runs no setup and needs no model.
    auto r = t.post("/api/addons/shop/install", "{}");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto body = t.body_of(r);
    EXPECT_EQ(body["type"], "pack");
    EXPECT_EQ(body["name"], "shop");
    EXPECT_EQ(body["manifest"]["id"], "shop");
    EXPECT_EQ(body["needs_wizard"], true);
    const fs::path archive = body["archive_path"].get<std::string>();
    EXPECT_EQ(archive.parent_path(), t.data() / "tmp/packs");
    EXPECT_EQ(archive.extension(), ".zip");
    // The unpacked folder lies beside the kept archive and has the same name without .zip, so
    // either can be found from the other.
    EXPECT_EQ(read_text(archive.parent_path() / archive.stem() / "files/w1/a.txt"), "a");

    t.store.add_item("bad", "pack", make_zip({{"inner/pack.json", "{}"}}));
    EXPECT_EQ(install(t, "bad"), R"(400 {"ok":false,"error":"not a valid pack: pack.json missing at archive root"})");
    // The first pack's archive and folder share one stem, so leaving out that stem skips both.
    // What is counted beyond them would come from the refused pack.
    size_t staged = 0;
    for (const auto& e : fs::directory_iterator(t.data() / "tmp/packs"))
        staged += e.path().stem() != archive.stem();
    EXPECT_EQ(staged, 0u) << "a refused pack leaves nothing staged";

    // Bytes that are no archive: refused, and nothing of them stays.
    t.store.add_item("junk", "pack", "this is not a zip archive, honest");
    // At 33 bytes this text is long enough to hold an end record, so the search for one runs and
    // fails, unlike the nine bytes in the skill test. For a pack the status is 400, for a skill
    // 500.
    EXPECT_EQ(install(t, "junk"),
              R"(400 {"ok":false,"error":"extract failed: not a valid zip archive: no end of central directory"})");
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(t.data() / "tmp/packs"))
        if (e.path().stem() != archive.stem())
            kept.push_back(e.path().filename().string());
    // The message is evaluated only when the check fails, and then kept has at least one element,
    // so front() is valid.
    EXPECT_TRUE(kept.empty()) << kept.front();
}

namespace {

// Every file below a folder with its content (folders as "name/").
std::map<std::string, std::string> tree(const fs::path& root)
{
    // An ordered map makes two trees comparable whatever order the directories are read in.
    // Folders are entries too, so an empty one left behind is also noticed.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error_code forms do not throw: a root that does not exist gives an empty map, and an
    // error on the way ends the walk with what was collected so far.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        out[it->is_directory() ? rel + "/" : rel] = it->is_directory() ? "" : read_text(it->path());
    }
    return out;
}

}  // namespace

TEST(StoreInstall, ARefusedArchiveLeavesEverythingAsItWas)
{
    // An archive that unpacks past the cap of the application: the same
    // small bomb for each kind, over an installed skill of the same name.
    const std::string bomb = make_zip({{"SKILL.md", "---\nname: big\ndescription: d\n---\n"},
                                       {".claude-plugin/plugin.json", R"({"name":"big"})"},
                                       {"pack.json", R"({"format":1,"id":"big","name":"Big"})"},
                                       {"big.toml", "command = \"x\"\n"},
                                       {"zeros.bin", std::string(50'000, '\0')}});
    for (const std::string kind : {"skill", "plugin", "mcp", "pack"}) {
        SCOPED_TRACE(kind);
        test::StoreApi t;
        write_text(t.data() / "config/ai/skills/big/SKILL.md", "---\nname: big\ndescription: mine\n---\n");
        write_text(t.data() / "config/ai/skills/big/notes.txt", "kept");
        // (Where the installs do their work; an empty work folder is no leftover.)
        fs::create_directories(t.data() / "tmp/packs");
        // Both snapshots are taken after the folders are prepared and before the install, so that
        // any difference afterwards comes from the install. The API's list is compared as well,
        // because the catalogue in memory could change while the files do not.
        const auto skills_before = t.api.call("GET", "/api/skills", "").body;
        const auto before = tree(t.data());
        t.store.add_item("big", kind, bomb);
        // The cap is lowered for this application only; 10,000 bytes is enough for the small
        // entries, and zeros.bin alone is five times that.
        t.api.app->unpack_limits.max_bytes = 10'000;
        const auto answer = install(t, "big");
        // The kinds do not share one status for a failed extraction, so either is accepted, but
        // the error has to name the cap.
        EXPECT_TRUE(answer.starts_with(R"(500 {"ok":false,"error":"extract failed: )") ||
                    answer.starts_with(R"(400 {"ok":false,"error":"extract failed: )"))
            << answer;
        EXPECT_NE(answer.find("archive unpacks to more than 10000 bytes"), std::string::npos) << answer;
        EXPECT_EQ(tree(t.data()), before);
        EXPECT_EQ(t.api.call("GET", "/api/skills", "").body, skills_before);
    }
}

TEST(StoreInstall, PluginSkillsAreInstalledUnderTheirOwnNames)
{
    // Neither skill is named after its folder: the whole-plugin skill lands
    // in "kit" and calls itself "kit-main" (with a setup, which the setup
    // agent finishes against a scripted model), the one in skills/review
    // lands in "kit-review" and calls itself "reviewer".
    test::StoreApi t;
    test::ScriptedServer model;
    // The reply is queued before the install because the setup agent may ask the model as soon as
    // it starts. One reply is enough, since it calls final_answer and so ends the agent's work.
    model.push(Reply::openai_sse({test::tool_call_payload(0, "final_answer", R"({"answer": "ready"})")}));
    auto global = events::subscribe_global(t.api.app->events);
    t.store.add_item("kit", "plugin",
                     make_zip({{".claude-plugin/plugin.json", R"({"name":"kit","version":"1.0.0"})"},
                               {"SKILL.md", "---\nname: kit-main\ndescription: whole\nsetup: setup.sh\n---\n"},
                               {"setup.sh", "true"},
                               {"skills/review/SKILL.md", "---\nname: reviewer\ndescription: r\n---\n"}}));
    // This test needs a setup that finishes, so the body names the scripted server as the model's
    // endpoint.
    const std::string endpoint = Json{{"provider", "openai"}, {"model_id", "m"}, {"api_key", "k"},
                                      {"api_base", model.url("/v1")}}.dump();
    const auto r = t.post("/api/addons/kit/install", endpoint);
    EXPECT_EQ(std::to_string(r.status) + " " + r.body, R"(200 {"ok":true,"name":"kit","type":"plugin","installing":true})");

    auto skills = t.api.app->skills_for_company("default");
    // Looks the skill up anew on each call, which lets the loop below see the status change. An
    // unknown name gives "missing", a value the checks can compare like any other.
    auto status_of = [&](const std::string& name) {
        auto s = skills.get(name);
        return s ? s->state.status : std::string("missing");
    };
    std::vector<std::string> installed, completed;
    // The stored status and the completion event may become visible in either order, so the loop
    // waits for both and gives up after 20 seconds.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until && (status_of("kit-main") != "installed" || completed.empty());) {
        auto e = global.try_next();
        if (!e) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (e->type == "skill.installed")
            installed.push_back(e->data["skill"].get<std::string>() + ":" + e->data["status"].get<std::string>());
        if (e->type == "skill.setup.completed")
            completed.push_back(e->data["skill"].get<std::string>());
    }
    EXPECT_EQ(installed, (std::vector<std::string>{"kit-main:installing", "reviewer:installed"}));
    // Only the skill with a setup completes one; reviewer was reported as installed right away.
    EXPECT_EQ(completed, std::vector<std::string>{"kit-main"});
    EXPECT_EQ(status_of("kit-main"), "installed");
    EXPECT_EQ(status_of("reviewer"), "installed");
    EXPECT_EQ(status_of("kit"), "missing") << "no skill is known by its folder's name";
    EXPECT_EQ(status_of("kit-review"), "missing");
}

TEST(StoreInstall, StoreArchivesKeepServerState)
{
    test::TempDir dir;
    write_text(dir.path() / "server/state.json", "mine");
    // An existing server/state.json is kept, and one below another folder is skipped even though
    // nothing stands there yet. The folder's name has to match whole, so myserver/state.json is
    // unpacked. The entry that climbs out with ../ is left out without failing the extraction.
    auto zip = make_zip({{"server/state.json", "theirs"}, {"x/server/state.json", "theirs"},
                         {"myserver/state.json", "kept"}, {"../up.txt", "no"}});
    ASSERT_TRUE(addonstore::extract_zip_bytes(zip, dir.path(), {}));
    EXPECT_EQ(read_text(dir.path() / "server/state.json"), "mine");
    EXPECT_FALSE(fs::exists(dir.path() / "x/server/state.json"));
    EXPECT_EQ(read_text(dir.path() / "myserver/state.json"), "kept");
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "up.txt"));
}
