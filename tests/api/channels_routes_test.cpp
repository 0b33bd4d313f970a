// The connector and channel endpoints over a real socket: listings with the
// built-in files channel and the company scope of web-app channels, the
// upsert (workspace fill, network promotion, refusals) and delete, the mute
// list with its peer keys, and the connector kinds.

#include <gtest/gtest.h>

#include <mutex>

#include "api/rooms_fixture.hpp"
#include "companies/company_store.hpp"
#include "connectors/defaults.hpp"
#include "connectors/kinds.hpp"
#include "connectors/manager.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

// A channel as the routes answer it: the bridge entry's token is never sent,
// only whether one is set.
Json answered(const connectors::Channel& c)
{
    Json j = c.to_json();
    // The guard matters because indexing a non-const Json with a missing key would add that key,
    // and the result would no longer match what the routes send for a record without a connection.
    if (j.contains("connection")) {
        j["connection"]["secret_token"] = "";
        // The flag is taken from the channel, not from j, because the token in j has just been
        // blanked.
        j["connection"]["secret_token_set"] = !c.connection.secret_token.empty();
    }
    return j;
}

using connectors::Channel;

// Fixture for the tests below. It seeds channels directly in the store, asks the routes under a
// chosen company, and collects "channels.updated" events so that a test can count them.
struct ChannelsApi : RoomsApi {
    ChannelsApi()
    {
        acme = app->companies().lock()->create("Acme")->id;
        // By the time the constructor body runs, mu and updates are already built, so the recorder
        // can use them at once. Other event types are dropped, which keeps update_count free of
        // unrelated traffic.
        app->events.set_recorder([this](std::string_view, std::string_view type, const Json& data) {
            std::lock_guard lock(mu);
            if (type == "channels.updated")
                updates.push_back(data);
        });
    }

    // Writes past the HTTP route, so none of the route's work happens: no workspace fill, no
    // capability discovery, no promotion and no company check. A failed ASSERT here marks the test
    // as failed but returns just from this helper; the test body goes on.
    void store(Channel c) { ASSERT_TRUE(app->connectors->channels().lock()->put(c)); }
    // Returns a copy taken under the store's lock, or an empty optional for an unknown id. Tests
    // that dereference it directly rely on the channel being there.
    std::optional<Channel> stored(const std::string& id) { return app->connectors->channels().lock()->get(id); }

    // Fields not named here keep their defaults, so a test can build an expected record with it
    // and compare whole channels. An omitted config is null, not an empty object.
    static Channel channel(std::string id, std::string connector = "generic-webhook", Json config = nullptr)
    {
        Channel c;
        c.id = std::move(id);
        c.connector = std::move(connector);
        c.config = std::move(config);
        return c;
    }
    // A web-app channel of the Secretary app `app`, owned as its config says.
    static Channel webapp(std::string id, Json config) { return channel(std::move(id), "secretary-webapp", std::move(config)); }

    // Sends the company in the x-company-id header. Plain ask() sends no such header, and the
    // tests below expect it to act as the default company.
    Answer as(const std::string& company, const std::string& method, const std::string& target,
              const std::string& body = {})
    {
        return ask(method, target, body, {{"x-company-id", company}});
    }
    // The ids a company sees in the channel list.
    std::vector<std::string> listed_ids(const std::string& company, const std::string& wid = "w1")
    {
        // The ids are kept in the order of the answer, so comparing them with an expected vector
        // checks the sorting as well as the membership.
        std::vector<std::string> out;
        const Answer listed = as(company, "GET", "/api/workspaces/" + wid + "/channels");
        for (const auto& c : listed.body["channels"])
            out.push_back(c["id"].get<std::string>());
        return out;
    }
    // Takes the same mutex as the recorder, since an event may be appended while a test reads the
    // count.
    size_t update_count()
    {
        std::lock_guard lock(mu);
        return updates.size();
    }

    std::string acme;
    std::mutex mu;
    std::vector<Json> updates;
};

TEST(ChannelListing, FilesChannelOrderAndWorkspaceManifest)
{
    ChannelsApi api;
    auto only = api.ask("GET", "/api/workspaces/w1/channels");
    ASSERT_EQ(only.status, 200u);
    ASSERT_EQ(only.body["channels"].size(), 1u);
    const Json& files = only.body["channels"][0];
    EXPECT_EQ(files["id"], "files");
    EXPECT_EQ(files["connector"], "builtin");
    EXPECT_EQ(files["title"], "Files & Folders");
    EXPECT_EQ(files["builtin"], true);
    // No file input has been stored yet, so the built-in channel offers none. The entry put below
    // turns up in the same channel's inputs without any channel being saved.
    EXPECT_EQ(files["capabilities"]["inputs"], Json::array());
    EXPECT_EQ(files["manager_peer"], "");

    fs_inputs::FsInputEntry inbox;
    inbox.id = "inbox";
    inbox.path = "/tmp/in";
    ASSERT_TRUE(api.app->fs_inputs().lock()->put(inbox));
    // The ids are picked to pin the sort: "10" before "9" shows text order rather than numeric
    // order, "Zeta" before "ab" shows that upper case sorts first, and "ab" before "abc" shows
    // that a prefix precedes the longer id. A stored "files" collides with the built-in id on
    // purpose.
    for (const char* id : {"alpha", "Zeta", "9", "10", "files", "ab", "abc"}) {
        Channel c = ChannelsApi::channel(id);
        // The string_view makes this a comparison of characters; comparing two const char pointers
        // would compare addresses.
        c.enabled = std::string_view(id) != "ab";  // a disabled channel is listed too
        api.store(c);
    }
    // Seven stored channels plus the built-in one give eight entries. Both "files" stay: a stored
    // channel with that id neither hides nor replaces the built-in one.
    const std::vector<std::string> order = {"10", "9", "Zeta", "ab", "abc", "alpha", "files", "files"};
    EXPECT_EQ(api.listed_ids("default", "w1"), order);
    // The channels were stored without a workspace, and the workspace in the path does not narrow
    // the list, so another id gives the same eight.
    EXPECT_EQ(api.listed_ids("default", "another"), order);

    auto listed = api.ask("GET", "/api/workspaces/w1/channels").body["channels"];
    EXPECT_EQ(listed[6]["builtin"], false);  // the stored "files" comes first
    EXPECT_EQ(listed[7]["capabilities"]["inputs"][0]["id"], "inbox");
    EXPECT_EQ(listed[7]["capabilities"]["inputs"][0]["interface"], "fs_input");
    // A copy, because the appended key has to be erased before the rest can be compared with the
    // stored record.
    Json first = listed[0];
    EXPECT_EQ(first.back(), "");  // "manager_peer" is appended after the record's keys
    first.erase("manager_peer");
    EXPECT_EQ(first, answered(*api.stored("10")));

    auto caps = api.ask("GET", "/api/workspaces/ws-x/channel-capabilities");
    ASSERT_EQ(caps.status, 200u);
    // The capabilities route lists the same eight channels, but without the manager_peer key.
    ASSERT_EQ(caps.body["channels"].size(), order.size());
    EXPECT_FALSE(caps.body["channels"][0].contains("manager_peer"));
    EXPECT_EQ(caps.body["workspace"]["id"], "workspace:ws-x");
    EXPECT_EQ(caps.body["workspace"]["title"], "ws-x");  // no such workspace: the id, an empty path
    EXPECT_EQ(caps.body["workspace"]["path"], "");
}

TEST(ChannelListing, CompanyScopeOfWebAppChannels)
{
    ChannelsApi api;
    const std::string acme = api.acme;
    api.store(ChannelsApi::webapp("crm-acme", {{"webapp", "crm"}, {"company", acme}}));
    // A company made of spaces counts as not given, so this channel falls to the default company
    // instead of a company named by blanks.
    api.store(ChannelsApi::webapp("crm-blank", {{"webapp", "crm"}, {"company", "   "}}));
    Channel by_workspace = ChannelsApi::webapp("crm-ws", {{"webapp", "crm"}});
    // With no company in the config, the workspace id decides: this one ends in the id of acme, so
    // acme sees the channel and default does not.
    by_workspace.workspace = "builtin-secretary-" + acme;
    api.store(by_workspace);
    api.store(ChannelsApi::webapp("crm-nobody", {{"webapp", "crm"}}));  // no Secretary holds it: default's
    // With an empty app name there is nothing to scope by, and both companies see the channel.
    api.store(ChannelsApi::webapp("no-app", {{"webapp", ""}}));
    // Names acme in its config and is still listed for both companies: the filter applies to the
    // secretary-webapp connector, not to this one.
    api.store(ChannelsApi::channel("net", "webapp-network", {{"webapp", "crm"}, {"company", acme}}));
    // A channel that names no company belongs to the company whose Secretary holds its app.
    auto desk = secretary::WebApp::make("desk", "Desk", "https://desk.test", "protected", "user");
    desk.manager_peer = "@boss";
    // Saves the app under acme's Secretary. This is what makes "desk-free", whose config names
    // just the app, belong to acme, and it also supplies the manager_peer read back below.
    ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(acme, desk));
    api.store(ChannelsApi::webapp("desk-free", {{"webapp", "desk"}}));

    EXPECT_EQ(api.listed_ids(acme),
              (std::vector<std::string>{"crm-acme", "crm-ws", "desk-free", "files", "net", "no-app"}));
    // Index 2 is "desk-free" in the sorted list above. Its peer comes from the saved app, since
    // the channel record itself holds none.
    EXPECT_EQ(api.as(acme, "GET", "/api/workspaces/w1/channels").body["channels"][2]["manager_peer"], "@boss");
    EXPECT_EQ(api.listed_ids("default"),
              (std::vector<std::string>{"crm-blank", "crm-nobody", "files", "net", "no-app"}));
    // An unknown company in the header acts as the default one.
    EXPECT_EQ(api.listed_ids("nope"), api.listed_ids("default"));
    auto caps = api.as(acme, "GET", "/api/workspaces/w/channel-capabilities").body["channels"];
    EXPECT_EQ(caps.size(), 6u);

    // The connector listing is not scoped: every channel, the files channel not among them.
    auto all = api.as(acme, "GET", "/api/connectors");
    ASSERT_EQ(all.status, 200u);
    // Seven channels were stored: three that acme alone sees, two that default alone sees, and two
    // that both see. The built-in files channel would have made it eight.
    EXPECT_EQ(all.body["channels"].size(), 7u);
}

TEST(ChannelUpsert, TheBridgeTokenNeverLeavesAndASaveBackKeepsIt)
{
    ChannelsApi api;
    Channel c = ChannelsApi::channel("crm");
    c.workspace = "w1";
    c.connection.mode = "bridge";
    c.connection.secret_token = "tok-5f1e9a0c77";
    api.store(c);
    for (const std::string target : {"/api/workspaces/w1/channels", "/api/workspaces/w1/channel-capabilities",
                                     "/api/connectors", "/api/connectors/generic-webhook/status"}) {
        auto listed = api.ask("GET", target);
        SCOPED_TRACE(target);
        ASSERT_EQ(listed.status, 200u);
        // The raw text is searched instead of one JSON field, so a token that leaked under another
        // key would be found too.
        EXPECT_EQ(listed.text.find("tok-5f1e9a0c77"), std::string::npos);
        // The match also pins that the two keys stand side by side in this order, with the flag
        // telling that a token exists while its value is empty.
        EXPECT_NE(listed.text.find(R"("secret_token":"","secret_token_set":true)"), std::string::npos) << listed.text;
    }
    // The listed record saved back unchanged keeps the token; a new one replaces it.
    Json back = api.ask("GET", "/api/workspaces/w1/channels").body["channels"][0];
    // The listing adds manager_peer, which is not part of the record. The blank token and its flag
    // stay in the body, so this save shows that an empty token means "keep the stored one".
    back.erase("manager_peer");
    auto saved = api.ask("PUT", "/api/workspaces/w1/channels", back.dump());
    ASSERT_EQ(saved.status, 200u) << saved.text;
    EXPECT_EQ(saved.text.find("tok-5f1e9a0c77"), std::string::npos);
    EXPECT_EQ(api.stored("crm")->connection.secret_token, "tok-5f1e9a0c77");
    back["connection"]["secret_token"] = "tok-new";
    ASSERT_EQ(api.ask("PUT", "/api/workspaces/w1/channels", back.dump()).status, 200u);
    EXPECT_EQ(api.stored("crm")->connection.secret_token, "tok-new");
}

// Settings named like secrets never leave through a listing (answered empty,
// named in "config_set"), are kept when saved back empty, and are held in
// the secrets store rather than in the channels file; the plugin that serves
// the channel gets them opened.
TEST(ChannelUpsert, SecretSettingsNeverLeaveAndStayInTheSecretsStore)
{
    ChannelsApi api;
    // The two names differ in case to show that matching ignores it. "region" is an ordinary
    // setting, and "token_ref" holds a reference, which is expected back as it was sent, despite
    // the word token in its name.
    Json body = {{"id", "bot"},
                 {"workspace", "w1"},
                 {"connector", "generic-webhook"},
                 {"config",
                  {{"bot_token", "bt-secret-3c9"},
                   {"API_KEY", "ak-secret-9d2"},
                   {"region", "eu"},
                   {"token_ref", "secret:mine"}}}};
    auto saved = api.ask("PUT", "/api/workspaces/w1/channels", body.dump());
    ASSERT_EQ(saved.status, 200u) << saved.text;
    // The third value is not saved until the end of the test. Listing it from the start lets the
    // same checks run unchanged after the replacement.
    const auto secrets = {"bt-secret-3c9", "ak-secret-9d2", "bt-other-1aa"};
    auto check_listings = [&] {
        for (const std::string target : {"/api/workspaces/w1/channels", "/api/workspaces/w1/channel-capabilities",
                                         "/api/connectors", "/api/connectors/generic-webhook/status"}) {
            auto listed = api.ask("GET", target);
            SCOPED_TRACE(target);
            ASSERT_EQ(listed.status, 200u);
            for (const char* secret : secrets)
                EXPECT_EQ(listed.text.find(secret), std::string::npos) << listed.text;
        }
    };
    check_listings();
    for (const char* secret : secrets)
        EXPECT_EQ(saved.text.find(secret), std::string::npos) << saved.text;
    // Stays null when the loop finds no "bot", which the ASSERT on is_object turns into a clear
    // failure before the record is used.
    Json listed;
    // Held in a named variable because the loop walks a part of it; a temporary answer could be
    // gone before the first step.
    const Json all = api.ask("GET", "/api/workspaces/w1/channels").body;
    for (const auto& c : all["channels"])
        if (c["id"] == "bot")
            listed = c;
    ASSERT_TRUE(listed.is_object()) << api.ask("GET", "/api/workspaces/w1/channels").text;
    EXPECT_EQ(listed["config"],
              (Json{{"bot_token", ""}, {"API_KEY", ""}, {"region", "eu"}, {"token_ref", "secret:mine"}}));
    // The blanked settings are named in the order the body gave them, and settings that are shown
    // in clear are left out.
    EXPECT_EQ(listed["config_set"], (Json{"bot_token", "API_KEY"}));

    // Joins the contents of each regular file below the data directory, so a value written in
    // clear is found wherever it was put, not just in the channels file.
    auto on_disk = [&] {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(api.app->data_dir))
            if (entry.is_regular_file())
                text += read_text(entry.path());
        return text;
    };
    // Holds the store's lock across both calls, and returns the config by value so that it
    // outlives the lock. This is the opened form, unlike the record that get() gives.
    auto opened = [&] {
        auto store = api.app->connectors->channels().lock();
        return store->with_secrets(*store->get("bot")).config;
    };
    for (const char* secret : secrets)
        EXPECT_EQ(on_disk().find(secret), std::string::npos) << secret;
    EXPECT_EQ(opened()["bot_token"], "bt-secret-3c9");
    EXPECT_EQ(opened()["API_KEY"], "ak-secret-9d2");

    // Saved back as listed: kept. A new value replaces the stored one.
    listed.erase("manager_peer");
    // The config_set key is another addition of the listing, not a setting. With both additions
    // gone, the two blank values are what the save must read as "unchanged".
    listed.erase("config_set");
    ASSERT_EQ(api.ask("PUT", "/api/workspaces/w1/channels", listed.dump()).status, 200u);
    EXPECT_EQ(opened()["bot_token"], "bt-secret-3c9");
    EXPECT_EQ(opened()["API_KEY"], "ak-secret-9d2");
    // Just one of the two is filled in. The other goes back empty again, so one save mixes a
    // replacement with a kept value.
    listed["config"]["bot_token"] = "bt-other-1aa";
    ASSERT_EQ(api.ask("PUT", "/api/workspaces/w1/channels", listed.dump()).status, 200u);
    EXPECT_EQ(opened()["bot_token"], "bt-other-1aa");
    EXPECT_EQ(opened()["region"], "eu");
    check_listings();
    for (const char* secret : secrets)
        EXPECT_EQ(on_disk().find(secret), std::string::npos) << secret;
}

TEST(ChannelUpsert, DefaultsWorkspaceFillCapabilitiesAndPromotion)
{
    ChannelsApi api;
    auto made = api.ask("PUT", "/api/workspaces/w1/channels", R"({"id": "c1"})");
    ASSERT_EQ(made.status, 200u) << made.text;
    EXPECT_EQ(made.body["ok"], true);
    // A body with an id alone leaves the connector empty; no default kind is filled in. The
    // workspace comes from the path, and the capabilities are discovered from the record.
    Channel expect = ChannelsApi::channel("c1", "");
    expect.workspace = "w1";
    expect.capabilities = connectors::discover_capabilities(expect);
    EXPECT_EQ(made.body["channel"], answered(expect));
    EXPECT_EQ(*api.stored("c1"), expect);

    auto kept = api.ask("PUT", "/api/workspaces/w1/channels",
                        R"({"id": "c1", "workspace": "other", "connector": "x",
                            "capabilities": {"interfaces": [{"name": "ping"}]}})");
    ASSERT_EQ(kept.status, 200u) << kept.text;
    Channel second = *api.stored("c1");
    // A workspace in the body wins over the one in the path, "w1" here.
    EXPECT_EQ(second.workspace, "other");
    EXPECT_EQ(second.connector, "x");
    ASSERT_EQ(second.capabilities.interfaces.size(), 1u);  // as sent, with empty inputs and outputs
    EXPECT_TRUE(second.capabilities.inputs.empty());
    // The second PUT reused the id "c1", so it replaced the record instead of adding one.
    EXPECT_EQ(api.app->connectors->channels().lock()->list().size(), 1u);

    // An app whose company has a network-level skill moves to the network runtime.
    auto skill = api.app->data_dir / "config" / "ai" / "skills" / "webapp-crm";
    // The two files together make the app network-level: the folder is named after the app "crm",
    // the slug repeats it, and the adapter has a "network" block.
    write_text(skill / "SKILL.md", "---\nname: webapp-crm\ndescription: CRM\n---\n");
    write_text(skill / "adapter.json",
               R"({"format": 1, "platform": {"slug": "crm", "home": "https://crm.example/"},
                   "network": {"transport": "http"}})");
    auto promoted = api.ask("PUT", "/api/workspaces/w1/channels",
                            R"({"id": "crm", "connector": "generic-webhook", "config": {"webapp": "crm"}})");
    ASSERT_EQ(promoted.status, 200u) << promoted.text;
    EXPECT_EQ(promoted.body["channel"]["connector"], "webapp-network");
    // The expected capabilities are those of the new connector, which shows that discovery runs
    // after the promotion. Discovery in the other order would have described generic-webhook.
    Channel net = ChannelsApi::channel("crm", "webapp-network");
    EXPECT_EQ(api.stored("crm")->capabilities, connectors::discover_capabilities(net));
    // The same request for an app without such a skill keeps its connector, so the promotion
    // depends on the skill and not on the "webapp" key alone.
    auto plain = api.ask("PUT", "/api/workspaces/w1/channels",
                         R"({"id": "crm2", "connector": "generic-webhook", "config": {"webapp": "mail"}})");
    EXPECT_EQ(plain.body["channel"]["connector"], "generic-webhook");
}

TEST(ChannelUpsert, RefusalsLeaveTheStoreAsItWas)
{
    ChannelsApi api;
    const std::string acme = api.acme;
    api.store(ChannelsApi::webapp("acme-crm", {{"webapp", "crm"}, {"company", acme}}));
    // Taken before the refusals, so that the record can be compared whole afterwards and a partly
    // applied change would show.
    const Json before = api.stored("acme-crm")->to_json();

    struct Row {
        std::string company;
        std::string body;
        unsigned status;
        std::string answer;
    };
    const std::string other_app = R"({"ok":false,"error":"web app belongs to another company"})";
    const std::string other_channel = R"({"ok":false,"error":"channel belongs to another company"})";
    // The company conflicts answer 409, an id that parses but is unusable answers 400, and a body
    // that cannot be read as a channel, with a repeated key or no id, answers 422 in plain text.
    const Row rows[] = {
        // A web app of another company, by its config's company.
        {"default", R"({"id": "n1", "connector": "secretary-webapp", "config": {"webapp": "crm", "company": ")" + acme + R"("}})",
         409, other_app},
        // A config may not name another company, whatever the connector.
        {"default", R"({"id": "n2", "connector": "webapp-network", "config": {"company": ")" + acme + R"("}})", 409,
         other_app},
        // Replacing another company's channel is refused as deleting it is.
        {"default", R"({"id": "acme-crm", "connector": "generic-webhook"})", 409, other_channel},
        {"default", R"({"id": "acme-crm", "connector": "secretary-webapp", "config": {"webapp": ""}})", 409,
         other_channel},
        {"default", R"({"id": ""})", 400, R"({"ok":false,"error":"channel id must not be empty"})"},
        {"default", R"({"id": "   "})", 400, R"({"ok":false,"error":"channel id must not be empty"})"},
        {"default", R"({"id": "a/b"})", 400, R"({"ok":false,"error":"channel id must not contain '/'"})"},
        {"default", R"({"id": "x", "title": "a", "title": "b"})", 422, "Failed to deserialize the JSON body"},
        {"default", R"({"title": "no id"})", 422, "Failed to deserialize the JSON body"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto a = api.as(row.company, "PUT", "/api/workspaces/w1/channels", row.body);
        EXPECT_EQ(a.status, row.status) << a.text;
        // JSON answers are compared whole. The 422 text is matched by its beginning, as the reason
        // that may follow it is not pinned here.
        if (row.answer.starts_with("{"))
            EXPECT_EQ(to_compact_json(a.body), row.answer);
        else
            EXPECT_TRUE(a.text.starts_with(row.answer)) << a.text;
    }
    // One channel in the store means that none of the refused ids was created on the way to its
    // refusal.
    EXPECT_EQ(api.app->connectors->channels().lock()->list().size(), 1u);
    EXPECT_EQ(api.stored("acme-crm")->to_json(), before);

    // Its own company changes it; with the company in the config the body's key decides.
    auto own = api.as(acme, "PUT", "/api/workspaces/w1/channels",
                      R"({"id": "acme-crm", "connector": "secretary-webapp", "title": "CRM", "config": {"webapp": "crm", "company": ")" +
                          acme + R"("}})");
    EXPECT_EQ(own.status, 200u) << own.text;
    EXPECT_EQ(api.stored("acme-crm")->title, "CRM");

    // Delete: another company is refused, an unknown id is fine.
    auto refused = api.ask("DELETE", "/api/workspaces/w1/channels/acme-crm");
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(to_compact_json(refused.body), other_channel);
    EXPECT_TRUE(api.stored("acme-crm"));
    // Deleting an id that does not exist succeeds, so a repeated delete is harmless to the caller.
    EXPECT_EQ(to_compact_json(api.ask("DELETE", "/api/workspaces/w1/channels/none").body), R"({"ok":true})");
    // The channel is found by its id and checked by company; the workspace "w9" in the path, which
    // it was never saved under, does not stop the delete.
    EXPECT_EQ(api.as(acme, "DELETE", "/api/workspaces/w9/channels/acme-crm").status, 200u);
    EXPECT_FALSE(api.stored("acme-crm"));
}

TEST(ChannelMuteList, PeerKeysAliasesAndEvents)
{
    ChannelsApi api;
    api.store(ChannelsApi::channel("tg"));
    const std::string route = "/api/workspaces/any/channels/tg/ignore";
    auto add = [&](const std::string& body) { return to_compact_json(api.ask("POST", route, body).body); };
    const std::string added = R"({"ok":true,"added":true})", same = R"({"ok":true,"added":false})";

    EXPECT_EQ(add(R"({"peer": "alice", "title": "abc"})"), added);
    EXPECT_EQ(api.update_count(), 1u);
    EXPECT_EQ(api.updates[0], (Json{{"channel", "tg"}}));
    EXPECT_EQ(add(R"({"peer": "ALICE", "title": "Other"})"), same);
    EXPECT_EQ(add(R"({"peer": "+98 912 345 6789"})"), added);
    EXPECT_EQ(add(R"({"peer": "09123456789"})"), same);  // the same number in its national form
    EXPECT_EQ(add(R"({"peer": "  Bob  ", "title": "abc"})"), added);
    EXPECT_EQ(add(R"({"peer": "BOB"})"), same);
    // Six adds, three events: alice, the phone number and Bob. The three repeats answered false
    // and announced nothing.
    EXPECT_EQ(api.update_count(), 3u);

    Channel c = *api.stored("tg");
    ASSERT_EQ(c.ignore.size(), 3u);
    EXPECT_EQ(c.ignore[0].peer, "alice");
    EXPECT_EQ(c.ignore[0].title, "abc");  // the later add changed nothing
    // The aliases are the case-folded peer and a key made from the title. Bob was added with the
    // same title, so his entry can be reached by that key too.
    EXPECT_EQ(c.ignore[0].aliases, (std::vector<std::string>{"alice", "c3772q3"}));
    EXPECT_EQ(c.ignore[1].aliases, (std::vector<std::string>{"+98 912 345 6789", "+989123456789"}));
    // The peer is stored trimmed but with its case kept; case is ignored when matching, as the
    // repeat with "BOB" showed.
    EXPECT_EQ(c.ignore[2].peer, "Bob");

    // Removal: by a case-folded peer, a mobile form, or the title's hash
    // shared by two entries (both go, one event).
    const std::string removed = R"({"ok":true,"removed":true})", kept = R"({"ok":true,"removed":false})";
    auto remove = [&](const std::string& peer) { return to_compact_json(api.ask("DELETE", route + "/" + peer).body); };
    // The plus sign is percent-encoded in the path. The compact number matches the second alias,
    // although the entry was added with spaces.
    EXPECT_EQ(remove("%2B989123456789"), removed);
    EXPECT_EQ(remove("c3772q3"), removed);
    EXPECT_TRUE(api.stored("tg")->ignore.empty());
    // Three adds and two removals make five. The second removal took two entries and still counts
    // once.
    EXPECT_EQ(api.update_count(), 5u);
    EXPECT_EQ(remove("nobody"), kept);
    // An unknown channel answers like an unknown peer, with false and no error, whereas adding to
    // an unknown channel is a 404.
    EXPECT_EQ(to_compact_json(api.ask("DELETE", "/api/workspaces/w/channels/none/ignore/x").body), kept);

    // After a removal the same peer counts as new, so nothing of the old entry lingers to make
    // this add a repeat.
    EXPECT_EQ(add(R"({"peer": "alice"})"), added);
    EXPECT_EQ(remove("ALICE"), removed);

    for (const char* peer : {"a", "b", "c"})
        EXPECT_EQ(add(std::string(R"({"peer": ")") + peer + "\"}"), added);
    EXPECT_EQ(to_compact_json(api.ask("DELETE", route).body), R"({"ok":true,"cleared":3})");
    // The count is taken after the real clear, so the comparison below covers just the two clears
    // that found nothing to remove.
    const size_t events = api.update_count();
    EXPECT_EQ(to_compact_json(api.ask("DELETE", route).body), R"({"ok":true,"cleared":0})");
    EXPECT_EQ(to_compact_json(api.ask("DELETE", "/api/workspaces/w/channels/none/ignore").body),
              R"({"ok":true,"cleared":0})");
    EXPECT_EQ(api.update_count(), events);
}

TEST(ChannelMuteList, RefusalsInTheirOrder)
{
    ChannelsApi api;
    api.store(ChannelsApi::webapp("acme-crm", {{"webapp", "crm"}, {"company", api.acme}}));
    const std::string base = "/api/workspaces/w/channels/";
    // The rows fix the order of the checks. An empty body for acme's channel gives 409, so
    // ownership comes before the peer; a bad peer for an unknown channel gives 400, so the peer
    // comes before the channel's existence.
    const RouteRow rows[] = {
        {"POST", base + "none/ignore", R"({"peer": "   "})", 400, R"({"ok":false,"error":"peer is required"})"},
        {"POST", base + "none/ignore", R"({"peer": 5})", 400, R"({"ok":false,"error":"peer is required"})"},
        {"POST", base + "none/ignore", R"({})", 400, R"({"ok":false,"error":"peer is required"})"},
        {"POST", base + "none/ignore", R"(["alice"])", 400, R"({"ok":false,"error":"peer is required"})"},
        {"POST", base + "none/ignore", R"({"peer": "alice"})", 404, R"({"ok":false,"error":"unknown channel 'none'"})"},
        {"POST", base + "acme-crm/ignore", R"({})", 409,
         R"({"ok":false,"error":"channel belongs to another company"})"},
        {"DELETE", base + "acme-crm/ignore/x", "", 409, R"({"ok":false,"error":"channel belongs to another company"})"},
        {"DELETE", base + "acme-crm/ignore", "", 409, R"({"ok":false,"error":"channel belongs to another company"})"},
    };
    run_rows(api, std::vector<RouteRow>(std::begin(rows), std::end(rows)));
    EXPECT_EQ(api.update_count(), 0u);
    // The same channel accepts an add from its own company, so the 409 rows above were about the
    // caller and not the channel.
    EXPECT_EQ(api.as(api.acme, "POST", base + "acme-crm/ignore", R"({"peer": "x"})").status, 200u);
}

TEST(Connectors, KindsAndTheirChannels)
{
    ChannelsApi api;
    auto empty = api.ask("GET", "/api/connectors");
    ASSERT_EQ(empty.status, 200u);
    std::vector<std::string> kinds;
    for (const auto& k : empty.body["connectors"])
        kinds.push_back(k["name"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"generic-webhook", "pelunox-bridge-entry", "secretary-webapp",
                                               "telegram-api", "webapp-network"}));
    // With nothing stored the list is empty, because this route leaves out the built-in files
    // channel.
    EXPECT_EQ(empty.body["channels"], Json::array());

    api.store(ChannelsApi::channel("b-hook"));
    api.store(ChannelsApi::channel("a-hook"));
    // A channel whose connector is not installed is still part of the full list, which is why
    // three are counted next.
    api.store(ChannelsApi::channel("ghost", "not-installed"));
    EXPECT_EQ(api.ask("GET", "/api/connectors").body["channels"].size(), 3u);

    auto status = api.ask("GET", "/api/connectors/generic-webhook/status");
    ASSERT_EQ(status.status, 200u);
    EXPECT_EQ(status.body["connector"], connectors::connector_config_json(*api.app->connectors->get_connector("generic-webhook")));
    ASSERT_EQ(status.body["channels"].size(), 2u);
    // "b-hook" was stored first, so finding "a-hook" here shows that the status route sorts by id
    // too. The "ghost" channel is absent because it has another connector.
    EXPECT_EQ(status.body["channels"][0]["id"], "a-hook");
    EXPECT_EQ(api.ask("GET", "/api/connectors/webapp-network/status").body["channels"], Json::array());
    // Connector names are matched with their case, so "Generic-Webhook" is as unknown as "nope".
    // Both answer 200 with an error in the body, so a caller has to look at the body rather than
    // the status.
    for (const char* name : {"nope", "Generic-Webhook"}) {
        auto missing = api.ask("GET", std::string("/api/connectors/") + name + "/status");
        EXPECT_EQ(missing.status, 200u);
        EXPECT_EQ(to_compact_json(missing.body), std::string(R"({"error":"connector ')") + name + "' not installed\"}");
    }
}

}  // namespace
}  // namespace pelunox::test
