// The routes that add, edit and remove MCP server configurations, over a
// real socket: refused bodies and names, a change taking effect without a
// restart (connected, reconnected, disconnected), the client secret never
// given back, concurrent changes, and a write interrupted before its rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "api/api_fixture.hpp"
#include "harness.hpp"
#include "mcp/config.hpp"
#include "mcp/manager.hpp"

namespace pelunox::mcp {
namespace {

namespace fs = std::filesystem;

// A scripted stdio server with one tool whose calls answer `answer`.
Json scripted_body(const std::string& name, const std::string& answer)
{
    // Each method name maps to an array of scripted answers: tools/list offers one tool "t" with
    // an object schema, and tools/call replies with one text item holding `answer`. Two bodies
    // that differ in `answer` therefore tell apart which configuration the running server was
    // started from.
    Json script = {{"methods",
                    {{"tools/list", Json::array({{{"result", {{"tools", Json::array({{{"name", "t"},
                                                                                     {"inputSchema", {{"type", "object"}}}}})}}}}})},
                     {"tools/call", Json::array({{{"result", {{"content", Json::array({{{"type", "text"},
                                                                                         {"text", answer}}})}}}}})}}}};
    auto c = test::scripted_config(script);
    return Json{{"name", name}, {"type", "stdio"}, {"command", *c.command}, {"args", c.args}};
}

// Members are built in the order declared, and `dir` reads api.app in its initializer, so it has
// to stay below `api`.
struct McpConfigApi : ::testing::Test {
    test::Loop loop;
    pelunox::test::RoutedApi api;
    fs::path dir = api.app->data_dir / "config" / "ai" / "mcp";

    ~McpConfigApi() override
    {
        // The destructor's body runs before the members are destroyed, so the sessions end while
        // `loop` and `api` still exist.
        for (const auto& name : api.app->mcp->server_names())
            api.app->mcp->disconnect(name);
    }
    pelunox::test::HttpResult send(const std::string& method, const std::string& target, const Json& body)
    {
        return api.call(method, target, body.dump());
    }
    Json configs() { return Json::parse(api.call("GET", "/api/mcp-configs").body); }
    std::string call_tool(const std::string& name)
    {
        // A failed call becomes text beginning "error: ", so a comparison with the expected answer
        // fails with the reason in its output.
        auto text = loop.run(api.app->mcp->call_tool(name, Json::object()));
        return text ? *text : "error: " + text.error().message();
    }
};

TEST_F(McpConfigApi, RefusesBadBodiesAndNamesThatCannotBeFileNames)
{
    // The statuses follow how far a body gets: 400 for text that is not JSON, 415 without a
    // content type, 422 for JSON of the wrong shape, and 400 again for a well-shaped body whose
    // name is missing or cannot be used.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
    } cases[] = {
        {"not JSON", "{name", {{"Content-Type", "application/json"}}, 400},
        {"no content type", R"({"name":"x"})", {}, 415},
        {"args as one string", R"({"name":"x","args":"a b"})", {{"Content-Type", "application/json"}}, 422},
        {"env value a number", R"({"name":"x","env":{"K":1}})", {{"Content-Type", "application/json"}}, 422},
        {"an array", R"([1])", {{"Content-Type", "application/json"}}, 422},
        {"no name", R"({"type":"stdio"})", {{"Content-Type", "application/json"}}, 400},
        {"dot dot", R"({"name":".."})", {{"Content-Type", "application/json"}}, 400},
        {"hidden", R"({"name":".x"})", {{"Content-Type", "application/json"}}, 400},
        {"separator", R"({"name":"a/b"})", {{"Content-Type", "application/json"}}, 400},
        {"control character", R"({"name":"a\nb"})", {{"Content-Type", "application/json"}}, 400},
        {"a file ending", R"({"name":"a.toml"})", {{"Content-Type", "application/json"}}, 400},
    };
    for (const auto& c : cases) {
        // These rows bypass send(), which takes a Json value and so could not carry the broken
        // text "{name"; the headers also differ by row.
        auto r = pelunox::test::http_call(api.port(), "POST", "/api/mcp-configs", c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    // The name alone is 3 << 20 = 3145728 bytes, and 413 shows that the size is refused before the
    // name is judged, which would give 400 or 422.
    auto oversized = api.call("POST", "/api/mcp-configs", R"({"name":")" + std::string(3u << 20, 'a') + "\"}");
    EXPECT_EQ(oversized.status, 413u);
    // A missing directory and an empty one both count as nothing written. is_empty throws on a
    // path that does not exist, so exists has to be asked first.
    EXPECT_FALSE(fs::exists(dir) && !fs::is_empty(dir));
    EXPECT_TRUE(configs()["configs"].empty());
}

TEST_F(McpConfigApi, AddEditAndRemoveTakeEffectWithoutARestart)
{
    Json body = scripted_body("live", "first");
    // The secret is a phrase that occurs nowhere else in the body, so a plain text search of an
    // answer or a file is enough to find a leak.
    body["oauth"] = {{"client_id", "cid"}, {"client_secret", "do-not-show"}};
    auto added = send("POST", "/api/mcp-configs", body);
    ASSERT_EQ(added.status, 200u) << added.body;
    EXPECT_EQ(Json::parse(added.body)["status"], "connected (1 tool)");
    // The name is taken now, so the same body is refused with 409; the call after it shows that
    // the refusal left the running server alone.
    EXPECT_EQ(send("POST", "/api/mcp-configs", body).status, 409u);
    // The tool's full name is "mcp_", the server's name, "_" and the server's own tool name: live
    // and t give mcp_live_t.
    EXPECT_EQ(call_tool("mcp_live_t"), "first");

    auto listed = api.call("GET", "/api/mcp-configs");
    EXPECT_EQ(listed.body.find("do-not-show"), std::string::npos) << listed.body;
    Json item = Json::parse(listed.body)["configs"][0];
    EXPECT_EQ(item["file"], "live.toml");
    // The listing says that a secret is stored without giving it, so a form can show this and
    // leave the field out on saving.
    EXPECT_EQ(item["oauth"]["has_client_secret"], true);

    // An edit reconnects; leaving the secret out keeps it.
    Json edited = scripted_body("live", "second");
    edited["oauth"] = {{"client_id", "cid"}};
    auto put = send("PUT", "/api/mcp-configs/live", edited);
    ASSERT_EQ(put.status, 200u) << put.body;
    EXPECT_EQ(call_tool("mcp_live_t"), "second");
    // Both halves are needed: parsing gives the secret back in the clear, while the raw text of
    // the same file does not contain it. Without the first check, a secret lost in the edit would
    // pass.
    auto reread = parse_server_config(pelunox::test::read_text(dir / "live.toml"), "live.toml", "live");
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->oauth.client_secret, "do-not-show");
    EXPECT_EQ(pelunox::test::read_text(dir / "live.toml").find("do-not-show"), std::string::npos);
    // Without a name in the body, the 404 can come only from the name in the path. The request
    // after it has the body say "other" and the path "live", and that disagreement is a 400, so an
    // edit cannot rename a server.
    Json unnamed = edited;
    unnamed.erase("name");
    EXPECT_EQ(send("PUT", "/api/mcp-configs/ghost", unnamed).status, 404u);
    EXPECT_EQ(send("PUT", "/api/mcp-configs/live", scripted_body("other", "x")).status, 400u);

    auto removed = api.call("DELETE", "/api/mcp-configs/live");
    ASSERT_EQ(removed.status, 200u) << removed.body;
    EXPECT_FALSE(fs::exists(dir / "live.toml"));
    // Removal has to reach the file and the manager: no client is left and the name is gone from
    // its list, so a second DELETE finds nothing and answers 404.
    EXPECT_FALSE(api.app->mcp->client("live"));
    EXPECT_TRUE(api.app->mcp->server_names().empty());
    EXPECT_EQ(api.call("DELETE", "/api/mcp-configs/live").status, 404u);
}

// Env values (a server's tokens) are answered empty with the names that hold
// one; a value sent back empty keeps the stored one, a new value replaces
// it, a name left out goes; on disk they are protected, and the server gets
// them in the clear.
TEST_F(McpConfigApi, EnvValuesAreAnsweredMaskedAndStoredProtected)
{
    // The scripted answer "ENV" returns the server's environment as JSON, cut down to the names in
    // env_names. REF is not among them, so it is checked in the listing and the file instead.
    Json script = {
        {"env_names", {"API_TOKEN", "OTHER"}},
        {"methods",
         {{"tools/list",
           Json::array(
               {{{"result", {{"tools", Json::array({{{"name", "env"}, {"inputSchema", {{"type", "object"}}}}})}}}}})},
          {"tools/call", Json::array({"ENV"})}}}};
    auto c = test::scripted_config(script);
    Json body = {{"name", "keyed"},
                 {"type", "stdio"},
                 {"command", *c.command},
                 {"args", c.args},
                 {"env", {{"API_TOKEN", "tok-first-7f3a"}, {"OTHER", "other-9c1d"}, {"REF", "${HOME}"}}}};
    ASSERT_EQ(send("POST", "/api/mcp-configs", body).status, 200u);
    // An "error: " text is not JSON, so a failed tool call throws here and fails the test.
    auto env_seen = [&] { return Json::parse(call_tool("mcp_keyed_env")); };
    auto on_disk = [&] { return pelunox::test::read_text(dir / "keyed.toml"); };
    // Each use repeats the search for secrets, the second token included, so the listing is
    // checked again after the edits.
    auto listed_item = [&] {
        auto listed = api.call("GET", "/api/mcp-configs");
        for (const char* secret : {"tok-first-7f3a", "tok-second-2b8e", "other-9c1d"})
            EXPECT_EQ(listed.body.find(secret), std::string::npos) << listed.body;
        return Json::parse(listed.body)["configs"][0];
    };

    Json item = listed_item();
    EXPECT_EQ(item["env"], (Json{{"API_TOKEN", ""}, {"OTHER", ""}, {"REF", ""}}));
    EXPECT_EQ(item["env_set"], (Json{"API_TOKEN", "OTHER", "REF"}));
    EXPECT_EQ(env_seen(), (Json{{"API_TOKEN", "tok-first-7f3a"}, {"OTHER", "other-9c1d"}}));
    for (const char* secret : {"tok-first-7f3a", "other-9c1d"})
        EXPECT_EQ(on_disk().find(secret), std::string::npos) << on_disk();
    // The absence of the secrets would also hold if the values had been dropped; the prefix shows
    // that something protected was written in their place.
    EXPECT_NE(on_disk().find("pnxp1:"), std::string::npos);
    EXPECT_NE(on_disk().find("${HOME}"), std::string::npos) << "a bare reference stays readable";

    // The form saved unchanged sends the masked values back.
    body["env"] = item["env"];
    ASSERT_EQ(send("PUT", "/api/mcp-configs/keyed", body).status, 200u);
    EXPECT_EQ(env_seen(), (Json{{"API_TOKEN", "tok-first-7f3a"}, {"OTHER", "other-9c1d"}}));

    // OTHER and REF are left out, which removes them, unlike the empty strings sent before. The
    // server then reports OTHER as null, because it was started again without that variable.
    body["env"] = {{"API_TOKEN", "tok-second-2b8e"}};
    ASSERT_EQ(send("PUT", "/api/mcp-configs/keyed", body).status, 200u);
    EXPECT_EQ(env_seen(), (Json{{"API_TOKEN", "tok-second-2b8e"}, {"OTHER", nullptr}}));
    EXPECT_EQ(listed_item()["env_set"], (Json{"API_TOKEN"}));
    EXPECT_EQ(on_disk().find("tok-second-2b8e"), std::string::npos) << on_disk();
}

TEST_F(McpConfigApi, ConcurrentChangesLeaveOneWholeFile)
{
    // The configurations differ only in the address, /v0 to /v5. The 200s expected below do not
    // depend on a server answering there: a configuration is stored even when connecting fails.
    auto body_for = [](int i) {
        return Json{{"name", "same"}, {"type", "http"}, {"url", "http://127.0.0.1:1/v" + std::to_string(i)}};
    };
    // The vector has its full size before the threads start, and each thread writes its own
    // element, so no lock is needed. The counts are read after the joins.
    std::vector<unsigned> statuses(6);
    {
        std::vector<std::thread> threads;
        // `i` is captured by value because the loop changes it while the threads run.
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&, i] { statuses[i] = send("POST", "/api/mcp-configs", body_for(i)).status; });
        for (auto& t : threads)
            t.join();
    }
    // The check for a taken name and the write have to act as one step; otherwise two requests
    // could both find the name free and both answer 200.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), 5);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&, i] { statuses[i] = send("PUT", "/api/mcp-configs/same", body_for(i)).status; });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 6);
    auto files = list_server_config_files(dir);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files[0].config) << files[0].config.error().message();
    // Whichever edit came last wins, so only the common start of the address can be expected.
    EXPECT_TRUE(files[0].config->url->starts_with("http://127.0.0.1:1/v"));
}

// A write that stopped between writing its temporary file and renaming it
// leaves that file beside the old one: the old file still reads whole and
// the leftover is not taken for a server.
TEST_F(McpConfigApi, AWriteCutBeforeItsRenameLeavesTheOldFileWhole)
{
    ASSERT_EQ(send("POST", "/api/mcp-configs", Json{{"name", "kept"}, {"type", "http"}, {"url", "http://127.0.0.1:1/old"}}).status,
              200u);
    // The text stops inside the url string, without its closing quote, so it would not parse as
    // TOML if it were read.
    pelunox::test::write_text(dir / "kept.toml.tmp.Ab12Cd", "name = \"kept\"\ntype = \"http\"\nurl = \"http://127.0.0.1:1/ne");
    Json listed = configs();
    ASSERT_EQ(listed["configs"].size(), 1u) << listed;
    EXPECT_EQ(listed["configs"][0]["url"], "http://127.0.0.1:1/old");
    // The listing and the manager are checked separately, since the manager keeps configurations
    // of its own that this call loads from the directory again.
    api.app->mcp->reload_configs();
    EXPECT_EQ(api.app->mcp->config("kept")->url, "http://127.0.0.1:1/old");
    // The next edit goes through as usual.
    ASSERT_EQ(send("PUT", "/api/mcp-configs/kept", Json{{"type", "http"}, {"url", "http://127.0.0.1:1/new"}}).status, 200u);
    EXPECT_EQ(configs()["configs"][0]["url"], "http://127.0.0.1:1/new");
}

}  // namespace
}  // namespace pelunox::mcp
