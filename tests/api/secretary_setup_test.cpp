// The Secretary's setup, configuration patch and add-app endpoints over a
// real socket against a real application state: the mobile numbers, the
// settings, the social apps of the setup form, the registration's refusals,
// changes that race each other, and switching a company's Secretary on and
// off with its app browsers on Debian's chromium and its watchers.

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/async.hpp"
#include "groups/group_store.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/watcher.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/orders/staff_folder.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"

namespace pelunox::api::secretary_routes {
namespace {

using test::HttpResult;
using secretary::SecretaryConfig;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kBoth = "both mobile numbers are required";
constexpr const char* kEqual = "the Secretary mobile number must be different from your own mobile number";

struct SetupApi : test::RoutedApi {
    HttpResult send(const std::string& method, const std::string& target, const Json& body, Headers headers = {})
    {
        return call(method, target, body.dump(), std::move(headers));
    }
    SecretaryConfig config(const std::string& company = "default") { return secretary::manager_of(*app)->load_for(company); }
    void store(const std::string& company, const std::function<void(SecretaryConfig&)>& change)
    {
        ASSERT_TRUE(secretary::manager_of(*app)->update_config(company, [&](SecretaryConfig& c) -> Result<void> {
            change(c);
            return ok();
        }));
    }
};

Json answer_of(const HttpResult& r)
{
    auto v = parse_json(r.body);
    return v ? *v : Json();
}

using test::eventually;

std::set<std::string> urls_of(const SecretaryConfig& config)
{
    std::set<std::string> out;
    for (const auto& [id, app] : config.webapps)
        out.insert(app.url);
    return out;
}

TEST(SecretarySetupRoute, MobileNumbers)
{
    SetupApi api;
    const Json one_app = Json::array({Json{{"name", "Chat"}, {"url", "chat.example"}}});
    struct Case {
        const char* name;
        Json user, secretary;  // null: left out of the body
        const char* error;     // nullptr: accepted
        const char* stored_user = "";
        const char* stored_secretary = "";
    };
    const Case cases[] = {
        {"leading 0 and spaces against +98, same digits", "0912 345 6789", "+98 912 345 6789", kEqual},
        {"Persian digits against the local form", "\xDB\xB0\xDB\xB9\xDB\xB1\xDB\xB2\xDB\xB3\xDB\xB4\xDB\xB5\xDB\xB6"
                                                   "\xDB\xB7\xDB\xB8\xDB\xB9",
         "09123456789", kEqual},
        {"the Secretary's number empty", "09123456789", "", kBoth},
        {"the Secretary's number left out", "09123456789", nullptr, kBoth},
        {"no digits at all", "call me", "+49 170 1234567", kBoth},
        {"accepted", "0912 345 6789", "+49 (170) 123-4567", nullptr, "+989123456789", "+491701234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretaryConfig before = api.config();
        Json body{{"social_apps", one_app}};
        if (!c.user.is_null())
            body["user_mobile"] = c.user;
        if (!c.secretary.is_null())
            body["secretary_mobile"] = c.secretary;
        HttpResult r = api.send("POST", "/api/secretary/setup", body);
        if (c.error) {
            EXPECT_EQ(r.status, 400u);
            EXPECT_EQ(answer_of(r), (Json{{"ok", false}, {"error", c.error}}));
            EXPECT_EQ(api.config(), before);  // nothing written, no app added
            continue;
        }
        ASSERT_EQ(r.status, 200u) << r.body;
        Json status = answer_of(r)["secretary"];
        EXPECT_EQ(status["user_mobile"], c.stored_user);
        EXPECT_EQ(status["secretary_mobile"], c.stored_secretary);
        EXPECT_EQ(status["apps"].size(), 1u);
        EXPECT_EQ(api.config().user_mobile, c.stored_user);
    }
}

// What the form adds: apps new to the company, compared in the form add_app
// stores them; the staff member's brief names the user; the company's team
// rooms gain the Secretary.
TEST(SecretarySetupRoute, SocialAppsOfTheCompany)
{
    SetupApi api;
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    api.store(acme, [](SecretaryConfig& c) {
        c.webapps["mail"] = secretary::WebApp::make("mail", "Mail", "https://mail.example/", "protected", "user");
        c.enabled = false;
        c.thinking_mode = "accurate";
    });
    groups::Group room;
    room.id = "sales";
    room.title = "Sales";
    room.company_id = acme;
    room.members = {"ana"};
    ASSERT_TRUE(api.app->groups().lock()->save(room));

    const Json apps = Json::array({
        Json{{"name", "Mail again"}, {"url", "mail.example"}},         // the stored app, without scheme and "/"
        Json{{"name", " Chat "}, {"url", " chat.example/web "}},       // new
        Json{{"name", "Chat twice"}, {"url", "https://chat.example/web/"}},  // the same, listed again
        Json{{"name", "  "}, {"url", "blank.example"}},               // no name: skipped
        Json{{"name", "Local"}, {"url", "file:///etc/passwd"}},       // refused by the registration
        Json{{"name", "Board"}, {"url", "http://board.example"}},      // new
    });
    HttpResult r = api.send("POST", "/api/secretary/setup",
                            Json{{"user_mobile", "09123456789"}, {"secretary_mobile", "+491701234567"}, {"social_apps", apps}},
                            {{"x-company-id", acme}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(answer_of(r).begin().key(), "ok");

    const SecretaryConfig stored = api.config(acme);
    EXPECT_EQ(urls_of(stored),
              (std::set<std::string>{"https://mail.example/", "https://chat.example/web", "http://board.example"}));
    for (const auto& [id, app] : stored.webapps) {
        if (id == "mail")
            continue;
        SCOPED_TRACE(id);
        EXPECT_EQ(app.auth, "protected");
        EXPECT_EQ(app.login_mode, "user");
        EXPECT_EQ(app.usage, "social");
    }
    EXPECT_EQ(stored.webapps.at("chat").title, "Chat");
    // The other settings keep their values; the default company is untouched.
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(stored.thinking_mode, "accurate");
    EXPECT_TRUE(api.config().webapps.empty());
    EXPECT_EQ(api.config().user_mobile, "");

    std::ifstream brief(secretary::orders::staff_folder(secretary::manager_of(*api.app)->data_dir()) / "brief.md");
    const std::string text{std::istreambuf_iterator<char>(brief), {}};
    EXPECT_NE(text.find("+989123456789"), std::string::npos) << text;
    EXPECT_EQ(api.app->groups().lock()->get("sales")->members, (std::vector<std::string>{"ana", "secretary"}));
    Json status = answer_of(r)["secretary"];
    EXPECT_TRUE(status["secretary_staff"]);
    EXPECT_EQ(status["groups_with_secretary"], 1);
    EXPECT_EQ(status["apps"].size(), 3u);
}

TEST(SecretaryConfigRoute, MobileNumbers)
{
    SetupApi api;
    // With no number given nothing is checked, even with none stored.
    HttpResult untouched = api.send("PATCH", "/api/secretary/config", Json{{"user_mobile", ""}, {"always_connected", false}});
    ASSERT_EQ(untouched.status, 200u) << untouched.body;
    EXPECT_FALSE(api.config().always_connected);

    api.store("default", [](SecretaryConfig& c) {
        c.user_mobile = "+989123456789";
        c.secretary_mobile = "+491701234567";
    });
    struct Case {
        const char* name;
        Json body;
        const char* error;  // nullptr: accepted
        const char* user;
        const char* secretary;
    };
    const Case cases[] = {
        {"only the Secretary's, equal to the stored user", Json{{"secretary_mobile", "0912-345-6789"}}, kEqual,
         "+989123456789", "+491701234567"},
        {"both, in Persian digits and local form",
         Json{{"user_mobile", "\xDB\xB0\xDB\xB9\xDB\xB1\xDB\xB2\xDB\xB3\xDB\xB4\xDB\xB5\xDB\xB6\xDB\xB7\xDB\xB8\xDB\xB9"},
              {"secretary_mobile", "09123456789"}},
         kEqual, "+989123456789", "+491701234567"},
        {"a user number without digits", Json{{"user_mobile", "none"}, {"thinking_mode", "fast"}}, kBoth,
         "+989123456789", "+491701234567"},
        {"only the user's", Json{{"user_mobile", "9351112233"}}, nullptr, "+989351112233", "+491701234567"},
        {"only the Secretary's", Json{{"secretary_mobile", "+44 20 7946 0000"}}, nullptr, "+989351112233",
         "+442079460000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretaryConfig before = api.config();
        HttpResult r = api.send("PATCH", "/api/secretary/config", c.body);
        if (c.error) {
            EXPECT_EQ(r.status, 400u);
            EXPECT_EQ(answer_of(r), (Json{{"ok", false}, {"error", c.error}}));
            EXPECT_EQ(api.config(), before);  // the thinking mode of a refused patch is not kept either
        } else {
            EXPECT_EQ(r.status, 200u) << r.body;
        }
        EXPECT_EQ(api.config().user_mobile, c.user);
        EXPECT_EQ(api.config().secretary_mobile, c.secretary);
    }
}

TEST(SecretaryConfigRoute, Settings)
{
    SetupApi api;
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    struct Case {
        const char* name;
        Json body;
        const char* thinking_mode;
        const char* workspace_dir;
    };
    const Case cases[] = {
        {"fast, trimmed", Json{{"thinking_mode", " fast "}}, "fast", ""},
        {"a key left out or null keeps its value", Json{{"thinking_mode", nullptr}, {"workspace_dir", " /srv/sec\t"}},
         "fast", "/srv/sec"},
        {"capitalised", Json{{"thinking_mode", "Fast"}}, "balanced", "/srv/sec"},
        {"accurate", Json{{"thinking_mode", "accurate"}}, "accurate", "/srv/sec"},
        {"unknown", Json{{"thinking_mode", "slow"}}, "balanced", "/srv/sec"},
        {"empty folder: the default one", Json{{"thinking_mode", "accurate"}, {"workspace_dir", ""}}, "accurate", ""},
        {"empty mode", Json{{"thinking_mode", ""}, {"workspace_dir", "/x"}}, "balanced", "/x"},
        {"blank folder", Json{{"workspace_dir", "  "}}, "balanced", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = api.send("PATCH", "/api/secretary/config", c.body, {{"x-company-id", acme}});
        ASSERT_EQ(r.status, 200u) << r.body;
        Json status = answer_of(r)["secretary"];
        EXPECT_EQ(status["thinking_mode"], c.thinking_mode);
        EXPECT_EQ(api.config(acme).thinking_mode, c.thinking_mode);
        EXPECT_EQ(api.config(acme).workspace_dir, c.workspace_dir);
    }
    // The company's built-in Secretary workspace follows the folder.
    HttpResult moved = api.send("PATCH", "/api/secretary/config",
                                Json{{"workspace_dir", (api.dir.path / "desk").string()}, {"auto_join_groups", false}},
                                {{"x-company-id", acme}});
    ASSERT_EQ(moved.status, 200u);
    EXPECT_TRUE(std::filesystem::is_directory(api.dir.path / "desk"));
    EXPECT_EQ(answer_of(moved)["secretary"]["workspace_dir"], (api.dir.path / "desk").string());
    EXPECT_FALSE(api.config(acme).auto_join_groups);
    EXPECT_EQ(api.config().thinking_mode, "balanced");  // another company's setting
}

TEST(SecretaryAddAppRoute, StoredFormAndRefusals)
{
    SetupApi api;
    HttpResult added = api.send("POST", "/api/secretary/apps",
                                Json{{"name", "Team Chat"}, {"url", " chat.example/inbox "}, {"refresh_minutes", 15}});
    ASSERT_EQ(added.status, 200u) << added.body;
    Json body = answer_of(added);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "app", "secretary"}));
    EXPECT_EQ(body["app"]["id"], "team-chat");
    EXPECT_EQ(body["app"]["url"], "https://chat.example/inbox");
    EXPECT_EQ(body["app"]["refresh_minutes"], 15);
    EXPECT_EQ(body["app"], api.config().webapps.at("team-chat").to_json());
    EXPECT_EQ(body["secretary"]["apps"][0]["url"], "https://chat.example/inbox");

    struct Case {
        const char* name;
        Json body;
        const char* error;
    };
    const Case cases[] = {
        {"blank name", Json{{"name", " "}, {"url", "x.example"}}, "the app name is required"},
        {"blank URL", Json{{"name", "X"}, {"url", "\t"}}, "the app URL is required"},
        {"credentials without a username",
         Json{{"name", "X"}, {"url", "x.example"}, {"login_mode", "credentials"}, {"password", "pw"}},
         "credentials login needs a username (phone/email/username)"},
        {"not a web address", Json{{"name", "X"}, {"url", "javascript://alert(1)"}},
         "the app URL must be an http:// or https:// address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = api.send("POST", "/api/secretary/apps", c.body);
        EXPECT_EQ(r.status, 400u);
        EXPECT_EQ(answer_of(r), (Json{{"ok", false}, {"error", c.error}}));
    }
    EXPECT_EQ(api.config().webapps.size(), 1u);
}

// Apps added, settings patched and a setup run at the same time: every
// change is kept.
TEST(SecretarySetupRoute, RacingChangesAreAllKept)
{
    SetupApi api;
    constexpr int kApps = 12;
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t)
        clients.emplace_back([&, t] {
            for (int i = t; i < kApps; i += 3) {
                auto r = api.send("POST", "/api/secretary/apps",
                                  Json{{"name", "app " + std::to_string(i)}, {"url", "app" + std::to_string(i) + ".example"}});
                failures += r.status != 200u;
            }
        });
    clients.emplace_back([&] {
        for (int i = 0; i < kApps; ++i) {
            auto r = api.send("PATCH", "/api/secretary/config", Json{{"thinking_mode", i % 2 ? "fast" : "accurate"}});
            failures += r.status != 200u;
        }
    });
    clients.emplace_back([&] {
        for (int i = 0; i < 4; ++i) {
            auto r = api.send("POST", "/api/secretary/setup",
                              Json{{"user_mobile", "0912000000" + std::to_string(i)}, {"secretary_mobile", "+4917000"}});
            failures += r.status != 200u;
        }
    });
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(failures, 0);
    const SecretaryConfig stored = api.config();
    EXPECT_EQ(stored.webapps.size(), static_cast<std::size_t>(kApps));
    EXPECT_EQ(stored.thinking_mode, "fast");
    EXPECT_EQ(stored.user_mobile, "+989120000003");
    EXPECT_EQ(stored.secretary_mobile, "+4917000");
}

// A connected app with its channel and a headless browser opened through the
// pool for it, in two companies; the watchers park in their first pause, so
// their daemons entries stay while the test looks.
class SecretarySwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        test::chromium::use_for_the_pool(*api.app);
        // Watchers stay in their first pause: the test looks only at their
        // registration and at the browsers.
        secretary::manager_of(*api.app)->set_watcher_clock(
            {.pause = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> {
                boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::minutes(10));
                co_await pause.async_wait(boost::asio::use_awaitable);
            }});
        clock_set = true;

        acme = api.app->companies().lock()->create("Acme")->id;
        connected_app("default", "chat", "secretary-chat");
        connected_app(acme, "desk", "secretary-desk");
    }
    void TearDown() override
    {
        if (!clock_set)
            return;
        loop.run(secretary::manager_of(*api.app)->shutdown_for_reset());
    }

    void connected_app(const std::string& company, const std::string& id, const std::string& channel_id)
    {
        api.store(company, [&](SecretaryConfig& c) {
            auto app = secretary::WebApp::make(id, id, "https://" + id + ".example", "public", "user");
            app.status = "connected";
            app.channel_id = channel_id;
            c.webapps[id] = app;
            c.enabled = false;
        });
        connectors::Channel ch;
        ch.id = channel_id;
        ch.connector = "secretary-webapp";
        ch.config = Json{{"webapp", id}, {"company", company}};
        ASSERT_TRUE(api.app->connectors->channels().lock()->put(ch));
    }
    std::shared_ptr<secretary::CdpBackend> open_browser(const std::string& company, const std::string& id)
    {
        auto browser = loop.run(secretary::pool::daemon_browser(*secretary::manager_of(*api.app), company, id));
        EXPECT_TRUE(browser) << browser.error().message();
        return browser ? *browser : nullptr;
    }
    std::shared_ptr<secretary::CdpBackend> pooled(const std::string& company, const std::string& id)
    {
        return secretary::manager_of(*api.app)->browsers().get(*secretary::SecretaryManager::browser_key_for(company, id));
    }
    bool watching(const std::string& channel_id) { return secretary::manager_of(*api.app)->daemons().lock()->contains(channel_id); }
    bool alive(const std::shared_ptr<secretary::CdpBackend>& browser)
    {
        return loop.run(secretary::pool::browser_alive(browser));
    }
    HttpResult set_enabled(bool on, const std::string& company)
    {
        return api.send("PATCH", "/api/secretary/config", Json{{"enabled", on}}, {{"x-company-id", company}});
    }

    SetupApi api;
    LoopThread loop;
    std::string acme;
    bool clock_set = false;
};

TEST_F(SecretarySwitch, OnAndOffWithWatchersAndBrowsers)
{
    auto chat = open_browser("default", "chat");
    auto desk = open_browser(acme, "desk");
    ASSERT_TRUE(chat && desk);
    const auto chat_profile = "--user-data-dir=" + secretary::manager_of(*api.app)->profile_dir_for("default", "chat")->string();

    // Off, and switched off again: nothing is closed, nothing started.
    ASSERT_EQ(set_enabled(false, "default").status, 200u);
    EXPECT_EQ(pooled("default", "chat"), chat);
    EXPECT_TRUE(alive(chat));
    EXPECT_FALSE(watching("secretary-chat"));

    // On: the reconciliation starts the connected app's watcher on the
    // browser it finds in the pool.
    HttpResult on = set_enabled(true, "default");
    ASSERT_EQ(on.status, 200u) << on.body;
    EXPECT_TRUE(answer_of(on)["secretary"]["enabled"]);
    EXPECT_TRUE(eventually([&] { return watching("secretary-chat"); }, std::chrono::seconds(30)));
    EXPECT_EQ(pooled("default", "chat"), chat);
    EXPECT_FALSE(watching("secretary-desk"));  // its company is still off

    // On again: no reconciliation, which would drop this channel of an app
    // that does not exist.
    connectors::Channel stray;
    stray.id = "secretary-gone";
    stray.connector = "secretary-webapp";
    stray.config = Json{{"webapp", "gone"}, {"company", "default"}};
    ASSERT_TRUE(api.app->connectors->channels().lock()->put(stray));
    ASSERT_EQ(set_enabled(true, "default").status, 200u);
    EXPECT_TRUE(api.app->connectors->channels().lock()->get("secretary-gone"));
    EXPECT_TRUE(alive(chat));

    // Off: the company's browsers are closed before the answer; another
    // company's stay.
    ASSERT_EQ(set_enabled(false, "default").status, 200u);
    EXPECT_EQ(pooled("default", "chat"), nullptr);
    EXPECT_TRUE(test::processes_gone({"chromium", chat_profile}));
    EXPECT_EQ(pooled(acme, "desk"), desk);
    EXPECT_TRUE(alive(desk));
}

}  // namespace
}  // namespace pelunox::api::secretary_routes
