// The Secretary manager over real data folders: the per-company cache and
// its files, company resolution, unreadable files set aside, updates that
// keep each other's changes, the session token in the secrets store and
// the watchers' records.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "core/locked.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

WebApp app_named(std::string id)
{
    return WebApp::make(std::move(id), "App", "https://app.test", "protected", "user");
}

std::string config_file(const TempDir& dir, const std::string& company)
{
    return read_text(manager::config_path_for(dir.path(), company));
}

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(SecretaryManager, CompaniesAndTheirFiles)
{
    TempDir dir;
    auto manager = SecretaryManager::create(dir.path());

    // A blank company is the default one, in config/secretary.json.
    SecretaryConfig def = manager->load_for("  ");
    def.user_mobile = "+15550001111";
    ASSERT_TRUE(manager->save_for("", def));
    EXPECT_EQ(manager->load().user_mobile, "+15550001111");
    EXPECT_NE(config_file(dir, "default").find("+15550001111"), std::string::npos);
    EXPECT_EQ(mode_of(dir.path() / "config/secretary.json"), 0600u);

    // " acme " writes the trimmed company's file and is answered from memory afterwards.
    SecretaryConfig acme;
    acme.company_id = "someone-else";
    acme.enabled = false;
    ASSERT_TRUE(manager->save_for(" acme ", acme));
    EXPECT_EQ(mode_of(dir.path() / "config/secretary.acme.json"), 0600u);
    EXPECT_NE(config_file(dir, "acme").find("\"company_id\": \"acme\""), std::string::npos);
    fs::remove(dir.path() / "config/secretary.acme.json");
    EXPECT_FALSE(manager->load_for("acme").enabled);
    EXPECT_FALSE(manager->enabled_for(" acme"));

    // A company whose id keeps no file-name character is still a company of
    // its own, though its file is named "default".
    SecretaryConfig odd;
    odd.enabled = false;
    ASSERT_TRUE(manager->save_for("!!", odd));
    EXPECT_TRUE(manager->load().enabled);
    EXPECT_FALSE(manager->load_for("!!").enabled);
    EXPECT_TRUE(fs::exists(dir.path() / "config/secretary.default.json"));
    fs::remove(dir.path() / "config/secretary.default.json");

    // One app id in two companies resolves to the default company.
    ASSERT_TRUE(manager->save_webapp_for("default", app_named("shared")));
    ASSERT_TRUE(manager->save_webapp_for("acme", app_named("shared")));
    ASSERT_TRUE(manager->save_webapp_for("acme", app_named("crm")));
    EXPECT_EQ(manager->company_for_app("shared"), "default");
    EXPECT_EQ(manager->webapp_any("shared")->first, "default");
    EXPECT_EQ(manager->company_for_app("crm"), "acme");
    EXPECT_EQ(manager->company_for_app("nowhere"), "default");
    EXPECT_FALSE(manager->webapp_any("nowhere"));

    // The copy handed out names where it was found, whatever the record says.
    WebApp stored = app_named("tagged");
    stored.company_id = "elsewhere";
    ASSERT_TRUE(manager->save_webapp_for("acme", stored));
    EXPECT_EQ(manager->webapp_for(" acme ", "tagged")->company_id, "acme");
    EXPECT_EQ(manager->webapp_any("tagged")->second.company_id, "acme");
    EXPECT_FALSE(manager->webapp("tagged"));  // only the default company is searched

    // A company whose file appeared after start is found on disk and stays uncached.
    SecretaryConfig beta;
    beta.webapps.emplace("mail", app_named("mail"));
    write_text(dir.path() / "config/secretary.beta.json", beta.to_file_text());
    EXPECT_EQ(manager->company_for_app("mail"), "beta");
    auto any = manager->webapp_any("mail");
    ASSERT_TRUE(any);
    EXPECT_EQ(any->first, "beta");
    EXPECT_EQ(any->second.company_id, "beta");
    std::vector<std::string> order;
    for (const auto& [company, config] : manager->all_configs())
        order.push_back(company);
    EXPECT_EQ(order, (std::vector<std::string>{"default", "!!", "acme"}));

    // At the next start: the files' ids, filtered and in byte order.
    for (const char* name : {"secretary.json", "secretary..json", "secretary.default.json", "secretary.Zed.json",
                             "secretary.a.json.lock", "other.acme.json", "secretary.acme.json.corrupt-1"})
        write_text(dir.path() / "config" / name, "{}");
    EXPECT_EQ(manager::extra_company_ids(dir.path()), (std::vector<std::string>{"Zed", "acme", "beta"}));
    auto again = SecretaryManager::create(dir.path());
    order.clear();
    for (const auto& [company, config] : again->all_configs())
        order.push_back(company);
    EXPECT_EQ(order, (std::vector<std::string>{"default", "Zed", "acme", "beta"}));

    // Removing an app saves the company and drops the app's watcher record.
    DaemonSeen seen;
    seen.seen = {1, 2};
    ASSERT_TRUE(manager->save_daemon_seen_for("acme", "crm", seen));
    ASSERT_TRUE(manager->remove_webapp_for("acme", "crm"));
    EXPECT_FALSE(manager->webapp_for("acme", "crm"));
    EXPECT_TRUE(manager->load_daemon_seen_for("acme", "crm").empty());

    // Ids outside the alphabet are refused before anything is formed from them.
    EXPECT_FALSE(manager->save_webapp_for("acme", app_named("../escape")));
    EXPECT_FALSE(manager->update_webapp("acme", "../escape", [](WebApp&) {}));
    EXPECT_FALSE(manager->update_webapp("acme", "missing", [](WebApp&) {}));
}

TEST(SecretaryManager, StartResetsTransientStatesAndSetsAsideWhatItCannotRead)
{
    TempDir dir;
    SecretaryConfig config;
    WebApp pending = app_named("chat");
    pending.status = "logging_in";
    pending.pipeline = "training";
    config.webapps.emplace("chat", pending);
    write_text(dir.path() / "config/secretary.json", config.to_file_text());
    write_text(dir.path() / "config/secretary.acme.json", config.to_file_text());
    const std::string broken = R"({"webapps": {"crm": {"title": "no id"}}})";
    write_text(dir.path() / "config/secretary.beta.json", broken);

    auto manager = SecretaryManager::create(dir.path());
    EXPECT_EQ(manager->webapp("chat")->status, "none");
    EXPECT_EQ(manager->webapp("chat")->pipeline, "");
    EXPECT_EQ(manager->webapp_for("acme", "chat")->error, config::kLoginInterrupted);
    // Only memory changed; the files stay as they were until a save.
    EXPECT_EQ(config_file(dir, "acme"), config.to_file_text());

    auto problems = manager->config_problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems.contains("beta"));
    EXPECT_TRUE(manager->load_for("beta").webapps.empty());
    ASSERT_TRUE(manager->save_webapp_for("beta", app_named("new")));
    EXPECT_TRUE(manager->config_problems().empty());
    // The unreadable text is still there beside the new file.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(dir.path() / "config"))
        if (e.path().filename().string().starts_with("secretary.beta.json.corrupt-"))
            kept = read_text(e.path()) == broken;
    EXPECT_TRUE(kept);
}

TEST(SecretaryManager, ConcurrentUpdatesOfOneAppKeepBothChanges)
{
    TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    ASSERT_TRUE(manager->save_webapp_for("acme", app_named("chat")));
    constexpr int kRounds = 40;
    auto writer = [&](bool manager_side) {
        for (int i = 0; i < kRounds; ++i)
            ASSERT_TRUE(manager->update_webapp("acme", "chat", [&](WebApp& app) {
                (manager_side ? app.manager_peer : app.self_peer) = std::to_string(i);
            }));
    };
    std::thread a(writer, true), b(writer, false);
    a.join();
    b.join();
    auto app = manager->webapp_for("acme", "chat");
    EXPECT_EQ(app->manager_peer, std::to_string(kRounds - 1));
    EXPECT_EQ(app->self_peer, std::to_string(kRounds - 1));
    auto on_disk = SecretaryManager::create(dir.path())->webapp_for("acme", "chat");
    EXPECT_EQ(on_disk->manager_peer, app->manager_peer);
    EXPECT_EQ(on_disk->self_peer, app->self_peer);

    // A change another process wrote to the file meanwhile is kept too.
    SecretaryConfig outside = manager->load_for("acme");
    outside.webapps.at("chat").title = "Renamed elsewhere";
    write_text(dir.path() / "config/secretary.acme.json", outside.to_file_text());
    auto updated = manager->update_webapp("acme", "chat", [](WebApp& a) { a.pairing_code = "123456"; });
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->title, "Renamed elsewhere");
    EXPECT_EQ(manager->webapp_for("acme", "chat")->pairing_code, "123456");
}

TEST(SecretaryManager, SessionTokenLivesInTheSecretsStore)
{
    TempDir dir;
    // A file from before keeps the token in the clear.
    SecretaryConfig old;
    WebApp chat = app_named("chat");
    chat.session_auth = "tok-plain-123";
    old.webapps.emplace("chat", chat);
    write_text(dir.path() / "config/secretary.acme.json", old.to_file_text());

    auto manager = SecretaryManager::create(dir.path());
    Locked<secrets::FileSecrets> secrets(secrets::FileSecrets::load(dir.path()));
    manager->move_session_tokens(secrets);
    auto moved = manager->webapp_for("acme", "chat");
    EXPECT_EQ(moved->session_auth, "secret:secretary-session-acme-chat");
    EXPECT_EQ(SecretaryManager::session_auth_of(secrets, *moved), "tok-plain-123");
    EXPECT_EQ(config_file(dir, "acme").find("tok-plain-123"), std::string::npos);

    ASSERT_TRUE(manager->set_session_auth(secrets, "acme", "chat", "tok-new-456"));
    EXPECT_EQ(SecretaryManager::session_auth_of(secrets, *manager->webapp_for("acme", "chat")), "tok-new-456");
    EXPECT_EQ(config_file(dir, "acme").find("tok-new"), std::string::npos);
    ASSERT_TRUE(manager->set_session_auth(secrets, "acme", "chat", ""));
    EXPECT_EQ(manager->webapp_for("acme", "chat")->session_auth, "");
    EXPECT_EQ(SecretaryManager::session_auth_of(secrets, *manager->webapp_for("acme", "chat")), std::nullopt);
}

TEST(SecretaryManager, WatcherRecords)
{
    TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    const fs::path file = dir.path() / "data/secretary_daemon.json";
    DaemonSeen record;
    record.last["row-1"] = {"hello", "12:01"};
    record.seen = {96354, -7};
    ASSERT_TRUE(manager->save_daemon_seen_for("default", "chat", record));
    ASSERT_TRUE(manager->save_daemon_seen_for("acme", "chat", record));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(manager->load_daemon_seen_for("", "chat"), record);
    EXPECT_EQ(manager->load_daemon_seen_for("acme", "chat"), record);
    auto doc = parse_json(read_text(file));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->contains("acme/chat") && doc->contains("chat"));
    EXPECT_EQ((*doc)["chat"].begin().key(), "last");
    EXPECT_EQ((*doc)["chat"]["last"]["row-1"], Json::array({"hello", "12:01"}));

    // An empty record removes the entry; dropping an absent one leaves the file byte for byte.
    ASSERT_TRUE(manager->save_daemon_seen_for("default", "chat", DaemonSeen{}));
    EXPECT_FALSE(parse_json(read_text(file))->contains("chat"));
    const std::string before = read_text(file);
    ASSERT_TRUE(manager->drop_daemon_seen_for("default", "absent"));
    EXPECT_EQ(read_text(file), before);
    ASSERT_TRUE(manager->drop_daemon_seen_for("acme", "chat"));
    EXPECT_EQ(read_text(file), "{}");
}

}  // namespace
}  // namespace pelunox::secretary
