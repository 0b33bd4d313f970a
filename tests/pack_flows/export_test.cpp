// Exporting packs: a company with two workspaces, staff, rooms and workflows
// exported over a real socket, checked by Info-ZIP and installed into a
// fresh data directory; the workspace walk's selection as the export
// applies it; ids that are not single names; warnings in the header.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companies/company_store.hpp"
#include "groups/group_store.hpp"
#include "pack_flows/pack_fixture.hpp"
#include "packs/manifest.hpp"
#include "packs/zip_fixture.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"

using namespace pelunox;
using namespace pelunox::test;

namespace {

std::string percent_decoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> split_warnings(const std::string& header)
{
    std::vector<std::string> out;
    const std::string text = percent_decoded(header);
    size_t start = 0;
    while (!text.empty()) {
        const size_t at = text.find("; ", start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 2;
    }
    return out;
}

// The file entries of an archive in order (folder entries left out).
std::vector<std::string> file_entries(const fs::path& zip)
{
    auto listed = run_shell("zipinfo -1 " + zip.string());
    std::vector<std::string> out;
    size_t start = 0;
    while (start < listed.out.size()) {
        size_t end = listed.out.find('\n', start);
        std::string line = listed.out.substr(start, end - start);
        if (!line.empty() && line.back() != '/')
            out.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::string member(PackApi& p, const std::string& name, const std::string& company,
                   std::vector<std::string> skills, std::vector<staff::StaffAssignment> assignments,
                   const std::string& persona = "I sell.\n")
{
    staff::StaffWriteRequest r;
    r.name = name;
    r.title = "Title of " + name;
    r.company = company;
    r.model = "m-1";
    r.skills = std::move(skills);
    r.assignments = std::move(assignments);
    r.guard_scope = {"files"};
    r.confirm_on = {"send"};
    r.persona = persona;
    r.brief = "Brief of " + name + "\n";
    auto made = p.api.app->staff().lock()->create(r);
    if (!made)
        throw std::runtime_error(made.error().to_string());
    return made->name;
}

void room(PackApi& p, const std::string& id, const std::string& company, const std::string& workspace,
          const std::string& created_at, const std::string& proposition = "")
{
    groups::Group g;
    g.id = id;
    g.title = "Room " + id;
    g.company_id = company;
    g.workspace = workspace;
    g.members = {"alice"};
    g.proposition = proposition;
    g.created_at = created_at;
    g.updated_at = created_at;
    if (!p.api.app->groups().lock()->save(g))
        throw std::runtime_error("room not saved");
}

struct Exported {
    HttpResult reply;
    fs::path file;
};

Exported export_pack(PackApi& p, const Json& body, const fs::path& dir)
{
    Exported out{p.post_raw("/api/packs/export", body), dir / "pack.zip"};
    write_text(out.file, out.reply.body);
    return out;
}

}  // namespace

TEST(PackExport, RoundTripIntoAFreshDataDirectory)
{
    TempDir keep;
    std::string company, ws_a, ws_b;
    Exported exported;
    {
        PackApi src;
        company = src.api.company("Acme");
        ws_a = src.api.workspace("Shop Front", company);
        ws_b = src.api.workspace("Back Office", company);
        const std::string ws_c = src.api.workspace("Other", company);
        const fs::path folder_a = src.data() / "spaces" / "Shop Front";
        write_text(folder_a / "README.md", "# Shop\n");
        write_text(folder_a / "src/app.py", "print('hi')\n");
        write_text(folder_a / "notes/.env", "TOKEN=1\n");
        write_text(src.data() / "spaces" / "Back Office" / "plan.md", "plan\n");
        write_text(src.data() / "data/channels.json",
                   Json{{"c1", {{"workspace", ws_a}, {"connector", "pelunox-whatsapp"}}},
                        {"c2", {{"workspace", ws_b}, {"connector", "secretary-webapp"}}},
                        {"c3", {{"workspace", ws_c}, {"connector", "pelunox-email"}}}}
                       .dump());
        member(src, "alice", company, {"pdf", "mail"}, {{ws_a, "sell", {"web"}, true}, {ws_c, "other", {}, true}});
        member(src, "bob", company, {"pdf"}, {{ws_b, "plan", {}, false}});
        room(src, "front-room", company, ws_a, "2026-01-01T00:00:00+00:00", packs::workspace_ref(ws_a));
        room(src, "loose", company, "", "2026-01-02T00:00:00+00:00");
        room(src, "other-room", company, ws_c, "2026-01-03T00:00:00+00:00");
        auto greet = on_demand_workflow("greet");
        greet.description = packs::workspace_ref(ws_a);
        ASSERT_TRUE(src.api.engine->store().save_draft(ws_a, greet));
        src.api.publish(ws_b, on_demand_workflow("report"));
        auto system = on_demand_workflow("sys");
        system.meta.system = true;
        ASSERT_TRUE(src.api.engine->store().save_draft(ws_a, system));

        Json body = {{"company_id", company},
                     {"name", "  Acme Starter "},
                     {"workspaces", {ws_a, ws_b}},
                     {"staff", {"alice", "bob", "nobody"}},
                     {"groups", {"front-room", "loose", "other-room"}},
                     {"workflows",
                      {{{"workspace", ws_a}, {"id", "greet"}},
                       {{"workspace", ws_b}, {"id", "report"}},
                       {{"workspace", ws_a}, {"id", "sys"}},
                       {{"workspace", ws_c}, {"id", "greet"}}}}};
        exported = export_pack(src, body, keep.path());
    }
    const auto& r = exported.reply;
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.headers.at("content-type"), "application/zip");
    EXPECT_EQ(r.headers.at("content-disposition"), "attachment; filename=\"acme-starter.zip\"");
    EXPECT_EQ(r.headers.at("x-pack-id"), "acme-starter");
    EXPECT_EQ(split_warnings(r.headers.at("x-pack-warnings")),
              (std::vector<std::string>{"files/" + ws_a + "/notes/.env left out: it holds credentials"}));
    EXPECT_EQ(run_shell("unzip -tq " + exported.file.string()).status, 0);

    // Layout: manifest, members (three files each), rooms, workflows by
    // workspace, then workspace files.
    auto files = file_entries(exported.file);
    auto manifest = parse_json(run_shell("unzip -p " + exported.file.string() + " pack.json").out);
    ASSERT_TRUE(manifest);
    std::vector<std::string> order = {"pack.json",          "staff/alice/staff.json", "staff/alice/persona.md",
                                      "staff/alice/brief.md", "staff/bob/staff.json",   "staff/bob/persona.md",
                                      "staff/bob/brief.md",   "groups/front-room.json", "groups/loose.json"};
    std::vector<std::string> manifest_keys;
    for (const auto& w : (*manifest)["workspaces"])
        manifest_keys.push_back(w["key"].get<std::string>());
    ASSERT_EQ(manifest_keys.size(), 2u);
    for (const auto& key : manifest_keys)
        order.push_back(key == ws_a ? "workflows/" + ws_a + "/greet.json" : "workflows/" + ws_b + "/report.json");
    ASSERT_GE(files.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(files.begin(), files.begin() + order.size()), order);
    std::vector<std::string> rest(files.begin() + order.size(), files.end());
    std::sort(rest.begin(), rest.end());
    std::vector<std::string> packed = {"files/" + ws_a + "/README.md", "files/" + ws_a + "/src/app.py",
                                       "files/" + ws_b + "/plan.md"};
    std::sort(packed.begin(), packed.end());
    EXPECT_EQ(rest, packed);

    EXPECT_EQ((*manifest)["name"], "Acme Starter");
    EXPECT_EQ((*manifest)["company_name"], "Acme");
    EXPECT_EQ((*manifest)["staff"], Json({"alice", "bob"}));
    std::vector<std::string> needs;
    for (const auto& req : (*manifest)["requirements"])
        needs.push_back(req["kind"].get<std::string>() + ":" + req["id"].get<std::string>());
    EXPECT_EQ(needs, (std::vector<std::string>{"channel:webapp-bale", "skill:pdf", "skill:mail"}));
    auto alice = parse_json(run_shell("unzip -p " + exported.file.string() + " staff/alice/staff.json").out);
    ASSERT_TRUE(alice);
    EXPECT_EQ((*alice)["assignments"].dump(),
              Json::array({{{"workspace", "pack:workspace:" + ws_a}, {"task", "sell"}, {"channels", {"web"}}}}).dump());
    EXPECT_EQ(run_shell("zipinfo " + exported.file.string() + " pack.json").out.find("defN") != std::string::npos,
              true);

    // Installed elsewhere.
    PackApi dst;
    auto inspected = parse_json(dst.post_form("/api/packs/inspect", {{"archive", r.body, "acme.zip"}}).body);
    ASSERT_TRUE(inspected);
    EXPECT_EQ((*inspected)["contents"]["staff"], Json({"alice", "bob"}));
    EXPECT_EQ((*inspected)["contents"]["groups"], Json({"front-room", "loose"}));
    EXPECT_EQ((*inspected)["satisfied"].dump(), R"({"webapp-bale":false,"pdf":false,"mail":false})");
    const fs::path root = dst.data() / "installed";
    Json install = {{"archive_path", (*inspected)["archive_path"]},
                    {"answers", {{"new_company_name", "Acme Two"}, {"pack_root", root.string()}}}};
    auto plan = dst.post("/api/packs/plan", install);
    EXPECT_EQ(plan["ok"], true) << plan.dump();
    EXPECT_EQ(plan["planned_workspaces"].size(), 2u);
    auto done = dst.post("/api/packs/install", install);
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["company_created"], true);
    EXPECT_EQ(done["staff"], Json({"alice", "bob"}));
    EXPECT_EQ(done["groups"], Json({"front-room", "loose"}));
    EXPECT_EQ(done["warnings"], Json::array());
    std::map<std::string, std::string> new_ids;  // key -> new workspace id
    for (const auto& w : done["workspaces"])
        new_ids[w["key"].get<std::string>()] = w["id"].get<std::string>();
    const std::string new_a = new_ids.at(ws_a);
    EXPECT_EQ(read_text(root / "acme-starter" / "shop-front" / "src/app.py"), "print('hi')\n");
    EXPECT_FALSE(fs::exists(root / "acme-starter" / "shop-front" / "notes/.env"));
    for (const auto& wf : done["workflows"])
        EXPECT_EQ(wf["published"], true) << done.dump();
    auto greet = dst.api.engine->store().get_published(new_a, "greet");
    ASSERT_TRUE(greet);
    EXPECT_EQ(greet->doc.description, new_a) << "references to packed workspaces are rewritten";

    auto front = dst.api.json("GET", "/api/groups/front-room");
    EXPECT_EQ(front["group"]["company_id"], done["company_id"]) << front.dump();
    EXPECT_EQ(front["group"]["proposition"], new_a);
    auto alice_now = dst.api.app->staff().lock()->get("alice");
    ASSERT_TRUE(alice_now);
    ASSERT_EQ(alice_now->assignments.size(), 1u);
    EXPECT_EQ(alice_now->assignments[0].workspace, new_a);
    EXPECT_EQ(alice_now->company, done["company_id"].get<std::string>());

    auto installed = dst.api.json("GET", "/api/packs/installed?company_id=" + done["company_id"].get<std::string>());
    ASSERT_EQ(installed["installed"].size(), 1u) << installed.dump();
    EXPECT_EQ(installed["installed"][0]["pack"], "acme-starter");
    EXPECT_EQ(installed["installed"][0]["instance_id"], done["instance_id"]);
    for (const auto& name : dst.tmp_entries())
        EXPECT_FALSE(name.starts_with("install-") || name.starts_with("plan-") || name.ends_with(".zip")) << name;
}

TEST(PackExport, WalkSelectionAndWarningsHeader)
{
    PackApi p;
    const std::string ws = p.api.workspace("Files");
    const std::string many = p.api.workspace("Many");
    const fs::path dir = p.data() / "spaces" / "Files";
    write_text(dir / "exact.md", std::string(524'288, 'e'));
    write_text(dir / "over.md", std::string(524'289, 'o'));
    fs::path deep = dir;
    for (int level = 1; level <= 13; ++level) {
        deep /= "d" + std::to_string(level);
        write_text(deep / ("at" + std::to_string(level) + ".md"), "x");
    }
    for (const char* f : {".env", ".env.production", ".netrc", "keys/server.pem", "\u06a9\u0644\u06cc\u062f.key",
                          "bell\a.pem", ".gitignore", "node_modules/x.js", "photo.png"})
        write_text(dir / f, "secret");
    for (int i = 0; i < 2'100; ++i)
        write_text(p.data() / "spaces" / "Many" / ("f" + std::to_string(i) + ".txt"), "x");
    member(p, "carol", "default", {}, {});
    write_text(p.api.app->staff().lock()->get("carol")->persona_path(), std::string(600 * 1024, 'p'));

    TempDir keep;
    auto exported = export_pack(
        p, {{"company_id", "no-such-company"}, {"workspaces", {ws, many}}, {"staff", {"carol"}}}, keep.path());
    ASSERT_EQ(exported.reply.status, 200u) << exported.reply.body;
    auto files = file_entries(exported.file);
    auto count = [&](const std::string& prefix) {
        return std::count_if(files.begin(), files.end(), [&](const auto& f) { return f.starts_with(prefix); });
    };
    EXPECT_EQ(count("files/" + many + "/"), 2'000) << "at most 2,000 files per workspace";
    const std::string base = "files/" + ws + "/";
    std::vector<std::string> taken;
    for (const auto& f : files)
        if (f.starts_with(base))
            taken.push_back(f.substr(base.size()));
    std::sort(taken.begin(), taken.end());
    std::vector<std::string> expected = {".gitignore"};
    std::string path;
    for (int level = 1; level <= 12; ++level) {
        path += "d" + std::to_string(level) + "/";
        expected.push_back(path + "at" + std::to_string(level) + ".md");
    }
    expected.push_back("exact.md");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(taken, expected) << "524,288 bytes and 12 levels are taken, one byte or one level more is not";

    // The raw header is ASCII; decoded it names the Persian file and the
    // control character, the refused persona and every withheld file.
    const std::string header = exported.reply.headers.at("x-pack-warnings");
    EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
    auto warnings = split_warnings(header);
    std::sort(warnings.begin(), warnings.end());
    std::vector<std::string> withheld = {base + ".env", base + ".env.production", base + ".netrc",
                                         base + "keys/server.pem", base + "\u06a9\u0644\u06cc\u062f.key",
                                         base + "bell\a.pem"};
    for (auto& w : withheld)
        w += " left out: it holds credentials";
    withheld.push_back("staff/carol/persona.md");
    std::sort(withheld.begin(), withheld.end());
    EXPECT_EQ(warnings, withheld);
    auto manifest = parse_json(run_shell("unzip -p " + exported.file.string() + " pack.json").out);
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["name"], "Default pack") << "an unknown company exports from the default company";
}

// Files whose content looks like a key stay out of an export whatever
// their name, are named in the answer, and go in when the user asks for
// them by path.
TEST(PackExport, ContentThatLooksLikeAKeyStaysOutUntilChosen)
{
    PackApi p;
    const std::string ws = p.api.workspace("Planted");
    const fs::path dir = p.data() / "spaces" / "Planted";
    const std::string provider_key = "sk-proj-" + std::string("Zq81mXwP0a7LkT2vRb5N9cYdE4hJ6sUo");
    write_text(dir / "config.toml", "[model]\nname = \"fast\"\napi_key = \"" + provider_key + "\"\n");
    write_text(dir / "credentials.json", R"({"client": "cli", "token": "tok_83jd92kd0s9a8dj2"})");
    write_text(dir / "notes/jwt.md",
               "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U\n");
    write_text(dir / "deploy/key.txt",
               "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
    write_text(dir / "seed.txt", "seed: q7Gx2LmV9pR4tZ8wK1nB6yH3cF5dJ0sA\n");
    // Look-alikes that are no keys.
    write_text(dir / "README.md", "Set `api_key = \"${OPENAI_API_KEY}\"` and password: <your password>.\n"
                                  "max_tokens = 4096\ncommit 3f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a\n");
    write_text(dir / "package-lock.json",
               R"({"integrity": "sha512-Zq81mXwP0a7LkT2vRb5N9cYdE4hJ6sUoZq81mXwP0a7LkT2vRb5N9cYdE4hJ6sUo=="})");

    TempDir keep;
    auto first = export_pack(p, {{"company_id", "default"}, {"workspaces", {ws}}}, keep.path());
    ASSERT_EQ(first.reply.status, 200u) << first.reply.body;
    const std::string base = "files/" + ws + "/";
    EXPECT_EQ(file_entries(first.file),
              (std::vector<std::string>{"pack.json", base + "README.md", base + "package-lock.json"}));
    for (const auto& f : file_entries(first.file))
        EXPECT_EQ(run_shell("unzip -p " + first.file.string() + " '" + f + "'").out.find(provider_key),
                  std::string::npos);
    auto warnings = split_warnings(first.reply.headers.at("x-pack-warnings"));
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            base + "config.toml left out: it holds what looks like a provider key",
                            base + "credentials.json left out: it holds what looks like a key assignment",
                            base + "deploy/key.txt left out: it holds what looks like a PEM block",
                            base + "notes/jwt.md left out: it holds what looks like a JSON web token",
                            base + "seed.txt left out: it holds what looks like a long random string",
                        }));
    auto withheld = Json::parse(percent_decoded(first.reply.headers.at("x-pack-withheld")));
    EXPECT_EQ(withheld.size(), 5u) << withheld.dump();

    // Chosen on purpose, a file goes in; the others stay out.
    TempDir keep2;
    auto second = export_pack(
        p, {{"company_id", "default"}, {"workspaces", {ws}}, {"include_files", {base + "config.toml"}}}, keep2.path());
    ASSERT_EQ(second.reply.status, 200u) << second.reply.body;
    auto files = file_entries(second.file);
    EXPECT_NE(std::find(files.begin(), files.end(), base + "config.toml"), files.end());
    EXPECT_EQ(std::find(files.begin(), files.end(), base + "credentials.json"), files.end());
    EXPECT_EQ(Json::parse(percent_decoded(second.reply.headers.at("x-pack-withheld"))).size(), 4u);
    // A name that says "credentials" is not something to choose.
    write_text(dir / ".env", "A=1\n");
    TempDir keep3;
    auto third = export_pack(p, {{"company_id", "default"}, {"workspaces", {ws}}, {"include_files", {base + ".env"}}},
                             keep3.path());
    files = file_entries(third.file);
    EXPECT_EQ(std::find(files.begin(), files.end(), base + ".env"), files.end());
}

TEST(PackExport, OnlyTheManifestAndIdsThatAreNotSingleNames)
{
    PackApi p;
    TempDir keep;
    auto bare = export_pack(p, {{"company_id", "default"}}, keep.path());
    ASSERT_EQ(bare.reply.status, 200u);
    EXPECT_EQ(file_entries(bare.file), std::vector<std::string>{"pack.json"});
    EXPECT_EQ(bare.reply.headers.at("x-pack-warnings"), "");
    auto manifest = parse_json(run_shell("unzip -p " + bare.file.string() + " pack.json").out);
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["workspaces"], Json::array());
    EXPECT_EQ((*manifest)["requirements"], Json::array());
    EXPECT_EQ((*manifest)["id"], "default-pack");

    const std::string ws = p.api.workspace("Empty");
    // A draft whose own id would climb out of the pack's workflow folder.
    auto evil = on_demand_workflow("evil");
    evil.id = "../evil";
    write_text(p.api.engine->store().drafts_dir(ws) / "evil.json", evil.to_pretty());
    auto odd = export_pack(p,
                           {{"company_id", "default"},
                            {"name", "\u0641\u0631\u0648\u0634"},
                            {"workspaces", {ws, "../x"}},
                            {"staff", {"..\\y"}},
                            {"groups", {"a:b"}},
                            {"workflows", {{{"workspace", ws}, {"id", "../../etc"}}, {{"workspace", ws}, {"id", "evil"}}}}},
                           keep.path());
    ASSERT_EQ(odd.reply.status, 200u);
    EXPECT_EQ(split_warnings(odd.reply.headers.at("x-pack-warnings")),
              (std::vector<std::string>{"staff '..\\y' skipped: not a single name",
                                        "workspace '../x' skipped: not a single name",
                                        "group 'a:b' skipped: not a single name",
                                        "workflow '../../etc' of workspace '" + ws + "' skipped: not a single name",
                                        "workflow '../evil' skipped: its id is not a single name",
                                        "no workspace files were packed (workspaces have no files yet)"}));
    const std::string id = odd.reply.headers.at("x-pack-id");
    EXPECT_EQ(id.size(), 12u) << "a Persian name gets a random id";
    EXPECT_EQ(odd.reply.headers.at("content-disposition"), "attachment; filename=\"" + id + ".zip\"");
}
