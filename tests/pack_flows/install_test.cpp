// Planning and installing staged packs over a real socket: the conflict
// table, the install's outcome (staff, rooms, workflows, settings file,
// remaining requirements, registry), what failures leave behind, the
// staged-archive check, and hostile packs made by Python's zipfile.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companies/company_store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "groups/group_store.hpp"
#include "pack_flows/install.hpp"
#include "pack_flows/pack_fixture.hpp"
#include "packs/registry.hpp"
#include "packs/zip_fixture.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"

using namespace pelunox;
using namespace pelunox::test;

namespace {

// The description parameter lets a test carry a "pack:workspace:..." reference in an ordinary text
// field, so it can check that the install rewrites it in the published workflow.
std::string workflow_file(const std::string& id, const std::string& description = "")
{
    auto wf = on_demand_workflow(id);
    wf.description = description;
    return wf.to_pretty();
}

std::string staff_file(Json assignments)
{
    return Json{{"name", "ignored"}, {"title", "Seller"}, {"model", "m-2"}, {"skills", {"pdf"}},
                {"enabled", false},   {"guard_scope", {"files"}}, {"confirm_on", {"send"}},
                {"assignments", std::move(assignments)}}
        .dump();
}

// company_id "elsewhere" and enabled false are there to be overridden: an installed room belongs
// to the installing company and is switched on. The id loses too, since the room takes the stem of
// its file name.
std::string room_file(const std::string& id, const std::string& workspace)
{
    return Json{{"id", id}, {"title", "Room"}, {"company_id", "elsewhere"}, {"workspace", workspace},
                {"members", {"alice"}}, {"enabled", false}}
        .dump();
}

// Plan and install take the same request body, so one helper serves both routes.
Json answers_for(const std::string& archive, Json answers) { return {{"archive_path", archive}, {"answers", answers}}; }

// A value that is not a string makes get throw and so fails the test; order and duplicates are
// kept, because callers compare whole lists.
std::vector<std::string> texts(const Json& array)
{
    std::vector<std::string> out;
    for (const auto& v : array)
        out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

TEST(PackPlan, ConflictsAndWarningsInOrder)
{
    PackApi p;
    const std::string acme = p.api.company("Acme");
    const fs::path root = p.data() / "root";
    const fs::path pack = root / "shop";
    // Registers the very folder that key "a" would be given, so that placement meets an existing
    // workspace and not just an existing folder.
    auto taken = p.api.app->workspaces().lock()->create_workspace_for("Taken", (pack / "taken").string(), acme);
    ASSERT_TRUE(taken);
    // A lone dot file is enough to make a folder count as not empty.
    write_text(pack / "full" / ".hidden", "x");
    // An existing folder with nothing in it is acceptable, which is why "empty" appears among the
    // planned paths below and in no conflict.
    fs::create_directories(pack / "empty");
    ASSERT_TRUE(p.api.app->staff().lock()->create(staff::StaffWriteRequest{.name = "alice", .company = acme}));
    groups::Group r1;
    r1.id = "r1";
    ASSERT_TRUE(p.api.app->groups().lock()->save(r1));

    // Each entry has one fate: "a" is registered already, "b" has content, "c" and "d" differ only
    // in case and both become "same", and "e" is free to use.
    const Json workspaces = Json::array({{{"key", "a"}, {"name", "A"}, {"path", "taken"}},
                                         {{"key", "b"}, {"name", "B"}, {"path", "full"}},
                                         {{"key", "c"}, {"name", "C"}, {"path", "Same"}},
                                         {{"key", "d"}, {"name", "D"}, {"path", "same"}},
                                         {{"key", "e"}, {"name", "E"}, {"path", "empty"}}});
    const Json requirements = Json::array({{{"kind", "skill"}, {"id", "pdf"}, {"title", "t"}}});
    // alice and r1 exist already while bob and r2 are new. Workflow w1 belongs to the planned
    // workspace "a", but w2 names "x", which the manifest does not list, so it is warned about in
    // every case below.
    const std::string archive = p.stage(zip_of({{"pack.json", manifest_text({{"workspaces", workspaces},
                                                                           {"requirements", requirements}})},
                                                {"staff/alice/staff.json", "{}"},
                                                {"staff/bob/staff.json", "{}"},
                                                {"groups/r1.json", "{}"},
                                                {"groups/r2.json", "{}"},
                                                {"workflows/a/w1.json", "{}"},
                                                {"workflows/x/w2.json", "{}"}}));

    // The expected texts are built from the real paths, since a plan with a pack_root reports
    // absolute folders. They are compared whole, so a change of wording in the planner has to be
    // made here too.
    const std::string folder_taken = "folder '" + (pack / "taken").string() +
                                     "' is already the workspace 'Taken' \u2014 pick another pack folder";
    const std::string folder_full =
        "folder '" + (pack / "full").string() + "' already exists and is not empty \u2014 pick another pack folder";
    // The key met first in the manifest is named first: "c" claims the folder and "d" runs into
    // it.
    const std::string same_folder = "folder '" + (pack / "same").string() +
                                    "' is planned for both workspace 'c' and 'd' \u2014 give them different placements";
    const std::string staff_alice = "staff 'alice' already exists \u2014 remove it first or skip it in the wizard";
    const std::string group_r1 = "group 'r1' already exists \u2014 remove it first or skip it in the wizard";
    const std::string needs_x = "workflow 'w2' needs workspace 'x' which is not installed \u2014 skipped";
    const std::string needs_a = "workflow 'w1' needs workspace 'a' which is not installed \u2014 skipped";
    // conflicts and planned are compared in the order given here; warnings must be written in
    // sorted order.
    struct Case {
        std::string name;
        Json answers;
        std::vector<std::string> conflicts, warnings, planned;
    };
    // With no pack_root there are no real folders to check, so only the clash inside the pack is
    // found, and it is shown as the relative 'shop/same'. " nope " is trimmed before lookup. A
    // blank placement such as "   " falls back to the manifest's path, while "Other Place" becomes
    // "other-place". An unknown key in include ("zz") is passed over silently. Leaving out
    // workspace "a" turns w1 into a warning. An empty list in include means none of that kind,
    // whereas a missing key means all of them.
    const std::vector<Case> cases = {
        {"nothing answered",
         Json::object(),
         {"pick a company (or name a new one)", "pick the folder the pack installs into (pack_root)",
          "folder 'shop/same' is planned for both workspace 'c' and 'd' \u2014 give them different placements",
          staff_alice, group_r1},
         {needs_x},
         {}},
        {"a vanished company wins over a new name",
         {{"company_id", " nope "}, {"new_company_name", "New"}, {"pack_root", root.string()}},
         {"company 'nope' no longer exists", folder_taken, folder_full, same_folder, staff_alice, group_r1},
         {needs_x},
         {}},
        {"placements part the two",
         {{"company_id", acme},
          {"pack_root", root.string()},
          {"placements", {{"d", "Other Place"}, {"c", "   "}}},
          {"include", {{"workspaces", {"c", "d", "e", "zz"}}, {"staff", {"bob"}}, {"groups", {"r2"}}}}},
         {},
         {needs_a, needs_x},
         {(pack / "same").string(), (pack / "other-place").string(), (pack / "empty").string()}},
        {"nothing included",
         {{"new_company_name", "New"},
          {"pack_root", root.string()},
          {"include", {{"workspaces", Json::array()}, {"staff", Json::array()}, {"groups", Json::array()}}}},
         {},
         {needs_a, needs_x},
         {}},
    };
    for (const auto& c : cases) {
        auto plan = p.post("/api/packs/plan", answers_for(archive, c.answers));
        // Warnings alone do not block a plan: the last two cases have two each and are still ok.
        EXPECT_EQ(plan["ok"], c.conflicts.empty()) << c.name;
        EXPECT_EQ(texts(plan["conflicts"]), c.conflicts) << c.name;
        // Workflow picks follow the folder listing's order.
        auto warnings = texts(plan["warnings"]);
        // Sorting puts the 'w1' text before the 'w2' text, which matches the order needs_a,
        // needs_x in the table.
        std::sort(warnings.begin(), warnings.end());
        EXPECT_EQ(warnings, c.warnings) << c.name;
        std::vector<std::string> planned;
        for (const auto& w : plan["planned_workspaces"])
            planned.push_back(w["path"].get<std::string>());
        // A plan with conflicts lists no workspaces at all, not even "e", which had no problem of
        // its own.
        EXPECT_EQ(planned, c.planned) << c.name;
        // The skill was never installed in this fixture, so the answer is false whatever was
        // included.
        EXPECT_EQ(plan["satisfied"].dump(), R"({"pdf":false})") << c.name;
    }
    auto entries = p.tmp_entries();
    // A plan works in a "plan-" folder under the staging folder and has to remove it on the
    // conflicting runs as well as on the good ones.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& n) { return n.starts_with("plan-"); }), 0);
    EXPECT_TRUE(fs::exists(archive)) << "the plan leaves the staged archive for the install";
}

TEST(PackInstall, WhatTheInstallMakes)
{
    PackApi p;
    const fs::path root = p.data() / "root";
    // The three requirements cover the ways to be settled or not: "pdf" is neither met nor ticked,
    // "ticked" is only claimed done in the answers, and "kit" is met by the plugin file written
    // next.
    const Json manifest_extra = {
        {"workspaces", {{{"key", "main"}, {"name", "Main"}, {"path", "main"}}}},
        {"requirements",
         {{{"kind", "skill"}, {"id", "pdf"}, {"title", "Skill: pdf"}, {"description", "d"}, {"optional", false}},
          {{"kind", "skill"}, {"id", "ticked"}, {"title", "Skill: ticked"}, {"description", ""}, {"optional", true}},
          {{"kind", "plugin"}, {"id", "kit"}, {"title", "Kit"}, {"description", ""}, {"optional", false}}}}};
    // This manifest is what makes the "kit" requirement count as met, so it must be in place
    // before the install looks.
    write_text(p.data() / "config/plugins/kit/.claude-plugin/plugin.json", R"({"name":"kit"})");
    // Good and unusable entries are mixed so that one install shows both. alice has an assignment
    // to an undeclared workspace and a channel that is the number 3; ghost has a persona but no
    // staff.json; broken.json is cut off; bad.json has a numeric id. w2.json holds the id
    // "w2-real", which separates picking by file name from publishing by id.
    const std::string archive = p.stage(zip_of({
        {"pack.json", manifest_text(manifest_extra, "starter")},
        {"staff/alice/staff.json",
         staff_file({{{"workspace", "pack:workspace:main"}, {"task", "sell"}, {"channels", {"web", 3}}},
                     {{"workspace", "pack:workspace:gone"}, {"task", "x"}}})},
        {"staff/alice/persona.md", "I sell.\n"},
        {"staff/alice/brief.md", "Brief.\n"},
        {"staff/ghost/persona.md", "no record"},
        {"groups/r1.json", room_file("other-id", "pack:workspace:main")},
        {"groups/r2.json", Json{{"id", "x"}, {"title", "Two"}, {"members", {"secretary"}}, {"member_priorities", {{"secretary", 4}}}}.dump()},
        {"groups/broken.json", "{"},
        {"workflows/main/w1.json", workflow_file("w1", "pack:workspace:main")},
        {"workflows/main/w2.json", workflow_file("w2-real")},
        {"workflows/main/bad.json", R"({"id": 5})"},
        {"files/main/index.md", "pack's own index\n"},
        {"files/main/docs/guide.md", "guide\n"},
    }));
    // include names only workflows, so all staff and groups are still taken. A workflow is picked
    // by the stem of its file, hence "w2" and not "w2-real".
    auto done = p.post("/api/packs/install",
                       answers_for(archive, {{"new_company_name", "Fresh"},
                                             {"pack_root", root.string()},
                                             {"requirements_done", {"ticked"}},
                                             {"settings", {{"tone", "warm"}, {"limit", 3}, {"flags", {{"a", {1, true}}}}}},
                                             {"include",
                                              {{"workflows",
                                                {{{"workspace", "main"}, {"id", "w1"}},
                                                 {{"workspace", "main"}, {"id", "w2"}},
                                                 {{"workspace", "main"}, {"id", "bad"}},
                                                 {{"workspace", "main"}, {"id", "missing"}},
                                                 {{"workspace", "main"}, {"id", "../w1"}}}}}}}));
    // A fatal check, because the lines below index into fields that exist only in a successful
    // answer.
    ASSERT_EQ(done["ok"], true) << done.dump();
    const std::string company = done["company_id"].get<std::string>();
    EXPECT_EQ(done["company_name"], "Fresh");
    ASSERT_EQ(done["workspaces"].size(), 1u);
    const std::string ws = done["workspaces"][0]["id"].get<std::string>();
    // An installed folder is pack_root, then the pack's own name, then the workspace's path.
    const fs::path folder = root / "starter" / "main";
    EXPECT_EQ(done["workspaces"][0]["path"], folder.string());
    EXPECT_EQ(done["staff"], Json({"alice"}));
    EXPECT_EQ(done["groups"], Json({"r1", "r2"}));
    // The report gives the id found in the document and the new workspace id, not the pack's key
    // "main". Picks that failed are left out here and show up only as warnings.
    EXPECT_EQ(done["workflows"].dump(),
              Json::array({{{"id", "w1"}, {"workspace", ws}, {"published", true}},
                           {{"id", "w2-real"}, {"workspace", ws}, {"published", true}}})
                  .dump());
    // Warnings come grouped in install order: staff, then rooms, then workflows. None of the six
    // stopped the install.
    auto warnings = texts(done["warnings"]);
    ASSERT_EQ(warnings.size(), 6u) << done.dump();
    EXPECT_EQ(warnings[0], "staff 'alice': assignment for unknown workspace 'gone' dropped");
    // Only the start is compared where the rest of the message comes from a reader or parser.
    EXPECT_TRUE(warnings[1].starts_with("staff 'ghost' skipped: cannot read staff.json: ")) << warnings[1];
    EXPECT_TRUE(warnings[2].starts_with("group 'broken' invalid: ")) << warnings[2];
    EXPECT_TRUE(warnings[3].starts_with("workflow 'bad' invalid: ")) << warnings[3];
    EXPECT_EQ(warnings[4], "workflow 'missing' file missing \u2014 skipped");
    // A pick that is a path gets the same answer as a file that is not there, although "../w1"
    // contains the name of a real workflow.
    EXPECT_EQ(warnings[5], "workflow '../w1' file missing \u2014 skipped");
    std::vector<std::string> remaining;
    for (const auto& r : done["remaining"])
        remaining.push_back(r["id"].get<std::string>());
    EXPECT_EQ(remaining, std::vector<std::string>{"pdf"}) << "ticked and met requirements are not remaining";

    // The member, its room and workflow, with workspace references mapped.
    auto alice = p.api.app->staff().lock()->get("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->company, company);
    EXPECT_EQ(alice->title, "Seller");
    EXPECT_FALSE(alice->enabled);
    ASSERT_EQ(alice->assignments.size(), 1u);
    // Of two assignments one is left, with "pack:workspace:main" turned into the new id. Channels
    // ["web", 3] shrink to ["web"] without a warning, and the fourth value is true although the
    // staff file never sets it.
    EXPECT_EQ(alice->assignments[0], (staff::StaffAssignment{ws, "sell", {"web"}, true}));
    EXPECT_EQ(read_text(alice->persona_path()), "I sell.\n");
    // Looked up as "r1", the file's stem; the "other-id" inside the document is not used.
    auto room = p.api.app->groups().lock()->get("r1");
    ASSERT_TRUE(room);
    EXPECT_EQ(room->workspace, ws);
    EXPECT_EQ(room->company_id, company);
    EXPECT_TRUE(room->enabled);
    EXPECT_FALSE(room->created_at.empty());
    // The new company's Secretary joins rooms (its default): once, at
    // priority 0 unless the room gave one.
    EXPECT_EQ(room->members, (std::vector<std::string>{"alice", "secretary"}));
    EXPECT_EQ(room->member_priority("secretary"), 0);
    auto r2 = p.api.app->groups().lock()->get("r2");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->members, std::vector<std::string>{"secretary"});
    // The room's own priority of 4 survives the automatic joining, which would otherwise have
    // given 0.
    EXPECT_EQ(r2->member_priority("secretary"), 4);
    // The Secretary's assignments were brought up to date for the new
    // workspace.
    auto secretary = p.api.app->staff().lock()->get("secretary");
    ASSERT_TRUE(secretary);
    EXPECT_TRUE(std::any_of(secretary->assignments.begin(), secretary->assignments.end(),
                            [&](const auto& a) { return a.workspace == ws; }));
    // The store is asked by the new workspace id, so a workflow saved under the pack's key would
    // not be found.
    auto w1 = p.api.engine->store().get_published(ws, "w1");
    ASSERT_TRUE(w1);
    // The description was exactly "pack:workspace:main" in the pack, so it is now the bare id.
    EXPECT_EQ(w1->doc.description, ws);

    // The settings file replaces the pack's own index.md.
    EXPECT_EQ(read_text(folder / "index.md"),
              "# Pack settings (starter)\n\n- tone: warm\n- limit: 3\n- flags: {\"a\":[1,true]}\n");
    // Writing the settings file touches only index.md; the pack's other files arrive unchanged.
    EXPECT_EQ(read_text(folder / "docs/guide.md"), "guide\n");

    // The registry is read back from disk, keyed by the instance id that the install returned, so
    // this also checks that the two agree.
    auto registry = packs::load_registry(p.data());
    ASSERT_EQ(registry.size(), 1u);
    const auto& record = registry.begin()->second;
    EXPECT_EQ(registry.begin()->first, done["instance_id"].get<std::string>());
    EXPECT_EQ(record.pack, "starter");
    EXPECT_EQ(record.company_id, company);
    // Only what the user ticked is recorded. "kit" was met by itself and is not in the list.
    EXPECT_EQ(record.requirements_done, std::vector<std::string>{"ticked"});
    EXPECT_EQ(record.settings.entries.size(), 3u);
    EXPECT_EQ(record.staff, std::vector<std::string>{"alice"});
    // A successful install uses up the staged archive, unlike a plan.
    EXPECT_FALSE(fs::exists(archive));
}

TEST(PackInstall, FailuresAndWhatTheyLeaveBehind)
{
    PackApi p;
    const fs::path root = p.data() / "root";
    const Json two = {{"workspaces",
                       {{{"key", "a"}, {"name", "A"}, {"path", "a"}}, {{"key", "b"}, {"name", "B"}, {"path", "b"}}}}};
    const std::string pack = zip_of({{"pack.json", manifest_text(two)}, {"staff/alice/staff.json", "{}"}});
    // The folder is listed afresh on each call, so the count is that of the moment and not of the
    // start of the test.
    auto count_prefix = [&](const std::string& prefix) {
        auto e = p.tmp_entries();
        return std::count_if(e.begin(), e.end(), [&](const auto& n) { return n.starts_with(prefix); });
    };

    // Conflicts: 409 with the plan's messages, nothing made, archive gone.
    std::string archive = p.stage(pack);
    auto conflict = p.api.call("POST", "/api/packs/install", answers_for(archive, Json::object()).dump());
    EXPECT_EQ(conflict.status, 409u);
    // The plan's separate conflicts are joined with "; " into one error string, in the plan's
    // order.
    EXPECT_EQ(parse_json(conflict.body).value()["error"],
              "pick a company (or name a new one); pick the folder the pack installs into (pack_root)");
    EXPECT_FALSE(fs::exists(archive));

    // A company the store refuses: 400, nothing made.
    archive = p.stage(pack);
    // 65 characters is one more than the limit of 64. The pack had to be staged again, because the
    // conflicting install above removed its archive.
    auto refused = p.api.call(
        "POST", "/api/packs/install",
        answers_for(archive, {{"new_company_name", std::string(65, 'n')}, {"pack_root", root.string()}}).dump());
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(parse_json(refused.body).value()["error"], "company name is required (max 64 characters)");

    // The second workspace folder cannot be made: 500; the company and the
    // first workspace stay, no registry record.
    archive = p.stage(pack);
    // A plain file in the folder's place is not a conflict for the plan, so the failure comes only
    // when the folder is made, after the company and workspace "a" exist.
    write_text(root / "shop" / "b", "a file where the folder should be");
    auto half = p.api.call("POST", "/api/packs/install",
                           answers_for(archive, {{"new_company_name", "Half"}, {"pack_root", root.string()}}).dump());
    EXPECT_EQ(half.status, 500u);
    // The text after the path is the system's own wording, so it is not compared.
    EXPECT_TRUE(parse_json(half.body).value()["error"].get<std::string>().starts_with(
        "cannot create " + (root / "shop" / "b").string() + ": "))
        << half.body;
    // Nothing is rolled back. A second try with the same pack_root would therefore meet the "is
    // already the workspace" conflict for "a".
    EXPECT_TRUE(p.api.app->workspaces().lock()->find_workspace_by_path((root / "shop" / "a").string()));
    auto companies = p.api.app->companies().lock()->list();
    EXPECT_TRUE(std::any_of(companies.begin(), companies.end(), [](const auto& c) { return c.name == "Half"; }));
    EXPECT_TRUE(packs::load_registry(p.data()).empty());

    // Not an archive: inspect leaves the file staged; plan and install refuse
    // it and leave no work folder, and the staged file stays.
    auto bad = p.post_form("/api/packs/inspect", {{"archive", "not a zip", "x.zip"}});
    EXPECT_EQ(bad.status, 400u);
    // The upload's stored name has to be found by listing the staging folder. The loop keeps the
    // last .zip it meets, which is this upload as long as the earlier installs removed theirs.
    std::string staged_bad;
    for (const auto& name : p.tmp_entries())
        if (name.ends_with(".zip"))
            staged_bad = (p.tmp() / name).string();
    ASSERT_FALSE(staged_bad.empty());
    auto plan = p.api.call("POST", "/api/packs/plan", answers_for(staged_bad, Json::object()).dump());
    EXPECT_EQ(plan.status, 400u);
    auto install = p.api.call("POST", "/api/packs/install", answers_for(staged_bad, Json::object()).dump());
    EXPECT_EQ(install.status, 400u);
    EXPECT_TRUE(parse_json(install.body).value()["error"].get<std::string>().starts_with("extract failed: "));
    EXPECT_TRUE(fs::exists(staged_bad));
    // Counts cannot be negative, so a sum of zero proves that each of the three kinds is absent.
    EXPECT_EQ(count_prefix("install-") + count_prefix("plan-") + count_prefix("status-"), 0);
}

TEST(PackStaging, OnlyStagedArchivesAreAccepted)
{
    PackApi p;
    const std::string archive = p.stage(zip_of({{"pack.json", manifest_text({{"requirements",
                                                                              {{{"kind", "skill"},
                                                                                {"id", "pdf"},
                                                                                {"title", "t"}}}}})}}));
    TempDir outside;
    // This is a byte copy of a valid pack, so a refusal can only be about where the file lies, not
    // about what is in it.
    write_text(outside.path() / "elsewhere.zip", read_text(archive));
    // The link has an acceptable name directly inside the staging folder but leads out of it, so
    // comparing path text alone would accept it.
    fs::create_symlink(outside.path() / "elsewhere.zip", p.tmp() / "link.zip");
    const std::string tmp = p.tmp().string();
    // In turn: no path, the staging folder itself, a file elsewhere, a path containing "..", the
    // link, and a sibling folder whose name merely starts with the staging folder's. The last
    // would pass a plain string prefix test that forgot the separator.
    for (const std::string& bad : {std::string(), tmp, (outside.path() / "elsewhere.zip").string(),
                                   tmp + "/../packs/" + fs::path(archive).filename().string(),
                                   tmp + "/link.zip", tmp + "x/a.zip"}) {
        // The path travels in a query string here, so it is percent-encoded; the plan route below
        // takes it in a JSON body.
        auto status = p.api.call("GET", "/api/packs/status?archive_path=" + percent_encode(bad));
        EXPECT_EQ(status.status, 400u) << bad;
        EXPECT_EQ(parse_json(status.body).value()["error"], "unknown staged pack") << bad;
        auto plan = p.api.call("POST", "/api/packs/plan", answers_for(bad, Json::object()).dump());
        EXPECT_EQ(parse_json(plan.body).value()["error"], "archive_path must be a pack uploaded via /api/packs/inspect")
            << bad;
    }
    // The skill must be on disk before the reload below, and the reload must come before the
    // status call; only then does "pdf" turn from false to true.
    write_text(p.data() / "config/ai/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: d\n---\nbody\n");
    p.api.app->skills.reload();
    auto ok = p.api.json("GET", "/api/packs/status?company_id=default&archive_path=" + percent_encode(archive));
    EXPECT_EQ(ok.dump(), R"({"ok":true,"satisfied":{"pdf":true}})");
    // A company that does not exist is not an error for the status route.
    auto none = p.api.json("GET", "/api/packs/status?company_id=ghost-co&archive_path=" + percent_encode(archive));
    EXPECT_EQ(none["ok"], true);
    auto entries = p.tmp_entries();
    // Like the plan, a status request unpacks into a folder of its own and must clear it away.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& n) { return n.starts_with("status-"); }), 0);
    EXPECT_EQ(p.api.json("GET", "/api/packs/installed").dump(), R"({"ok":true,"installed":[]})");
}

TEST(PackInstall, HostilePacksWriteNothingOutsideTheirFolders)
{
    PackApi p;
    const fs::path root = p.data() / "root";
    TempDir outside;
    write_text(outside.path() / "secret.txt", "outside");
    // The manifest is pasted into a Python r'''...''' literal below, so it must not contain three
    // single quotes in a row.
    const std::string manifest = manifest_text({{"workspaces", {{{"key", "main"}, {"name", "Main"}, {"path", "main"}}}}});
    // Written on "Windows": backslash paths; hostile ids, room stems and
    // staff folders; a link inside the workspace files.
    const std::string archive = p.stage(python_zip(
        "z.writestr('pack.json', r'''" + manifest + "''')\n"
        "z.writestr('workflows\\\\main\\\\fine.json', r'''" + workflow_file("fine") + "''')\n"
        "z.writestr('workflows/main/up.json', r'''" + workflow_file("../x") + "''')\n"
        "z.writestr('workflows/main/back.json', r'''" + workflow_file("..\\x") + "''')\n"
        "z.writestr('groups/..json', r'''" + room_file("r", "") + "''')\n"
        "z.writestr('groups/a:b.json', r'''" + room_file("r", "") + "''')\n"
        "z.writestr('staff/../../evil/staff.json', '{}')\n"
        "z.writestr('staff/x:y/staff.json', '{}')\n"
        "z.writestr('files\\\\main\\\\docs\\\\read.md', 'read me')\n"
        "z.writestr('../escape.txt', 'no')\n"
        "info = zipfile.ZipInfo('files/main/link')\n"
        "info.external_attr = (0o120777 << 16)\n"
        "z.writestr(info, '" + (outside.path() / "secret.txt").string() + "')\n"));

    // include is left out on purpose, so every entry of the pack is tried.
    auto done = p.post("/api/packs/install", answers_for(archive, {{"new_company_name", "H"}, {"pack_root", root.string()}}));
    ASSERT_EQ(done["ok"], true) << done.dump();
    auto warnings = texts(done["warnings"]);
    // The stem of "..json" is ".", which is why the first message names a room called '.'.
    // Workflows are judged by the id inside the document: up.json has a harmless file name but the
    // id "../x". Each text is searched for, so the order does not matter here.
    for (const std::string w : {"group '.' skipped: not a single name", "group 'a:b' skipped: not a single name",
                                "staff 'x:y' skipped: not a single name",
                                "workflow '../x' skipped: its id is not a single name",
                                "workflow '..\\x' skipped: its id is not a single name"})
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), w), warnings.end()) << w << "\n" << done.dump();
    // fine.json was stored with backslashes, so finding it shows that they are read as folder
    // separators.
    EXPECT_EQ(done["workflows"].size(), 1u);
    EXPECT_EQ(done["workflows"][0]["id"], "fine");
    EXPECT_EQ(done["groups"], Json::array());
    // x:y was refused with a warning, and the entry that climbs to "evil" produced no member
    // either.
    EXPECT_EQ(done["staff"], Json::array());
    const fs::path folder = root / "shop" / "main";
    EXPECT_EQ(read_text(folder / "docs/read.md"), "read me");
    // The walk returns folders as well as files, so "docs" is expected as an entry of its own.
    // There is no index.md because these answers hold no settings.
    std::vector<std::string> copied;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        copied.push_back(fs::relative(it->path(), folder).string());
    std::sort(copied.begin(), copied.end());
    // The link entry was unpacked as a plain file holding its target's name.
    EXPECT_EQ(copied, (std::vector<std::string>{"docs", "docs/read.md", "link"}));
    // is_symlink looks at the entry itself without following it. The next check agrees: following
    // a link would have read "outside" instead of the path.
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(read_text(folder / "link"), (outside.path() / "secret.txt").string());
    EXPECT_FALSE(fs::exists(p.data() / "tmp" / "escape.txt"));
    EXPECT_FALSE(fs::exists(p.data() / "tmp" / "evil"));
    // This is where the id "../x" would end up if it were joined to a folder one level below
    // workflows.
    EXPECT_FALSE(fs::exists(p.data() / "config/ai/workflows/x.json"));
    EXPECT_EQ(read_text(outside.path() / "secret.txt"), "outside");
}

TEST(PackInstall, CopyTreeTakesFilesAndFoldersButNoLinks)
{
    TempDir staged;
    TempDir target;
    TempDir outside;
    write_text(outside.path() / "secret.txt", "outside");
    write_text(outside.path() / "inner/more.txt", "outside too");
    write_text(staged.path() / "a/b.md", "b");
    write_text(staged.path() / "top.md", "top");
    // An older file of the same name, so the copy has to overwrite and not skip or fail.
    write_text(target.path() / "top.md", "old");
    fs::create_directory_symlink(outside.path(), staged.path() / "out");
    // This link stays within the staged tree and is still left out: being a link is what counts,
    // not where it leads.
    fs::create_directory_symlink(staged.path() / "a", staged.path() / "a-again");
    // A link to a file, one level down, shows that the rule also holds inside copied folders.
    fs::create_symlink(outside.path() / "secret.txt", staged.path() / "a/secret.txt");
    pack_flows::copy_tree(staged.path(), target.path());
    // The walk does not enter linked folders but would still list them, so "out" or "a-again"
    // would appear here even if copied as bare links.
    std::vector<std::string> copied;
    for (auto it = fs::recursive_directory_iterator(target.path()); it != fs::recursive_directory_iterator(); ++it)
        copied.push_back(fs::relative(it->path(), target.path()).string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"a", "a/b.md", "top.md"}));
    EXPECT_EQ(read_text(target.path() / "top.md"), "top") << "a file of the same name is replaced";
}

TEST(PackInstall, SecretaryStaysOutOfRoomsWhenItsCompanySaysSo)
{
    PackApi p;
    const std::string acme = p.api.company("Acme");
    // The company's present settings are loaded first and one flag is changed, so saving leaves
    // the others as they were.
    auto config = secretary::manager_of(*p.api.app)->load_for(acme);
    config.auto_join_groups = false;
    // The flag must be stored before the install runs, since the install decides from it whether
    // the Secretary joins the room.
    ASSERT_TRUE(secretary::manager_of(*p.api.app)->save_for(acme, config));
    // No workspaces and an empty workspace in the room, so nothing has to be mapped.
    const std::string archive =
        p.stage(zip_of({{"pack.json", manifest_text()}, {"groups/r1.json", room_file("r1", "")}}));
    auto done = p.post("/api/packs/install",
                       answers_for(archive, {{"company_id", acme}, {"pack_root", (p.data() / "root").string()}}));
    ASSERT_EQ(done["ok"], true) << done.dump();
    // The pack went into an existing company chosen by id, so none was made.
    EXPECT_EQ(done["company_created"], false);
    auto room = p.api.app->groups().lock()->get("r1");
    ASSERT_TRUE(room);
    // alice stays a member although the pack brings no staff record for her.
    EXPECT_EQ(room->members, std::vector<std::string>{"alice"});
    EXPECT_EQ(room->company_id, acme);
}
