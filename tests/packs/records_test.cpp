// Pack records: the manifest reader's exact messages, the answers' value
// paths, defaults and round trips, and the registry of installed packs.

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/record_define.hpp"
#include "packs/manifest.hpp"
#include "packs/records.hpp"
#include "packs/registry.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace pelunox;
using pelunox::test::TempDir;

namespace {

// A request body that carries the answers, as the pack endpoints read it.
struct PlanBody {
    packs::PackInstallAnswers answers;
    static const json::RecordDesc<PlanBody>& record();
};
using json::defaulted;
RECORD(PlanBody, defaulted(F(answers)))
#undef RECORD
#undef F

std::string manifest_error(const std::string& text)
{
    TempDir dir;
    if (!text.empty())
        test::write_text(dir.path() / "pack.json", text);
    auto m = packs::parse_manifest(dir.path());
    return m ? std::string("ok") : m.error().message();
}

}  // namespace

TEST(PackRecords, ManifestReaderMessages)
{
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "pack.json missing at archive root"},
        {R"({"format":1,"name":"P"})", "invalid pack.json: missing field `id` at line 1 column 23"},
        {R"({"id":"p","name":"P"})", "invalid pack.json: missing field `format` at line 1 column 21"},
        {R"({"format":1,"id":"p"})", "invalid pack.json: missing field `name` at line 1 column 21"},
        {R"({"format":"1","id":"p","name":"P"})",
         "invalid pack.json: invalid type: string \"1\", expected i64 at line 1 column 13"},
        {R"({"format":1.0,"id":"p","name":"P"})",
         "invalid pack.json: invalid type: floating point `1.0`, expected i64 at line 1 column 14"},
        {R"({"format":1,"id":"p","id":"q","name":"P"})",
         "invalid pack.json: duplicate field `id` at line 1 column 29"},
        {"{\"format\":1,\n\"id\":\"p\",\"name\":\"P\",\"workspaces\":[{\"key\":\"w\"}]}",
         "invalid pack.json: missing field `name` at line 2 column 45"},
        {"[1,2]", "invalid pack.json: invalid type: integer `2`, expected a string at line 1 column 5"},
        {R"({"format":2,"id":"p","name":"P"})", "unsupported pack format 2 (expected 1)"},
        {R"({"format":1,"id":"  ","name":"P"})", "pack.json needs id and name"},
        {R"({"format":1,"id":"p","name":" Shop ","extra":1})", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manifest_error(c.text), c.error) << c.text;
}

TEST(PackRecords, ManifestDefaultsAndRoundTrip)
{
    auto minimal = packs::read_pack_record<packs::PackManifest>(
        R"({"format":1,"id":"p","name":"P","settings":[{"key":"k","label":"L"}],"requirements":[{"kind":"skill","id":"s","title":"T"}]})");
    ASSERT_TRUE(minimal) << minimal.error().to_string();
    EXPECT_EQ(minimal->settings[0].kind, "text");
    EXPECT_TRUE(minimal->settings[0].default_value.is_null());
    EXPECT_FALSE(minimal->requirements[0].optional);

    // All eleven keys are written, empty ones included, in declared order;
    // reading the written text gives the same record.
    const auto written = minimal->to_json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : written.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "id", "name", "description", "version", "author",
                                              "company_name", "workspaces", "staff", "requirements", "settings"}));
    EXPECT_EQ(written["settings"][0].dump(), R"({"key":"k","label":"L","kind":"text","options":[],"default":null})");
    auto again = packs::read_pack_record<packs::PackManifest>(written.dump(2));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *minimal);
}

TEST(PackRecords, AnswersReportThePathOfTheBadValue)
{
    struct Case {
        std::string body;
        std::string error;  // location: message
    };
    const std::vector<Case> cases = {
        {R"({"answers":{"include":null}})",
         "answers.include: invalid type: null, expected struct PackInclude at line 1 column 26"},
        {R"({"answers":{"include":{"workflows":[{"workspace":"w"}]}}})",
         "answers.include.workflows[0]: missing field `id` at line 1 column 53"},
        {R"({"answers":{"placements":{"w1":3}}})",
         "answers.placements.w1: invalid type: integer `3`, expected a string at line 1 column 33"},
        {R"({"answers":{"settings":[]}})", "answers.settings: invalid type: sequence, expected a map at line 1 column 25"},
    };
    for (const auto& c : cases) {
        auto r = json::read_json_record<PlanBody>(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().to_string(), c.error);
    }

    auto empty = json::read_json_record<PlanBody>(R"({"answers":{}})");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->answers.include.workspaces.has_value()) << "absent means every workspace";
    auto none = json::read_json_record<PlanBody>(R"({"answers":{"include":{"workspaces":[],"staff":null}}})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->answers.include.workspaces && none->answers.include.workspaces->empty());
    EXPECT_FALSE(none->answers.include.staff.has_value());
}

TEST(PackRegistry, ReadsListsAndKeepsEveryConcurrentInstall)
{
    TempDir data;
    auto record = [](std::string company, std::string when) {
        packs::PackInstallRecord r;
        r.pack = "shop";
        r.name = "Shop";
        r.company_id = std::move(company);
        r.installed_at = std::move(when);
        return r;
    };
    ASSERT_TRUE(packs::add_install_record(data.path(), "a", record("C", "2026-05-01T00:00:00+00:00")));
    ASSERT_TRUE(packs::add_install_record(data.path(), "b", record("C", "2026-06-01T00:00:00+00:00")));
    ASSERT_TRUE(packs::add_install_record(data.path(), "c", record("C2", "2026-07-01T00:00:00+00:00")));
    auto listed = packs::list_installed_for(data.path(), "C");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, "b") << "newest first";
    EXPECT_EQ(listed[1].first, "a");

    // Installs finishing at the same moment, from several threads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                (void)packs::add_install_record(data.path(), "t" + std::to_string(t) + "-" + std::to_string(i),
                                                record("C3", "x"));
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(packs::list_installed_for(data.path(), "C3").size(), 100u);
    EXPECT_EQ(packs::load_registry(data.path()).size(), 103u);
}

TEST(PackRegistry, AnUnreadableRegistryIsSetAsideNotOverwritten)
{
    for (const std::string bad : {"[]", "{broken", R"({"x":{"name":"N","company_id":"C"}})"}) {
        TempDir data;
        const auto path = packs::registry_path(data.path());
        test::write_text(path, bad);
        EXPECT_TRUE(packs::load_registry(data.path()).empty()) << bad;

        packs::PackInstallRecord r;
        r.pack = "p";
        r.name = "P";
        r.company_id = "C";
        ASSERT_TRUE(packs::add_install_record(data.path(), "new", r));
        EXPECT_EQ(packs::load_registry(data.path()).size(), 1u);
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(path.parent_path()))
            if (e.path().filename().string().starts_with("packs.json.corrupt-"))
                aside.push_back(test::read_text(e.path()));
        EXPECT_EQ(aside, std::vector<std::string>{bad}) << "the old file is kept beside the new one";
    }
}

TEST(PackRecords, WorkspaceReferences)
{
    auto doc = parse_json(R"({"workspace":"pack:workspace:w1","list":["pack:workspace:w2","x pack:workspace:w1",
        "Pack:Workspace:w1","pack:workspace:"],"pack:workspace:w1":1})");
    ASSERT_TRUE(doc);
    packs::rewrite_workspace_refs(*doc, {{"w1", "ws-new-1"}});
    EXPECT_EQ(doc->dump(), R"({"workspace":"ws-new-1","list":["pack:workspace:w2","x pack:workspace:w1",)"
                           R"("Pack:Workspace:w1","pack:workspace:"],"pack:workspace:w1":1})");
    packs::rewrite_workspace_refs(*doc, {{"", "root"}});
    EXPECT_EQ((*doc)["list"][3], "root");

    auto refs = parse_json(R"(["pack:workspace:b",{"m":"pack:workspace:a"},"pack:workspace:b"])");
    std::vector<std::string> keys{"z"};
    packs::unresolved_refs(*refs, keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "b", "a"}));
    EXPECT_EQ(packs::workspace_ref("w1"), "pack:workspace:w1");
}
