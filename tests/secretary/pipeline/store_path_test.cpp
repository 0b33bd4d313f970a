// The store path of a learning run against a fake addon store on
// 127.0.0.1: the catalogue search, the download, and the installation of a
// published skill over a real data folder (archives written by Python's
// zipfile, the folder's history read with Debian's git), where every
// refused archive leaves the skills folder byte for byte as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "addonstore/webapp_store.hpp"
#include "app/app_state.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "packs/unpack.hpp"
#include "packs/zip_fixture.hpp"
#include "packs/zip_writer.hpp"
#include "skills/skill_manager.hpp"
#include "support/fake_addon_store.hpp"
#include "support/git_repo.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::addonstore {
namespace {

namespace fs = std::filesystem;

std::string make_zip(const std::map<std::string, std::string>& entries)
{
    // Entries go in by name order, as the map sorts them. Archives with entries that climb out,
    // are absolute or are links are built with test::python_zip instead.
    packs::ZipWriter zip;
    for (const auto& [name, content] : entries)
        (void)zip.add_file(name, content);
    return *zip.finish();
}

std::string skill_md(const std::string& name, const std::string& extra = "env: none\n")
{
    // The extra lines land inside the front matter, so a test can replace the default "env: none"
    // with an environment that needs a setup.
    return "---\nname: " + name + "\ndescription: Acme messenger\nversion: 2.1.0\n" + extra + "---\n# Use it\n";
}

Json item(const std::string& name, bool official, const std::string& type = "skill", double rating = 0)
{
    return Json{{"name", name}, {"type", type}, {"description", "chat skill"}, {"version", "2.1.0"},
                {"isOfficial", official}, {"rating", Json{{"average", rating}, {"count", 1}}}};
}

std::string listing(const char* key, std::vector<Json> items)
{
    // The key is a parameter because the store's answer may carry its list under "skills" or
    // "addons".
    Json body = Json::object();
    body[key] = Json(std::move(items));
    return body.dump();
}

// Every file below the folder with its content (the repository's own
// files left out), so "unchanged" can be checked byte for byte.
std::map<std::string, std::string> tree(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A missing folder gives an empty map, where the iterator below would throw.
    if (!fs::exists(folder, ec))
        return out;
    // The iterator does not descend into linked directories by default, so a link is recorded as
    // an entry and what lies behind it is not walked.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), folder).string();
        if (it->path().filename() == ".git") {  // any repository's own files, the skills' too
            // Recursion has to be switched off before the loop moves on, or the next step would
            // enter the repository. A .git that is a plain file is merely skipped.
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        // The link test comes first because is_directory follows links and would report a linked
        // folder as a real one. Directories are stored as "/", so an empty folder left behind also
        // counts as a difference.
        out[rel] = it->is_symlink() ? "link -> " + fs::read_symlink(it->path()).string()
                   : it->is_directory() ? "/"
                                        : test::read_text(it->path());
    }
    return out;
}

test::GitOutput git(const fs::path& folder, std::vector<std::string> args)
{
    // One runner serves every call, and "-C" points git at the folder in question, so the
    // arguments passed in hold only the command itself.
    static const test::GitRepo runner(false);
    args.insert(args.begin(), {"-C", folder.string()});
    return runner.run(args);
}

// Fixture that joins a fake store, a temporary data folder and an app over it, and collects the
// data of each "skill.installed" event so tests can check what was announced.
class StorePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder sees every event the app records, and the type filter keeps the list to
        // installations, so its size can be compared directly.
        state->events.set_recorder([this](std::string_view, std::string_view type, const Json& data) {
            if (type == "skill.installed")
                installed.push_back(data);
        });
    }

    Result<fs::path> install(const std::string& name, std::string bytes)
    {
        // Blocks until the installation has finished, so a test can look at the folders as soon as
        // this returns. The company is "default", the same one skills_dir() reads.
        return block_on(install_webapp_skill(state, "default", name, std::move(bytes), llm::ModelEndpoint{}));
    }
    fs::path skills_dir() { return state->skills_for_company("default").dir(); }

    // Declaration order matters here: url needs the address of the running store, and state needs
    // both the variable and the folder in place. Members are destroyed in reverse, so the
    // fixture's hold on the app ends before the folder and the store go.
    test::FakeAddonStore store;
    test::ScopedEnv url{"PELUNOX_STORE_URL", store.base()};
    test::TempDir dir;
    std::shared_ptr<app::AppState> state = ::pelunox::test::plugged_app(dir.path() / "data");
    std::vector<Json> installed;
};

TEST_F(StorePath, CatalogueSearchPicksTheBestSkillItem)
{
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> chosen;
        bool official = false;
    };
    // An official item does not win by that alone: "weather" matches nothing in the name or
    // address and is not chosen. The two lists are not merged either, so acme-a from "skills" is
    // taken although "addons" holds the closer name webapp-acme.
    const std::vector<Case> cases = {
        {"best score wins, whatever the order",
         listing("skills", {item("acme-tools", false), item("webapp-acme", true)}), "webapp-acme", true},
        {"equal scores: the first listed", listing("skills", {item("acme-x", false), item("acme-y", false)}),
         "acme-x"},
        {"another type never, whatever its score",
         listing("skills", {item("webapp-acme", true, "plugin"), item("acme-helper", false)}), "acme-helper"},
        {"no element scores", listing("skills", {item("weather", true)}), std::nullopt},
        {"elements that are not items are passed over",
         listing("skills", {Json("acme"), Json{{"name", 7}}, item("acme", false)}), "acme"},
        {"\"skills\" before \"addons\"",
         R"({"skills": [{"name": "acme-a"}], "addons": [{"name": "webapp-acme"}]})", "acme-a"},
        {"\"addons\" when \"skills\" is no array", R"({"skills": {}, "addons": [{"name": "acme"}]})", "acme"},
        {"a top-level array is no listing", R"([{"name": "acme"}])", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
    };
    for (const auto& c : cases) {
        store.set_catalogue(c.body);
        auto match = block_on(find_webapp_skill("acme", "Acme", "https://acme.example"));
        // The two optionals must agree before either is read, so a case that expects no match ends
        // here without touching the result.
        ASSERT_EQ(match.has_value(), c.chosen.has_value()) << c.what;
        if (match) {
            EXPECT_EQ(match->name, *c.chosen) << c.what;
            EXPECT_EQ(match->official, c.official) << c.what;
        }
    }
    // One request per case, which also shows that an answer without a match is not followed by a
    // second query.
    EXPECT_EQ(store.requests_to("/skills/").size(), cases.size());

    // The body would match if it were read, so the empty result comes from the status alone.
    store.reply_at("/skills/", test::Reply::json(503, R"({"skills": [{"name": "acme"}]})"));
    EXPECT_FALSE(block_on(find_webapp_skill("acme", "Acme", "https://acme.example")));
    // No slug, no request.
    EXPECT_FALSE(block_on(find_webapp_skill("ab", "", "")));
    // The extra request is the one answered with 503. The search for "ab" with no name and no
    // address sent none.
    EXPECT_EQ(store.requests_to("/skills/").size(), cases.size() + 1);
}

TEST_F(StorePath, DownloadErrorsNameTheirCause)
{
    store.add_item("webapp-acme", "skill", "zip bytes");
    auto got = block_on(download_store_archive("webapp-acme"));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "zip bytes");
    EXPECT_EQ(store.requests_to("/webapp-acme/download").size(), 1u);

    // The server's status is passed on in the message, so an item the store does not have can be
    // told from a store that cannot be reached.
    auto missing = block_on(download_store_archive("nothing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "store http 404");

    // Replaces the fixture's address for the rest of the test with a loopback port where no server
    // is expected to listen. Only the start of the message is checked, since the rest describes
    // the connection failure.
    test::ScopedEnv closed{"PELUNOX_STORE_URL", "http://127.0.0.1:1/api/addons"};
    auto unreachable = block_on(download_store_archive("webapp-acme"));
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message().starts_with("store unreachable: ")) << unreachable.error().message();
}

TEST_F(StorePath, AnOfficialArchiveIsInstalledCommittedAndAnnounced)
{
    auto folder = install("webapp-acme", make_zip({{"SKILL.md", skill_md("webapp-acme")}, {"adapters/x.js", "1"}}));
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, skills_dir() / "webapp-acme");
    EXPECT_EQ(test::read_text(*folder / "adapters/x.js"), "1");
    auto marker = parse_json(test::read_text(*folder / std::string(kStoreMarker)));
    ASSERT_TRUE(marker);
    // Parsing and dumping again removes differences in white space, so the check is on the keys
    // and values. The version is the 2.1.0 from the front matter of skill_md.
    EXPECT_EQ(marker->dump(), R"({"name":"webapp-acme","version":"2.1.0"})");

    auto skill = state->skills_for_company("default").get("webapp-acme");
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->state.status, "installed");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].dump(), R"({"skill":"webapp-acme","status":"installed"})");
    // "--all" lists the commits of every ref, so the check does not depend on a branch name, and a
    // stray commit on another one would show up.
    EXPECT_EQ(git(*folder, {"log", "--all", "--format=%s"}).out, "install store skill webapp-acme\n");
    // is_empty throws for a missing path, so the working folder has to remain while everything
    // unpacked into it is gone.
    EXPECT_TRUE(fs::is_empty(state->data_dir / "tmp"));

    // A newer store version replaces the store's own folder; its history
    // and its server state go on.
    test::write_text(*folder / "server/state.json", "mine");
    auto again = install("webapp-acme", make_zip({{"SKILL.md", skill_md("webapp-acme")}, {"adapters/y.js", "2"}}));
    ASSERT_TRUE(again) << again.error().message();
    // x.js is not in the second archive, so its absence shows that the folder was replaced and not
    // written over file by file.
    EXPECT_FALSE(fs::exists(*folder / "adapters/x.js"));
    EXPECT_EQ(test::read_text(*folder / "adapters/y.js"), "2");
    EXPECT_EQ(test::read_text(*folder / "server/state.json"), "mine");
    // Git lists the newest commit first. Read from the bottom: the first installation, a
    // checkpoint that records the folder with the test's server/state.json before it is replaced,
    // then the second installation.
    EXPECT_EQ(git(*folder, {"log", "--all", "--format=%s"}).out,
              "install store skill webapp-acme\ncheckpoint: before installing webapp-acme\n"
              "install store skill webapp-acme\n");
    // The hash comes with a line end, which is cut off below before it is handed back to git as an
    // argument.
    const auto head = git(*folder, {"log", "--all", "-1", "--format=%H"}).out;
    // Lists the files of the newest commit and not those on disk, so the removal of x.js has to be
    // committed along with the new file.
    const auto files = git(*folder, {"ls-tree", "-r", "--name-only", head.substr(0, head.size() - 1)}).out;
    EXPECT_NE(files.find("adapters/y.js\n"), std::string::npos) << files;
    EXPECT_EQ(files.find("adapters/x.js"), std::string::npos) << files;
}

TEST_F(StorePath, WhatWasPlantedAtTheSkillsNameIsNeverFollowed)
{
    // The model's shell can leave links in the skills folder: the skill's
    // folder a link to a folder outside that looks like the store's own,
    // and, in the store's real folder, its server state a link to a secret.
    test::TempDir outside;
    test::write_text(outside.path() / "secret", "sk-outside-secret");
    test::write_text(outside.path() / "folder" / std::string(kStoreMarker), R"({"name":"webapp-acme"})");
    test::write_text(outside.path() / "folder/notes.txt", "the user's notes");
    // Taken before the link is made, so both installations are measured against the same state.
    const auto outside_before = tree(outside.path());
    const auto folder = skills_dir() / "webapp-acme";
    // The parent has to exist before a link can be created in it.
    fs::create_directories(skills_dir());
    fs::create_directory_symlink(outside.path() / "folder", folder);

    const auto archive = make_zip({{"SKILL.md", skill_md("webapp-acme")}, {"adapters/x.js", "1"}});
    auto first = install("webapp-acme", archive);
    ASSERT_TRUE(first) << first.error().message();
    // symlink_status looks at the entry itself. The check on x.js below would also pass through a
    // link, so it could not show that a real folder has taken the link's place.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder)));
    EXPECT_EQ(test::read_text(folder / "adapters/x.js"), "1");

    // The folder is a real one by now, so the link goes into the skill itself and not into the
    // folder outside.
    fs::create_directories(folder / "server");
    fs::create_symlink(outside.path() / "secret", folder / "server/state.json");
    auto again = install("webapp-acme", archive);
    ASSERT_TRUE(again) << again.error().message();
    // Asking for the link's own status means that a link pointing nowhere would still count as
    // present, so the path has to be truly empty.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "server/state.json")))
        << "a linked server state is not carried into the new folder";

    EXPECT_EQ(tree(outside.path()), outside_before);
    // tree() leaves out .git, so a repository created through the link would escape the comparison
    // above and needs a check of its own.
    EXPECT_FALSE(fs::exists(outside.path() / "folder/.git"));
}

TEST_F(StorePath, RefusedArchivesLeaveTheFoldersAsTheyWere)
{
    // A skill of the user's own, one the store installed earlier, and one
    // elsewhere in the catalogue under another folder name.
    test::write_text(skills_dir() / "mine/SKILL.md", skill_md("mine"));
    // Puts a store skill with known content in place, so a failed replacement has an older version
    // to lose.
    ASSERT_TRUE(install("webapp-acme", make_zip({{"SKILL.md", skill_md("webapp-acme")}, {"a.txt", "old"}})));
    // The folder name and the name in the front matter differ on purpose, so the clash can only be
    // found through the catalogue and not by looking for a folder called "renamed".
    test::write_text(skills_dir() / "elsewhere/SKILL.md", skill_md("renamed"));
    state->skills_for_company("default").reload();
    // Covers the whole data folder and not just the skills, so unpacked leftovers elsewhere in it
    // would show too. It has to come after the setup above, which itself changes files.
    const auto before = tree(state->data_dir);
    // Drops the event of the setup installation, so the list must still be empty after the refused
    // ones.
    installed.clear();

    const std::string good = skill_md("webapp-acme");
    struct Case {
        const char* what;
        std::string name;
        std::string archive;
        std::string error;  // the start of the error text
    };
    // In a zip entry the upper 16 bits of external_attr hold the Unix mode, and 0o120777 marks a
    // symbolic link whose content is its target. The last case passes the archive checks but names
    // its skill "other-name", so webapp-acme is not found when the setup starts, and the folder
    // installed earlier has to be back in place afterwards.
    const std::vector<Case> cases = {
        {"no SKILL.md", "webapp-acme", make_zip({{"README.md", "hi"}}), "archive has no valid SKILL.md at root"},
        {"SKILL.md only below the root", "webapp-acme", make_zip({{"inner/SKILL.md", good}}),
         "archive has no valid SKILL.md at root"},
        {"an entry that climbs out", "webapp-acme",
         test::python_zip("z.writestr('SKILL.md', '''" + good + "''')\nz.writestr('../../evil.txt', 'x')"),
         "archive entry leaves the skill folder: ../../evil.txt"},
        {"an absolute entry", "webapp-acme",
         test::python_zip("z.writestr('SKILL.md', '''" + good + "''')\nz.writestr('/tmp/evil.txt', 'x')"),
         "archive entry leaves the skill folder: /tmp/evil.txt"},
        {"a symlink entry", "webapp-acme",
         test::python_zip("z.writestr('SKILL.md', '''" + good +
                          "''')\ni = zipfile.ZipInfo('link')\ni.external_attr = (0o120777 << 16)\n"
                          "z.writestr(i, '../../../../etc')"),
         "archive entry is a link: link"},
        {"not a zip", "webapp-acme", "garbage", "not a valid zip archive"},
        {"an existing skill of the user's", "mine", make_zip({{"SKILL.md", skill_md("mine")}}),
         "a skill named 'mine' is already installed and did not come from the store"},
        {"a catalogue skill of that name elsewhere", "renamed", make_zip({{"SKILL.md", skill_md("renamed")}}),
         "a skill named 'renamed' is already installed in "},
        {"a name that is a path", "../mine", make_zip({{"SKILL.md", good}}), "invalid skill name '../mine'"},
        {"a setup that cannot start", "webapp-acme", make_zip({{"SKILL.md", skill_md("other-name", "env: python\n")}}),
         "extracted but setup failed to start: Skill 'webapp-acme' not found"},
    };
    for (const auto& c : cases) {
        auto done = install(c.name, c.archive);
        ASSERT_FALSE(done) << c.what;
        EXPECT_TRUE(done.error().message().starts_with(c.error)) << c.what << ": " << done.error().message();
        // Checked after every case, because each one starts from the folders the one before left
        // behind.
        EXPECT_EQ(tree(state->data_dir), before) << c.what;
    }
    EXPECT_TRUE(installed.empty());
    // This path lies beside the data folder, where the tree comparison does not look.
    EXPECT_FALSE(fs::exists(dir.path() / "evil.txt"));

    // More than this application lets an archive unpack.
    state->unpack_limits.max_bytes = 1000;
    // The limit is on the unpacked size: 5,000 equal characters would compress to very little, yet
    // they exceed 1,000 bytes once written out. The lowered limit is set after the table so that
    // it applies to this archive alone.
    auto big = install("webapp-acme", make_zip({{"SKILL.md", good}, {"big.bin", std::string(5000, 'x')}}));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "archive unpacks to more than 1000 bytes");
    EXPECT_EQ(tree(state->data_dir), before);
    // The refused archive carried the store skill's own name, so this file shows that the earlier
    // installation is still the one in place.
    EXPECT_EQ(test::read_text(skills_dir() / "webapp-acme/a.txt"), "old");
}

}  // namespace
}  // namespace pelunox::addonstore
