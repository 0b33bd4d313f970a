// The addon store endpoints over HTTP against the fake store: the catalogue
// with installed names and updates, detail, feedback relays, and publishing
// read back from the multipart form the store received.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addonstore/catalogue.hpp"
#include "addonstore/inventory.hpp"
#include "addonstore/store_fixture.hpp"
#include "api/extract.hpp"
#include "packs/records.hpp"
#include "packs/zip_fixture.hpp"
#include "packs/zip_reader.hpp"

using namespace pelunox;
using test::Reply;
using test::write_text;

// Runs the addon store code against a StoreApi, which joins the full router to a fake store, and
// checks both ends: the reply a route gives and the request the fake recorded. Installed skills,
// plugins and MCP configs are written to the data directory first, because installed state is read
// from disk. Store replies are set and the account is signed in before the call that depends on
// them, and requests().back() is read straight after it. The first test parses items directly, and
// the last hands api::json_body requests built by hand, so neither goes through HTTP.
TEST(StoreCatalogue, ItemsAreReadStrictlyAndWrittenWhole)
{
    struct Case {
        std::string json;
        bool read;
    };
    // A missing name or a known field of the wrong type (null for icon, a plain number for rating,
    // a fraction or negative for downloads) rejects the whole item. Unknown keys do not, at the
    // top level (price) or inside rating (x).
    const std::vector<Case> cases = {
        {R"({"description":"no name"})", false},  {R"({"name":"a","downloads":-1})", false},
        {R"({"name":"a","downloads":1.5})", false}, {R"({"name":"a","icon":null})", false},
        {R"({"name":"a","rating":4})", false},    {R"({"name":"a","isOfficial":"yes"})", false},
        {R"("a")", false},                        {R"({"name":"a","price":3})", true},
        {R"({"name":"a","rating":{"average":4.5,"count":2,"x":1}})", true},
    };
    // The parse result is dereferenced unchecked, so each case must be valid JSON even when the
    // item itself is to be refused.
    for (const auto& c : cases)
        EXPECT_EQ(addonstore::StoreSkillItem::from_json(*parse_json(c.json)).has_value(), c.read) << c.json;

    auto only_name = addonstore::StoreSkillItem::from_json(*parse_json(R"({"name":"a","price":3})"));
    // The comparison is on the dumped text, so it fixes key order as well as values. The unknown
    // price is gone, and fields that were absent are written out with defaults, three of them as
    // null.
    EXPECT_EQ(only_name->to_json().dump(),
              R"({"name":"a","type":"","description":"","version":"","author":"","isOfficial":false,"downloads":0,)"
              R"("sizeBytes":0,"updatedAt":"","rating":{"average":0.0,"count":0},"comments_count":0,"category":"",)"
              R"("icon":"","displayName":"","title_i18n":null,"description_i18n":null,"homepage":"","components":null})");
}

TEST(StoreCatalogue, ListingWithInstalledNamesAndUpdates)
{
    test::StoreApi t;
    write_text(t.data() / "config/ai/skills/pdf-tools/SKILL.md", "---\nname: pdf-tools\ndescription: d\nversion: \"1.0\"\n---\n");
    write_text(t.data() / "config/plugins/kit/.claude-plugin/plugin.json", R"({"name":"kit","version":"1.0.0"})");
    // The commented line is skipped and the first real version line wins, so this config counts as
    // 1.2 and the later 3 is not read.
    write_text(t.data() / "config/ai/mcp/weather.toml", "# version = 9\nversion = \"1.2\"\nversion = 3\ncommand = \"x\"\n");
    // Each entry tests one rule: kit's 1.0 is not newer than the installed 1.0.0, weather is
    // listed twice, broken has a negative download count, and fresh is not installed. The addons
    // list must be ignored because skills is present.
    t.store.set_catalogue(R"({"skills":[
        {"name":"pdf-tools","version":"1.0.1"},
        {"name":"kit","type":"plugin","version":"1.0"},
        {"name":"weather","type":"mcp","version":"1.10"},
        {"name":"weather","type":"mcp","version":"2.0"},
        {"name":"broken","downloads":-1},
        {"name":"fresh","version":"9"}],
      "addons":[{"name":"ignored"}]})");
    auto r = t.api.call("GET", "/api/addons");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto body = t.body_of(r);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items())
        keys.push_back(k);
    // Keys are collected in iteration order and compared as a vector, so a reordered response
    // fails as surely as a missing key.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "skills", "count", "installed", "installed_plugins", "installed_mcp",
                                              "updates", "updates_count"}));
    // Six entries less the broken one. The two weather entries both count here, although they
    // share one key in updates.
    EXPECT_EQ(body["count"], 5);
    EXPECT_EQ(body["installed"].dump(), R"(["pdf-tools"])");
    EXPECT_EQ(body["installed_plugins"].dump(), R"(["kit"])");
    EXPECT_EQ(body["installed_mcp"].dump(), R"(["weather"])");
    // Keys join type and name, so a skill and a plugin of the same name would not collide.
    // Versions compare by numeric part: 1.0.1 is above 1.0, while kit gets no entry. The two
    // weather rows give a single update, to 2.0.
    EXPECT_EQ(body["updates"].dump(),
              R"({"skill:pdf-tools":{"type":"skill","installed_version":"1.0","store_version":"1.0.1"},)"
              R"("mcp:weather":{"type":"mcp","installed_version":"1.2","store_version":"2.0"}})");
    EXPECT_EQ(body["updates_count"], 2);
}

TEST(StoreCatalogue, InstalledVersionsTable)
{
    test::StoreApi t;
    write_text(t.data() / "config/ai/skills/versioned/SKILL.md", "---\nname: versioned\ndescription: d\nversion: \"2\"\n---\n");
    write_text(t.data() / "config/ai/skills/plain/SKILL.md", "---\nname: plain\ndescription: d\n---\n");
    write_text(t.data() / "config/plugins/bare/.claude-plugin/plugin.json", R"({"name":"bare"})");
    // A version that is a number, not a string, is read as no version, so numbered is listed with
    // an empty one.
    write_text(t.data() / "config/plugins/numbered/.claude-plugin/plugin.json", R"({"name":"numbered","version":3})");
    // Without .claude-plugin/plugin.json the folder is not a plugin, so it is missing from the
    // table and cannot be resolved further down.
    write_text(t.data() / "config/plugins/no-manifest/readme.md", "x");
    // Covers the loose spacing of hand-edited files: indentation, extra blanks around the equals
    // sign, nested quotes and a CRLF ending all come off, leaving 1.4.
    write_text(t.data() / "config/ai/mcp/quoted.toml", "command = \"x\"\n  version   =  '\"1.4\"'  \r\n");
    // The first version line decides even when its value is empty, so the result is an empty
    // version and not 2.
    write_text(t.data() / "config/ai/mcp/empty.toml", "version = ''\nversion = \"2\"\n");
    // The key must match whole: versions is not version, so this server is listed without one.
    write_text(t.data() / "config/ai/mcp/none.toml", "versions = \"5\"\n");
    // The .disabled suffix takes the server out of both the version table and the list of MCP
    // names.
    write_text(t.data() / "config/ai/mcp/off.toml.disabled", "version = \"1\"\n");

    const auto versions = addonstore::installed_versions(*t.api.app, "default");
    // Keyed by kind and name. An empty value means installed with no usable version, which is how
    // MCP servers and plugins without one appear.
    const addonstore::InstalledVersions want = {
        {{"skill", "versioned"}, "2"}, {{"plugin", "bare"}, ""}, {{"plugin", "numbered"}, ""},
        {{"mcp", "quoted"}, "1.4"},    {{"mcp", "empty"}, ""},   {{"mcp", "none"}, ""},
    };
    EXPECT_EQ(versions, want) << "a skill without a version is left out; plugins are always in";
    auto mcp = addonstore::local_mcp_names(t.data());
    // Sorted so that the check does not depend on the order in which the names were gathered.
    std::sort(mcp.begin(), mcp.end());
    EXPECT_EQ(mcp, (std::vector<std::string>{"empty", "none", "quoted"}));
    // A skill left out of the version table can still be found by name.
    EXPECT_EQ(addonstore::resolve_local_dir(t.data(), "plain", "skill"), t.data() / "config/ai/skills/plain");
    EXPECT_EQ(addonstore::resolve_local_dir(t.data(), "no-manifest", "plugin"), std::nullopt);
    // Joined to the plugins folder, this path would land on the real plugin bare, manifest
    // included. The result is empty because of the form of the name, not because nothing is there.
    EXPECT_EQ(addonstore::resolve_local_dir(t.data(), "../plugins/bare", "plugin"), std::nullopt);
}

TEST(StoreCatalogue, KindUrlsAndStoreFailures)
{
    test::StoreApi t;
    struct UrlCase {
        std::string query, target;
    };
    // The kind must match exactly, in lower case and singular. An empty, plural or capitalised
    // type falls back to the whole catalogue and is not an error.
    const std::vector<UrlCase> urls = {
        {"", "/api/addons"},           {"?type=", "/api/addons"},          {"?type=skills", "/api/addons"},
        {"?type=Skill", "/api/addons"}, {"?type=skill", "/api/addons/skills/"}, {"?type=plugin", "/api/addons/plugins/"},
        {"?type=mcp", "/api/addons/mcp/"}, {"?type=pack", "/api/addons/packs/"},
    };
    for (const auto& u : urls) {
        // The count taken before the call proves that each listing makes exactly one store
        // request, and so that back() belongs to this case.
        auto before = t.store.requests().size();
        EXPECT_EQ(t.api.call("GET", "/api/addons" + u.query).status, 200u);
        ASSERT_EQ(t.store.requests().size(), before + 1);
        EXPECT_EQ(t.store.requests().back().target, u.target) << u.query;
        // Nobody has signed in within this test, and browsing works without a token.
        EXPECT_FALSE(t.store.requests().back().header("authorization"));
    }
    // A repeated type is refused outright; neither value is picked.
    EXPECT_EQ(t.api.call("GET", "/api/addons?type=a&type=b").status, 400u);

    struct FailCase {
        Reply reply;
        unsigned status;
        std::string error_start;
        // -1 marks a case that checks the error text. Zero cannot serve as the marker, since two
        // cases expect a count of 0.
        int count = -1;
    };
    // An unreadable body or an error status from the store becomes a 502. In a readable one,
    // skills wins even when empty, addons is used only if skills is absent, and a bare array
    // yields nothing. The entry without a name is dropped, which leaves 1.
    const std::vector<FailCase> fails = {
        {Reply::text(200, ""), 502, "bad store json: "},
        {Reply::text(503, ""), 502, "store http 503"},
        {Reply::json(200, R"({"skills":[],"addons":[{"name":"x"}]})"), 200, "", 0},
        {Reply::json(200, R"({"addons":[{"name":"x"},{"bad":1}]})"), 200, "", 1},
        {Reply::json(200, R"([{"name":"x"}])"), 200, "", 0},
    };
    for (const auto& f : fails) {
        // The path is part of /api/addons/packs/, where type=pack is sent, and each pass replaces
        // the previous reply.
        t.store.reply_at("/packs/", f.reply);
        auto r = t.api.call("GET", "/api/addons?type=pack");
        EXPECT_EQ(r.status, f.status) << r.body;
        auto body = t.body_of(r);
        if (f.count >= 0)
            EXPECT_EQ(body["count"], f.count);
        else
            EXPECT_TRUE(body["error"].get<std::string>().starts_with(f.error_start)) << r.body;
    }
}

TEST(StoreFeedback, RelaysEachCallAsTheStoreExpects)
{
    test::StoreApi t;
    // Must come before the loop: the cases that reach the store expect the default token tok-1 in
    // its authorization header.
    t.sign_in();
    t.store.reply_at("/a%20b", Reply::json(200, R"({"skill":{"name":"a b"}})"));
    struct Case {
        std::string method, target, body;
        unsigned status;
        std::string store_target, store_body;  // empty: no store call
    };
    // Stars are limited here only by type: 0 and 255 pass, 300 and 4.5 give 422. Absent report
    // fields are sent as empty strings, with reason first whatever order the caller used. Names
    // stay percent-encoded on the way out, so a%2Fb remains one path segment. A bad comment id in
    // the path gives 400, where a bad body gives 422.
    const std::vector<Case> cases = {
        {"POST", "/api/addons/a%20b/rate", R"({"stars":0})", 200, "/api/addons/a%20b/rate", R"({"stars":0})"},
        {"POST", "/api/addons/x/rate", R"({"stars":255})", 200, "/api/addons/x/rate", R"({"stars":255})"},
        {"POST", "/api/addons/x/rate", R"({"stars":300})", 422, "", ""},
        {"POST", "/api/addons/x/rate", R"({"stars":4.5})", 422, "", ""},
        {"POST", "/api/addons/x/comment", R"({"text":""})", 200, "/api/addons/x/comment", R"({"text":""})"},
        {"POST", "/api/addons/x/comment", R"({"text":null})", 422, "", ""},
        {"POST", "/api/addons/x/report", "{}", 200, "/api/addons/x/report", R"({"reason":"","description":""})"},
        {"POST", "/api/addons/a%2Fb/report", R"({"description":"d","reason":"r"})", 200, "/api/addons/a%2Fb/report",
         R"({"reason":"r","description":"d"})"},
        {"DELETE", "/api/addons/x/comments/-1", "", 200, "/api/addons/x/comments/-1", ""},
        {"DELETE", "/api/addons/x/comments/abc", "", 400, "", ""},
        {"GET", "/api/addons/a%20b/detail", "", 200, "/api/addons/a%20b", ""},
    };
    for (const auto& c : cases) {
        const auto before = t.store.requests().size();
        auto r = t.api.call(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        const auto seen = t.store.requests();
        // A refused call must not reach the store. The rest of the loop is skipped because back()
        // would then be the request of an earlier case.
        if (c.store_target.empty()) {
            EXPECT_EQ(seen.size(), before) << c.target;
            continue;
        }
        ASSERT_EQ(seen.size(), before + 1) << c.target;
        EXPECT_EQ(seen.back().target, c.store_target);
        EXPECT_EQ(seen.back().body, c.store_body);
        EXPECT_EQ(seen.back().header("authorization").value_or(""), "Bearer tok-1");
    }

    // Set after the loop so that the cases above keep their normal replies. The store's 403 turns
    // into a 502, and its body is trimmed and carried as a plain string inside error, not merged
    // as JSON.
    t.store.set_action_reply(Reply::text(403, "  {\"error\":\"banned\"}\n"));
    auto refused = t.api.call("POST", "/api/addons/x/rate", R"({"stars":1})");
    EXPECT_EQ(refused.status, 502u);
    EXPECT_EQ(refused.body, R"({"ok":false,"error":"{\"error\":\"banned\"}"})");
}

TEST(StorePublish, SignInLookupAndTheUploadedForm)
{
    test::StoreApi t;
    // The name does not exist locally either, so a 401 here shows that sign-in is checked before
    // the lookup.
    auto not_signed = t.post("/api/addons/publish", R"({"name":"nothing"})");
    EXPECT_EQ(not_signed.status, 401u);
    EXPECT_EQ(not_signed.body, R"({"ok":false,"error":"not_logged_in","login_required":true})");

    // A token other than the default, so the header check further down proves that this saved one
    // is used.
    t.sign_in("tok-9");
    auto missing = t.post("/api/addons/publish", R"({"name":"weather","type":"mcp"})");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(t.body_of(missing)["error"], "'weather' not found locally as a mcp (expected weather.toml)");
    // Names that would step out of the folder or into a subfolder are answered like any name that
    // is not found.
    EXPECT_EQ(t.post("/api/addons/publish", R"({"name":".."})").status, 404u);
    EXPECT_EQ(t.post("/api/addons/publish", R"({"name":"a/b"})").status, 404u);

    const auto skill = t.data() / "config/ai/skills/notes";
    write_text(skill / "SKILL.md", "---\nname: notes\ndescription: Takes notes\nversion: \"2.1\"\n---\nbody\n");
    // The files from here on test what the packer leaves out. A folder or file named exactly env
    // is dropped at any depth, while environment.txt stays. For server/state.json only the file is
    // dropped, so server/ remains as an empty folder entry.
    write_text(skill / "env/bin/python", "x");
    write_text(skill / "scripts/env", "x");
    write_text(skill / "scripts/run.py", "print()");
    write_text(skill / "environment.txt", "kept");
    write_text(skill / ".env", "SECRET=1");
    write_text(skill / "server/state.json", "{}");
    // The link points back to the skill's own root, so a walk that followed it would go round in
    // circles. It must not appear in the archive at all.
    std::filesystem::create_directory_symlink(skill, skill / "scripts/loop");
    // The reply is not JSON, so it is passed on as a string in result.
    t.store.set_action_reply(Reply::text(200, "accepted"));
    auto ok = t.post("/api/addons/publish", R"({"name":"notes"})");
    ASSERT_EQ(ok.status, 200u) << ok.body;
    EXPECT_EQ(ok.body, R"({"ok":true,"result":"accepted"})");

    const auto upload = t.store.requests().back();
    // Publishing posts to the path with a trailing slash, unlike the plain listing.
    EXPECT_EQ(upload.target, "/api/addons/");
    EXPECT_EQ(upload.header("authorization").value_or(""), "Bearer tok-9");
    auto parts = test::parse_multipart(upload);
    ASSERT_EQ(parts.size(), 5u);
    std::vector<std::string> fields;
    // File parts are shown as their name in angle brackets and the others as name=value, so one
    // vector checks the order, the values and which part is the file.
    for (const auto& p : parts)
        fields.push_back(p.name + "=" + (p.filename ? "<" + *p.filename + ">" : p.data));
    EXPECT_EQ(fields, (std::vector<std::string>{"name=notes", "type=skill", "description=Takes notes", "version=2.1",
                                                "archive=<notes.zip>"}));
    EXPECT_EQ(parts[4].content_type.value_or(""), "application/zip");
    auto archive = packs::ZipReader::open(parts[4].data);
    ASSERT_TRUE(archive);
    std::vector<std::string> names;
    for (const auto& e : archive->entries())
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SKILL.md", "environment.txt", "scripts/", "scripts/run.py", "server/"}));

    // "Skill" is not "skill": packed as a skill folder, no metadata read.
    t.post("/api/addons/publish", R"({"name":"notes","type":"Skill"})");
    auto second = test::parse_multipart(t.store.requests().back());
    EXPECT_EQ(second[1].data, "Skill");
    // The description is empty although SKILL.md has one, because metadata is read only for the
    // exact type skill.
    EXPECT_EQ(second[2].data, "");

    // With this file in place, the request that gave 404 above now finds its config.
    write_text(t.data() / "config/ai/mcp/weather.toml", "command = \"w\"\n");
    // An empty error body leaves nothing to quote, so the error falls back to the status line.
    t.store.set_action_reply(Reply::text(409, ""));
    auto conflict = t.post("/api/addons/publish", R"({"name":"weather","type":"mcp"})");
    EXPECT_EQ(conflict.status, 502u);
    EXPECT_EQ(conflict.body, R"({"ok":false,"error":"store http 409"})");
    auto mcp_zip = packs::ZipReader::open(test::parse_multipart(t.store.requests().back())[4].data);
    ASSERT_TRUE(mcp_zip);
    // An MCP server is packed as its one config file, at the top level of the archive. The store
    // refused this upload, but the fake recorded it all the same.
    ASSERT_EQ(mcp_zip->entries().size(), 1u);
    EXPECT_EQ(mcp_zip->entries()[0].name, "weather.toml");
}

TEST(StorePublish, PluginMetadataAndAnArchiveInfoZipAccepts)
{
    test::StoreApi t;
    t.sign_in();
    const auto plugin = t.data() / "config/plugins/kit";
    write_text(plugin / ".claude-plugin/plugin.json", R"({"name":"kit","description":"Kit tools","version":"0.3.1"})");
    write_text(plugin / "ui/index.html", "<p>kit</p>");
    // Variants of .env must be left out as well; the listing from unzip is searched for this name
    // below.
    write_text(plugin / ".env.local", "TOKEN=1");
    auto r = t.post("/api/addons/publish", R"({"name":"kit","type":"plugin"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto parts = test::parse_multipart(t.store.requests().back());
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[1].data, "plugin");
    EXPECT_EQ(parts[2].data, "Kit tools");
    EXPECT_EQ(parts[3].data, "0.3.1");

    test::TempDir dir;
    const auto file = dir.path() / "kit.zip";
    write_text(file, parts[4].data);
    // Uses the system's unzip, so the archive is judged by a reader independent of ZipReader. The
    // test needs unzip and zipinfo to be installed.
    const auto tested = test::run_shell("unzip -t " + file.string());
    EXPECT_EQ(tested.status, 0) << tested.out;
    EXPECT_EQ(tested.out.find(".env.local"), std::string::npos) << tested.out;
    const auto info = test::run_shell("zipinfo " + file.string());
    // Folders must be stored entries of size 0 with Unix mode 755.
    EXPECT_NE(info.out.find("drwxr-xr-x  2.0 unx        0 b- stor"), std::string::npos) << info.out;
    // The 10 bytes are index.html: 3 for the opening tag, 3 for kit and 4 for the closing tag.
    // Files are expected to be deflated, with mode 644.
    EXPECT_NE(info.out.find("-rw-r--r--  2.0 unx       10 b- defN"), std::string::npos) << info.out;
    // Not every dot name is left out: the manifest folder has to survive, or the plugin could not
    // be recognised again.
    EXPECT_NE(info.out.find(".claude-plugin/plugin.json"), std::string::npos) << info.out;
}

namespace {

// A pack request body as the pack endpoints read it.
struct PackPlanBody {
    packs::PackInstallAnswers answers;
    static const json::RecordDesc<PackPlanBody>& record();
};

}  // namespace

#include "core/json/record_define.hpp"

namespace {
using json::defaulted;
// Being defaulted, answers may be missing from the body without an error.
RECORD(PackPlanBody, defaulted(F(answers)))
#undef RECORD
#undef F
}  // namespace

TEST(PackAnswers, TheApiBodyReaderRefusesWithTheValuePath)
{
    struct Case {
        std::string content_type, body;
        unsigned status;
        std::string text;
    };
    const std::string prefix = "Failed to deserialize the JSON body into the target type: ";
    // Columns count from 1 and mark where reading stopped. In the first case null fills columns 23
    // to 26, so 26 is its last letter. In the second, 53 is the brace that closes the workflow
    // without an id. In the third, the 1 is at column 38 and 39 is the bracket after it.
    const std::vector<Case> cases = {
        {"application/json", R"({"answers":{"include":null}})", 422,
         prefix + "answers.include: invalid type: null, expected struct PackInclude at line 1 column 26"},
        {"application/json", R"({"answers":{"include":{"workflows":[{"workspace":"w"}]}}})", 422,
         prefix + "answers.include.workflows[0]: missing field `id` at line 1 column 53"},
        {"application/json", R"({"answers":{"requirements_done":["a",1]}})", 422,
         prefix + "answers.requirements_done[1]: invalid type: integer `1`, expected a string at line 1 column 39"},
        {"application/json", "{not json", 400, ""},
        {"text/plain", "{}", 415, ""},
    };
    for (const auto& c : cases) {
        api::Request req;
        req.method = api::Method::Post;
        req.headers.add("content-type", c.content_type);
        req.body = c.body;
        auto read = api::json_body<PackPlanBody>(req);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().status, c.status) << c.body;
        // An empty text means that only the status is checked for this case.
        if (!c.text.empty()) {
            EXPECT_EQ(read.error().body, c.text);
        }
    }
    api::Request ok;
    ok.method = api::Method::Post;
    ok.headers.add("content-type", "application/json");
    ok.body = R"({"answers":{}})";
    auto read = api::json_body<PackPlanBody>(ok);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->answers.company_id.empty());
    // Left unset, which is distinct from an empty list of workflows.
    EXPECT_FALSE(read->answers.include.workflows.has_value());
}
