// The keys of a Secretary app and the way back from a channel to its owner,
// with a manager over real folders holding apps of two companies.

#include <gtest/gtest.h>

#include "connectors/types.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;

TEST(SecretaryKeys, KeyTable)
{
    // The expected results for one company as the caller writes it. The app id is "chat"
    // throughout, so the differences between rows come from the company alone.
    struct Row {
        std::string company;
        std::string scope, channel, secret, profile;
    };
    // A company is trimmed and loses characters such as spaces and "!". Empty, or exactly
    // "default" after trimming, gives the short keys without a company. The comparison keeps case,
    // so "Default" is a company of its own. "!!" has nothing left and becomes "default", but with
    // the company part kept: its scope "default/chat" does not collide with the default company's
    // "chat".
    const Row rows[] = {
        {"default", "chat", "secretary-chat", "secretary-app-chat", "secretary/chat"},
        {"", "chat", "secretary-chat", "secretary-app-chat", "secretary/chat"},
        {" default ", "chat", "secretary-chat", "secretary-app-chat", "secretary/chat"},
        {" acme ", "acme/chat", "secretary-acme-chat", "secretary-app-acme-chat", "secretary-acme/chat"},
        {"Acme Co", "AcmeCo/chat", "secretary-AcmeCo-chat", "secretary-app-AcmeCo-chat", "secretary-AcmeCo/chat"},
        {"Default", "Default/chat", "secretary-Default-chat", "secretary-app-Default-chat", "secretary-Default/chat"},
        {"!!", "default/chat", "secretary-default-chat", "secretary-app-default-chat", "secretary-default/chat"},
    };
    test::TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    for (const auto& row : rows) {
        SCOPED_TRACE("company '" + row.company + "'");
        EXPECT_EQ(app_scope_key(row.company, "chat"), row.scope);
        EXPECT_EQ(channel_id_for(row.company, "chat"), row.channel);
        EXPECT_EQ(secret_key_for(row.company, "chat"), row.secret);
        // The browser pool and the watcher's record use the same key as the app's scope, so one
        // app is found under one key in both.
        EXPECT_EQ(SecretaryManager::browser_key_for(row.company, "chat"), row.scope);
        EXPECT_EQ(manager::daemon_seen_key(row.company, "chat"), row.scope);
        // The profile folder lies under the manager's root, one folder per company with one folder
        // per app inside it.
        EXPECT_EQ(manager->profile_dir_for(row.company, "chat"), dir.path() / row.profile);
    }
    EXPECT_EQ(session_secret_key_for("acme", "chat"), "secretary-session-acme-chat");
    // A blank company uses the plain file name. Any other is cleaned as in the keys and put into
    // the name, so " Acme Co " gives "secretary.AcmeCo.json".
    EXPECT_EQ(manager::config_path_for(dir.path(), " "), dir.path() / "config/secretary.json");
    EXPECT_EQ(manager::config_path_for(dir.path(), " Acme Co "), dir.path() / "config/secretary.AcmeCo.json");

    // Ids outside the add-app alphabet form no key, channel, secret or folder.
    for (const std::string& bad : std::vector<std::string>{"", "../x", "..", "a/b", "Chat", "a b", "a_b", "a.b",
                                                             std::string(129, 'a')}) {
        SCOPED_TRACE("app id '" + bad + "'");
        // The list covers an empty id, path parts, upper case, a space, an underscore, a dot, and
        // 129 characters, one more than allowed.
        EXPECT_FALSE(valid_app_id(bad));
        EXPECT_FALSE(app_scope_key("acme", bad));
        EXPECT_FALSE(channel_id_for("default", bad));
        EXPECT_FALSE(secret_key_for("acme", bad));
        // The folder is refused like the keys are, so an id such as "../x" cannot lead outside the
        // manager's root.
        EXPECT_FALSE(manager->profile_dir_for("default", bad));
    }
    // 128 characters is the longest id accepted, the other side of the 129 refused above.
    EXPECT_TRUE(valid_app_id(std::string(128, 'a')));
    EXPECT_TRUE(valid_app_id("shop-2"));
}

TEST(SecretaryKeys, SplittingKeysAndWorkspaces)
{
    // The key is cut at its first slash, so "acme/a/b" keeps "a/b" as the app. Without a slash the
    // whole key is an app of the default company, and a blank company also reads as default. The
    // app part is not validated here: "acme/" gives an empty one.
    const std::vector<std::tuple<std::string, std::string, std::string>> keys = {
        {"acme/chat", "acme", "chat"}, {"chat", "default", "chat"}, {" /chat", "default", "chat"},
        {"acme/a/b", "acme", "a/b"},   {"acme/", "acme", ""},
    };
    for (const auto& [key, company, app] : keys)
        EXPECT_EQ(split_owner_key(key), (AppOwner{company, app})) << key;

    // The bare name belongs to the default company; another company needs a hyphen and at least
    // one character after it. A trailing hyphen alone or a longer word names no company.
    EXPECT_EQ(company_of_workspace("builtin-secretary"), "default");
    EXPECT_EQ(company_of_workspace("builtin-secretary-acme"), "acme");
    EXPECT_EQ(company_of_workspace("builtin-secretary-"), std::nullopt);
    EXPECT_EQ(company_of_workspace("builtin-secretaryX"), std::nullopt);
    EXPECT_EQ(company_of_workspace("w1"), std::nullopt);
}

TEST(SecretaryKeys, ChannelScopeAndOwner)
{
    test::TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    WebApp chat = WebApp::make("chat", "Chat", "https://chat.test", "protected", "user");
    // A value set on this one app, so that the lookup at the end can show it returned the stored
    // record and not a new one.
    chat.manager_peer = "@boss";
    // Saved under "acme" alone. The default company holds no app, which is what separates a
    // channel's scope from its owner in the rows below.
    ASSERT_TRUE(manager->save_webapp_for("acme", chat));

    // The id and the connector are the same in every row and name no real app, so just the config
    // and the workspace can decide the results.
    auto channel = [](Json config, std::string workspace = "w1") {
        connectors::Channel c;
        c.id = "secretary-x";
        c.connector = "secretary-webapp";
        c.config = std::move(config);
        c.workspace = std::move(workspace);
        return c;
    };
    // The scope is read from the channel alone, while the owner may also ask the manager which
    // company holds the app.
    struct Row {
        const char* what;
        connectors::Channel c;
        AppOwner scope, owner;
    };
    // A company in the config wins over the workspace, as the first row shows. A blank or non-text
    // company still counts as named and means default, so no search follows even though "acme"
    // holds the app. With neither a company nor a Secretary workspace, the scope falls back to
    // default while the owner is searched for, and that is the one row where the two differ.
    const Row rows[] = {
        {"company named", channel({{"webapp", "chat"}, {"company", " acme "}}, "builtin-secretary"), {"acme", "chat"},
         {"acme", "chat"}},
        {"blank company counts as named", channel({{"webapp", "chat"}, {"company", ""}}), {"default", "chat"},
         {"default", "chat"}},
        {"non-text company counts as named", channel({{"webapp", "chat"}, {"company", 7}}), {"default", "chat"},
         {"default", "chat"}},
        {"Secretary workspace", channel({{"webapp", "chat"}}, "builtin-secretary-beta"), {"beta", "chat"},
         {"beta", "chat"}},
        {"default Secretary workspace", channel({{"webapp", "chat"}}, "builtin-secretary"), {"default", "chat"},
         {"default", "chat"}},
        {"nothing named: the company holding the app", channel({{"webapp", "chat"}}), {"default", "chat"},
         {"acme", "chat"}},
        {"nobody holds the app", channel({{"webapp", "mail"}}), {"default", "mail"}, {"default", "mail"}},
        {"no app", channel({{"webapp", 5}}), {"default", ""}, {"default", ""}},
        {"no config", channel(nullptr), {"default", ""}, {"default", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(channel_scope(row.c), row.scope);
        EXPECT_EQ(channel_owner(*manager, row.c), row.owner);
    }
    // Rows are picked by position here and below, so a row added or moved in the table needs these
    // indexes changed with it: 5 is the searched app, 7 has no app, 1 names a blank company.
    auto found = app_for_channel(*manager, rows[5].c);
    ASSERT_TRUE(found);
    // The test never set a company on the app, so this value was filled in on the way through the
    // manager.
    EXPECT_EQ(found->company_id, "acme");
    EXPECT_EQ(found->manager_peer, "@boss");
    EXPECT_FALSE(app_for_channel(*manager, rows[7].c));
    EXPECT_FALSE(app_for_channel(*manager, rows[1].c));  // the default company has no "chat"
}

}  // namespace
}  // namespace pelunox::secretary
