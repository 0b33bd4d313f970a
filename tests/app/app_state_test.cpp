/*
 * Starts the application root on temporary data folders and checks what start-up does to them:
 * folders and default files are made, browser tabs dropped, a plain bot token moved into the
 * secrets store, and permissions narrowed to the owner. The work happens inside new_in_dir, so a
 * test lays out its files first, makes the state, then reads back through the state's stores or
 * from the disk. Where a folder is opened a second time, the earlier state is destroyed first. One
 * test hands the root to the turn services, which share its ownership.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/app_state.hpp"
#include "browser/app_tabs.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "secrets/secrets_store.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

TEST(AppState, FirstStartCreatesFoldersAndDefaultFiles)
{
    test::TempDir tmp;
    // The folder does not exist yet, so the start has to make it as well as what goes inside.
    fs::path dir = tmp.path() / "data";
    auto state = app::AppState::new_in_dir(dir);
    for (const char* sub : {"config", "secretary", "activity"})
        EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
    EXPECT_TRUE(fs::exists(dir / "config" / "app-tabs.json"));
    EXPECT_TRUE(fs::exists(dir / "config" / "companies.json"));
    EXPECT_EQ(state->data_dir, dir);
    EXPECT_EQ(state->process_role.get(), "app");
    EXPECT_EQ(state->local_api_base.get(), "http://127.0.0.1:8090");
    EXPECT_EQ(state->surface.get(), models::Surface::desktop);
    EXPECT_TRUE(state->webapp_browser_headless());
    EXPECT_TRUE(state->companies().lock()->get("default").has_value());
}

TEST(AppState, StartUpDropsBrowserTabsAndRewritesTheTabFile)
{
    test::TempDir tmp;
    browser::AppTabs stored;
    // "page" has no "web-" in its id, so a filter that went by id would keep it; app and kind are
    // what the two dropped tabs share.
    for (auto [id, app, kind] : {std::tuple{"web-1", "browser", "url"},
                                 std::tuple{"page", "browser", "url"},
                                 std::tuple{"doc", "document", "markdown"}}) {
        browser::Tab t;
        t.id = id;
        t.app = app;
        t.kind = kind;
        stored.upsert(t, false);
    }
    // The active tab is one that will be dropped, so the start has to choose another, here the
    // remaining "doc".
    stored.active = "web-1";
    ASSERT_TRUE(browser::save_app_tabs(tmp.path(), stored));

    auto state = app::AppState::new_in_dir(tmp.path());
    auto tabs = state->app_tabs_snapshot();
    ASSERT_EQ(tabs.tabs.size(), 1u);
    EXPECT_EQ(tabs.tabs[0].id, "doc");
    EXPECT_EQ(tabs.active, "doc");
    EXPECT_EQ(browser::load_app_tabs(tmp.path()), tabs);

    // A clean file in the written form is left as it is (the same file, not
    // a replacement); the same list in another form is written again.
    auto file = browser::app_tabs_path(tmp.path());
    // A file swapped for a new one gets another inode, while one written in place keeps its own,
    // so the number tells a replacement from an untouched file.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_ino;
    };
    auto before = inode();
    // Reset before the assignment, since assigning alone would build the second state while the
    // first still had the folder open.
    state.reset();
    state = app::AppState::new_in_dir(tmp.path());
    EXPECT_EQ(inode(), before);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next start. Truncating keeps the inode, which is still read again as the new starting
    // point.
    std::ofstream(file, std::ios::trunc) << to_compact_json(tabs.to_json());
    before = inode();
    state.reset();
    state = app::AppState::new_in_dir(tmp.path());
    EXPECT_NE(inode(), before);
    EXPECT_EQ(browser::load_app_tabs(tmp.path()), tabs);
}

TEST(AppState, UncreatableDataDirStillGivesAState)
{
    testing::internal::CaptureStderr();
    // /dev/null is not a folder, so nothing can be created below it, not even by root.
    auto state = app::AppState::new_in_dir("/dev/null/pelunox");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state);
    EXPECT_NE(err.find("PeluNox: cannot create data dir /dev/null/pelunox"), std::string::npos) << err;
    EXPECT_TRUE(state->sessions().lock()->list_sessions("").empty());
}

TEST(AppState, TurnServicesShareTheRootsStoresAndKeepThemAlive)
{
    test::TempDir tmp;
    auto state = app::AppState::new_in_dir(tmp.path() / "data");
    EXPECT_EQ(services::make_turn_services(std::shared_ptr<app::AppState>()), nullptr);

    auto services = services::make_turn_services(state);
    ASSERT_NE(services, nullptr);
    // Addresses are compared, not contents: the services must refer to the root's own stores, not
    // to copies.
    EXPECT_EQ(&services->sessions(), &state->sessions());
    EXPECT_EQ(&services->providers(), &state->providers());
    EXPECT_EQ(&services->settings(), &state->settings());
    EXPECT_EQ(&services->events, &state->events);
    EXPECT_EQ(services->mobile_devices, state->mobile_devices);
    EXPECT_EQ(services->data_dir, state->data_dir);

    // A turn that outlives every other owner of the root still reaches the
    // same stores.
    std::weak_ptr<app::AppState> root = state;
    state.reset();
    // The services hold the root by themselves now. Once they go too it must expire, which shows
    // that nothing inside the root keeps it alive in a cycle.
    EXPECT_FALSE(root.expired());
    auto created = services->sessions().lock()->create_session("kept", "", "");
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(services->sessions().lock()->list_sessions("").size(), 1u);
    services.reset();
    EXPECT_TRUE(root.expired());
}

TEST(AppState, ConnectorManagerKeepsBotTokensInTheSecretsStore)
{
    test::TempDir tmp;
    fs::path dir = tmp.path() / "data";
    test::write_text(dir / "config" / "ai" / "connectors" / "telegram" / "connector.toml", "name = \"telegram\"\n");
    // Here token_ref holds the token itself; the start must replace it with a reference.
    test::write_text(dir / "data" / "channels.json",
                     R"({"tg": {"id": "tg", "connector": "telegram", "config": {"token_ref": "123:ABC"}}})");
    auto state = app::AppState::new_in_dir(dir);
    ASSERT_TRUE(state->connectors);
    EXPECT_EQ(state->connectors->get_connector("telegram")->runtime, "native");
    auto channel = state->connectors->channels().lock()->get("tg");
    ASSERT_TRUE(channel);
    const std::string ref = channel->config["token_ref"].get<std::string>();
    ASSERT_TRUE(ref.starts_with("secret:")) << ref;
    // "secret:" is seven characters long, so substr(7) leaves the key under which the store holds
    // the token.
    EXPECT_EQ(state->secrets().lock()->get(ref.substr(7)), "123:ABC");
    EXPECT_EQ(test::read_text(dir / "data" / "channels.json").find("123:ABC"), std::string::npos);
}

namespace {

// lstat looks at a link itself, not at its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a stray one would fail the comparisons below.
mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

TEST(AppState, AnOpenDataFolderIsMadePrivateAtStartAndWhatItMakesIsPrivate)
{
    // As an older version, or a umask of 022, left it: open to everyone
    // on the machine, a script of a skill among it.
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    const fs::path skill = dir / "config" / "ai" / "skills" / "demo";
    fs::create_directories(skill);
    test::write_text(dir / "config" / "providers.json", "{}");
    test::write_text(skill / "run.sh", "#!/bin/sh\n");
    test::write_text(tmp.path() / "elsewhere.txt", "not the manager's");
    fs::create_symlink(tmp.path() / "elsewhere.txt", dir / "link");
    // Set outright, so the starting modes do not depend on the umask the tests run under.
    for (const fs::path& folder : {dir, dir / "config", dir / "config" / "ai", dir / "config" / "ai" / "skills", skill})
        ::chmod(folder.c_str(), 0755);
    ::chmod((dir / "config" / "providers.json").c_str(), 0644);
    ::chmod((skill / "run.sh").c_str(), 0755);
    ::chmod((tmp.path() / "elsewhere.txt").c_str(), 0644);

    auto state = app::AppState::new_in_dir(dir);
    for (const fs::path& folder : {dir, dir / "config", dir / "config" / "ai", skill, dir / "activity"})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    // The bits of group and others are cleared and the owner's stay: 0644 becomes 0600, and 0755
    // becomes 0700.
    EXPECT_EQ(mode_of(dir / "config" / "providers.json"), 0600u);
    EXPECT_EQ(mode_of(skill / "run.sh"), 0700u);  // the owner keeps its right to run it
    // A link's target outside is not the manager's to change.
    EXPECT_EQ(mode_of(tmp.path() / "elsewhere.txt"), 0644u);
    // What the stores write from now on is private too.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // On Linux a link's own mode reads as 0777, which would fail the check below.
        if (e.is_symlink())
            continue;
        EXPECT_EQ(mode_of(e.path()) & 077, 0u) << e.path();
    }
}
