// Building packs: the builder's limits, the archive layout checked by
// Info-ZIP (order, folder entries, modes, Deflate, integrity), the workspace
// walk's rules and bounds, and what a pack requires of the target machine.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packs/archive.hpp"
#include "packs/builder.hpp"
#include "packs/requirements.hpp"
#include "packs/zip_fixture.hpp"
#include "packs/zip_reader.hpp"
#include "skills/skill_manager.hpp"
#include "support/path_under_table.hpp"

namespace fs = std::filesystem;
using namespace pelunox;
using pelunox::test::run_shell;
using pelunox::test::TempDir;

namespace {

packs::PackManifest manifest()
{
    packs::PackManifest m;
    m.id = "shop";
    m.name = "Shop";
    return m;
}

std::vector<std::string> entry_names(const std::string& archive)
{
    auto reader = packs::ZipReader::open(archive);
    std::vector<std::string> out;
    if (reader)
        for (const auto& e : reader->entries())
            out.push_back(e.name);
    return out;
}

std::vector<std::string> walked(const fs::path& root)
{
    packs::PackBuilder b(manifest());
    packs::collect_workspace_files(root, "w1", b);
    std::vector<std::string> out;
    for (const auto& [path, bytes] : b.files())
        out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PackBuilder, SizeLimits)
{
    const std::string full(packs::kMaxPackFile, 'x');
    packs::PackBuilder one(manifest());
    one.add_file("files/w/a", full);
    one.add_file("files/w/b", full + "x");
    EXPECT_EQ(one.skipped(), std::vector<std::string>{"files/w/b"});
    EXPECT_EQ(one.total(), packs::kMaxPackFile);

    packs::PackBuilder total(manifest());
    for (int i = 0; i < 31; ++i)
        total.add_file("f" + std::to_string(i), full);
    total.add_file("big", std::string(600'000, 'y'));
    total.add_file("last-full", full);
    EXPECT_EQ(total.total(), packs::kMaxPackTotal) << "exactly 16 MiB is accepted";
    total.add_file("one-more", "z");
    EXPECT_EQ(total.skipped(), (std::vector<std::string>{"big", "one-more"}));

    auto built = std::move(total).finish();
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(entry_names(built->archive).front(), "pack.json") << "the manifest is always first";
}

TEST(PackBuilder, ArchiveLayoutPassesInfoZip)
{
    packs::PackBuilder b(manifest());
    b.add_text("files/w1/a/x.md", "# x\n");
    b.add_text("files/w1/a/y.md", "# y\n");
    b.add_text("files/w1/a/x.md", "second copy");
    b.add_text("staff/Ann/staff.json", "{}");
    auto built = std::move(b).finish();
    ASSERT_TRUE(built);
    EXPECT_EQ(entry_names(built->archive),
              (std::vector<std::string>{"pack.json", "files/", "files/w1/", "files/w1/a/", "files/w1/a/x.md",
                                        "files/w1/a/y.md", "staff/", "staff/Ann/", "staff/Ann/staff.json"}));

    TempDir dir;
    const auto file = dir.path() / "pack.zip";
    test::write_text(file, built->archive);
    EXPECT_EQ(run_shell("unzip -tq " + file.string()).status, 0);
    const auto info = run_shell("zipinfo " + file.string());
    EXPECT_NE(info.out.find("-rw-r--r--  2.0 unx        4 b- defN"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("drwxr-xr-x  2.0 unx        0 b- stor"), std::string::npos) << info.out;
    const auto first = run_shell("unzip -p " + file.string() + " files/w1/a/x.md");
    EXPECT_EQ(first.out, "# x\n") << "the first copy of a path stays";
}

TEST(PackWalk, EligibleFilesAndSkippedFolders)
{
    TempDir ws;
    for (const char* f : {"src/main.py", "node_modules/x/index.js", ".env", "Makefile", "docs/Guide.MD",
                          "build/out.txt", "Build/kept.txt", "Vendor/kept.md", "vendor/no.md", "photo.png",
                          ".gitignore", "settings.env", ".editorconfig", "..hidden"})
        test::write_text(ws.path() / f, "x");
    test::write_text(ws.path() / "huge.txt", std::string(packs::kMaxPackFile + 1, 'h'));
    // Files with credentials are withheld (and listed), whatever their kind.
    for (const char* f : {".env.local", ".netrc", ".npmrc", ".pypirc", ".pgpass", ".git-credentials", "cert.pem",
                          "tls/server.KEY", ".ssh/id_rsa", ".ssh/id_ed25519"})
        test::write_text(ws.path() / f, "secret");
    EXPECT_EQ(walked(ws.path()),
              (std::vector<std::string>{"files/w1/.editorconfig", "files/w1/.gitignore", "files/w1/Build/kept.txt",
                                        "files/w1/Vendor/kept.md", "files/w1/docs/Guide.MD", "files/w1/src/main.py"}));
    packs::PackBuilder b(manifest());
    packs::collect_workspace_files(ws.path(), "w1", b);
    auto withheld = b.withheld();
    std::sort(withheld.begin(), withheld.end());
    EXPECT_EQ(withheld, (std::vector<std::string>{"files/w1/.env", "files/w1/.env.local", "files/w1/.git-credentials",
                                                  "files/w1/.netrc", "files/w1/.npmrc", "files/w1/.pgpass",
                                                  "files/w1/.pypirc", "files/w1/.ssh/id_ed25519",
                                                  "files/w1/.ssh/id_rsa", "files/w1/cert.pem",
                                                  "files/w1/tls/server.KEY"}));
    for (const char* kept : {"id_card.md", "keys.md", "env.txt", ".envrc"})
        EXPECT_FALSE(packs::credential_pack_file(kept)) << kept;
}

TEST(PackWalk, KeyShapesInText)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"key: sk-ant-api03-abcdefghijklmnopqrstuvwx", "a provider key"},
        {"AKIAIOSFODNN7EXAMPLE", "a provider key"},
        {"export GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123456789", "a provider key"},
        {"password = hunter2hunter2", "a key assignment"},
        {"\"client_secret\": \"7f3kd92ld0a1\"", "a key assignment"},
        {"DB_PASSWORD: 'correct horse'", std::nullopt},  // the value ends at the space: too short
        {"SECRET_KEY='averyveryverylongsecretvalue'", "a key assignment"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----", "a PEM block"},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abcdefghijklmnopqrstu", "a JSON web token"},
        {"x = 'q7Gx2LmV9pR4tZ8wK1nB6yH3cF5dJ0sA'", "a long random string"},
        // Not keys.
        {"api_key = os.environ['OPENAI_API_KEY']", std::nullopt},
        {"token: ${{ secrets.NPM_TOKEN }}", std::nullopt},
        {"password: <your password>", std::nullopt},
        {"max_tokens = 409600000", std::nullopt},
        {"tokenizer = bert-base-uncased-v2", std::nullopt},
        {"sha: 3f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a", std::nullopt},
        {"\"integrity\": \"sha512-Zq81mXwP0a7LkT2vRb5N9cYdE4hJ6sUoZq81mXwP0a7LkT2vRb5N9c==\"", std::nullopt},
        {"<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\">",
         std::nullopt},
        {"See src/components/SettingsPanel/ProviderKeyField.tsx for the form.", std::nullopt},
        {"function handleTheUsersRequestForTheProviderList() {}", std::nullopt},
        // Code and placeholders that assign to such names.
        {"token = generate_token(length=32)", std::nullopt},
        {"secret = settings.SECRET_KEY", std::nullopt},
        {"token = DEFAULT_ACCESS_TOKEN_NAME", std::nullopt},
        {"api_key = \"your-api-key-here\"", std::nullopt},
        {"password: string;", std::nullopt},
        {"token: 123456789012", std::nullopt},
        {"PASSWORD=s3cretpass", "a key assignment"},
        {"task-sk-notakeyhere", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(packs::key_shape(text), want) << text;
}

TEST(PackWalk, DepthCountAndLinks)
{
    TempDir ws;
    fs::path deep = ws.path();
    for (int level = 1; level <= 13; ++level) {
        deep /= "d" + std::to_string(level);
        test::write_text(deep / ("at" + std::to_string(level) + ".md"), "x");
    }
    auto files = walked(ws.path());
    EXPECT_EQ(files.size(), 12u) << "folders down to 12 levels are read";

    TempDir many;
    for (int i = 0; i < 2'500; ++i)
        test::write_text(many.path() / ("f" + std::to_string(i) + ".txt"), "x");
    packs::PackBuilder b(manifest());
    EXPECT_EQ(packs::collect_workspace_files(many.path(), "w1", b), packs::kMaxWalkFiles);
    EXPECT_EQ(b.files().size(), packs::kMaxWalkFiles);

    // A link back to the root, and one to a folder outside: neither is walked.
    TempDir looped;
    TempDir outside;
    test::write_text(looped.path() / "a/note.md", "x");
    test::write_text(outside.path() / "secret.txt", "x");
    fs::create_directory_symlink(looped.path(), looped.path() / "a/loop");
    fs::create_directory_symlink(outside.path(), looped.path() / "out");
    fs::create_symlink(outside.path() / "secret.txt", looped.path() / "linked.txt");
    fs::create_directory_symlink(looped.path() / "a", looped.path() / "alias");
    EXPECT_EQ(walked(looped.path()), (std::vector<std::string>{"files/w1/a/note.md", "files/w1/alias/note.md"}));
}

TEST(PackArchive, CollectDirNeverFollowsFolderLinks)
{
    TempDir dir;
    test::write_text(dir.path() / "a/b.txt", "b");
    fs::create_directory_symlink(dir.path(), dir.path() / "a/up");
    auto zipped = packs::zip_dir(dir.path());
    ASSERT_TRUE(zipped) << zipped.error().message();
    EXPECT_EQ(entry_names(*zipped), (std::vector<std::string>{"a/", "a/b.txt"}));
    auto missing = packs::zip_dir(dir.path() / "nope");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("read " + (dir.path() / "nope").string() + ": "));
}

TEST(PackRequirements, TableOfKindsAndFiles)
{
    TempDir data;
    auto skills = skills::SkillManager::with_dir(data.path() / "skills");
    test::write_text(data.path() / "skills/pdf/SKILL.md", "---\nname: pdf\ndescription: d\n---\nbody\n");
    skills.reload();
    test::write_text(data.path() / "config/plugins/kit/.claude-plugin/plugin.json", R"({"name":"kit"})");
    auto met = [&](std::string kind, std::string id) {
        return packs::requirement_satisfied(data.path(), skills, packs::PackRequirement{kind, id, "t", "", false});
    };
    EXPECT_TRUE(met("skill", "pdf"));
    EXPECT_FALSE(met("Skill", "pdf"));
    EXPECT_FALSE(met("skill", "other"));
    EXPECT_TRUE(met("plugin", "kit"));
    EXPECT_FALSE(met("plugin", "none"));

    struct FileCase {
        std::string file, content, id;
        bool met;
    };
    const std::vector<FileCase> channel_cases = {
        {"channels.json", R"({"c1":{"connector":"secretary-webapp"}})", "webapp-bale", true},
        {"channels.json", R"({"c1":{"connector":"pelunox-email"}})", "webapp-bale", false},
        {"manager_mobile_devices.json", "{}", "manager-app", false},
        {"manager_mobile_devices.json", "[]", "manager-app", false},
        {"manager_mobile_devices.json", R"({"d1":{}})", "manager-app", true},
        {"email_accounts.json", "[{}]", "email-account", true},
        {"email_accounts.json", R"({"accounts":[{}]})", "email-account", true},
        {"email_accounts.json", R"({"accounts":[]})", "email-account", false},
        {"email_accounts.json", "not json", "email-account", false},
        {"channels.json", R"({"c1":{"connector":"secretary-webapp"}})", "other", false},
    };
    for (const auto& c : channel_cases) {
        test::write_text(data.path() / "data" / c.file, c.content);
        EXPECT_EQ(met("channel", c.id), c.met) << c.file << " " << c.content;
    }
    EXPECT_EQ(packs::requirement_status(data.path(), skills,
                                        {{"skill", "pdf", "t", "", false}, {"plugin", "x", "t", "", false},
                                         {"skill", "pdf", "t", "", true}})
                  .dump(),
              R"({"pdf":true,"x":false})");
}

TEST(PackRequirements, ConnectorsOfWorkspaces)
{
    TempDir data;
    EXPECT_TRUE(packs::connectors_for_workspaces(data.path(), {"w1"}).empty());
    test::write_text(data.path() / "data/channels.json",
                     R"({"a":{"workspace":"w1","connector":"pelunox-email"},"b":{"workspace":"w2","connector":"secretary-webapp"},)"
                     R"("c":{"workspace":"w1","connector":"pelunox-email"},"d":{"workspace":"","connector":"x"}})");
    EXPECT_EQ(packs::connectors_for_workspaces(data.path(), {"w1"}), std::vector<std::string>{"pelunox-email"});
    EXPECT_EQ(packs::connectors_for_workspaces(data.path(), {"w1", "w2"}),
              (std::vector<std::string>{"pelunox-email", "secretary-webapp"}));
    EXPECT_TRUE(packs::connectors_for_workspaces(data.path(), {}).empty());
}

// A link in the walked folder to each of the shared rows: the walk takes it
// only when it really leads into the folder, and a link to a folder only
// when that folder is not the walked one (nor above it).
TEST(PackWalk, LinksToTheRowsOfPathsUnderAFolder)
{
    test::PathTree tree;
    const auto& rows = test::path_rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].spelled.empty())
            continue;  // a link cannot be empty
        SCOPED_TRACE(rows[i].what);
        const std::string name = "row" + std::to_string(i) + ".txt";
        const fs::path link = tree.folder() / name;
        fs::create_symlink(tree.path(rows[i]), link);
        const auto files = walked(tree.folder());
        std::vector<std::string> through;
        for (const auto& f : files)
            if (f.starts_with("files/w1/row"))
                through.push_back(f);
        std::error_code ec;
        const bool file = fs::is_regular_file(link, ec);
        const bool taken = rows[i].real == test::Lies::Inside && !rows[i].relative;
        if (!taken || !file) {
            // A folder link that stays inside brings its files in under it.
            const bool folder_taken = taken && fs::is_directory(link, ec);
            EXPECT_EQ(!through.empty(), folder_taken) << (through.empty() ? "" : through.front());
        } else {
            EXPECT_EQ(through, std::vector<std::string>{"files/w1/" + name});
        }
        fs::remove(link);
    }
}
