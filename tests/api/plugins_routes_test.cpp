// The plugin endpoints over a real socket: forwarding into a plugin's own
// python3 service (started on demand by the real plugin manager), the alias
// mounts and the fallback, the management routes and the files route.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/plugin_fixture.hpp"
#include "api/plugins/page_token.hpp"
#include "api/plugins/plugins_routes.hpp"
#include "api/static_files.hpp"
#include "support/path_under_table.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;

// Each row pairs a client request with what the echo service says it received, so a difference
// shows exactly what the forwarding changed on the way.
TEST(PluginForwarding, RequestsReachTheServiceAsTheTableSays)
{
    PluginApi api([](const fs::path& dir) { write_plugin(dir, "echo"); });
    // Nothing has run yet. This makes the first row a test of starting on demand, and the matching
    // check after the loop shows the service up.
    ASSERT_FALSE(api.manager->list_json()["plugins"][0]["status"]["running"].get<bool>());

    // The first four fields are sent by the client, and the seen_ fields are compared with the
    // echo's JSON answer.
    struct Case {
        const char* method;
        const char* target;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* seen_method;
        const char* seen_path;
        const char* seen_type;
        const char* seen_body;
    };
    // Everything up to and including the plugin's /api is cut off and the query is kept, so
    // "/api/plugins/echo/api/items?x=1" arrives as "/items?x=1". A GET without a type arrives as
    // "application/json", which the forwarding must have added, because the fixture sends no type
    // without a body. A DELETE loses its body, so "dropped" arrives as an empty text.
    const std::vector<Case> cases = {
        // The first request starts the stopped service and waits for it.
        {"POST", "/api/plugins/echo/api/items?x=1", R"({"a":1})", {{"Content-Type", "text/x-items"}}, "POST",
         "/items?x=1", "text/x-items", R"({"a":1})"},
        {"GET", "/api/plugins/echo/api/docs/list", "", {}, "GET", "/docs/list", "application/json", ""},
        // OPTIONS is the CORS layer's; an extension method goes on as GET.
        {"PURGE", "/api/plugins/echo/api/o", "", {}, "GET", "/o", "application/json", ""},
        {"DELETE", "/api/plugins/echo/api/d", "dropped", {}, "DELETE", "/d", "application/json", ""},
        {"PATCH", "/api/plugins/echo/api/p", "{}", {}, "PATCH", "/p", "application/json", "{}"},
        // Decoded delimiters and slashes stay inside their segment.
        {"GET", "/api/plugins/echo/api/a%3Fb%23c/d%2Fe", "", {}, "GET", "/a%3Fb%23c/d%2Fe", "application/json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = api.call(c.method, c.target, c.body, c.headers);
        // An ASSERT, because a failed answer has no echo fields to compare.
        ASSERT_EQ(r.status, 200u) << r.body;
        auto seen = parse_json(r.body);
        ASSERT_TRUE(seen);
        EXPECT_EQ((*seen)["method"], c.seen_method);
        EXPECT_EQ((*seen)["path"], c.seen_path);
        EXPECT_EQ((*seen)["content_type"], c.seen_type);
        EXPECT_EQ((*seen)["body"], c.seen_body);
    }
    EXPECT_TRUE(api.manager->list_json()["plugins"][0]["status"]["running"].get<bool>());

    // HEAD is sent on as GET; only the status comes back to a HEAD client.
    EXPECT_EQ(api.call("HEAD", "/api/plugins/echo/api/h").status, 200u);

    // Status and Content-Type pass; the plugin's other headers do not.
    auto created = api.call("GET", "/api/plugins/echo/api/created");
    // The echo answers 200 for every path but "/created", so a 201 here can only be the service's
    // own status.
    EXPECT_EQ(created.status, 201u);
    EXPECT_EQ(created.headers["content-type"], "text/plain");
    // The service did send a Location of "/elsewhere", so its absence means that it was filtered
    // out.
    EXPECT_EQ(created.headers.count("location"), 0u);
    EXPECT_EQ(created.body, "made");
}

// Failures of the forwarding itself have a fixed JSON form, and the status tells the causes apart:
// 404 for an unknown plugin, 502 for one without a service and 400 for a path that is refused.
TEST(PluginForwarding, FailuresAnswerOkFalse)
{
    PluginApi api([](const fs::path& dir) {
        write_plugin(dir, "echo");
        write_plugin(dir, "inert", "", "none");
    });
    struct Case {
        const char* target;
        unsigned status;
        const char* error;
    };
    // "%2e%2e" is refused like a plain "..", so the segments are judged after decoding. A single
    // "." is refused here too, although the files route accepts it.
    const std::vector<Case> cases = {
        {"/api/plugins/ghost/api/x", 404, "plugin 'ghost' not found"},
        {"/api/plugins/inert/api/x", 502, "plugin 'inert' has no service (runtime = none)"},
        {"/api/plugins/echo/api/a/%2e%2e/b", 400, "bad path"},
        {"/api/plugins/echo/api/./b", 400, "bad path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = api.call("GET", c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, Json({{"ok", false}, {"error", c.error}}).dump());
    }

    // The limit is 16 << 20, or 16777216 bytes. This body is one byte longer and is refused, while
    // the next one fits exactly and gets through.
    auto big = api.call("POST", "/api/plugins/echo/api/upload", std::string((16u << 20) + 1, 'x'));
    EXPECT_EQ(big.status, 400u);
    // Only the prefix is compared, so the test does not depend on the wording of the read error
    // behind it.
    EXPECT_TRUE(parse_json(big.body)->at("error").get<std::string>().starts_with("read body: ")) << big.body;
    auto fits = api.call("POST", "/api/plugins/echo/api/upload", std::string(16u << 20, 'x'),
                         {{"Content-Type", "text/plain"}});
    EXPECT_EQ(fits.status, 200u);
}

TEST(PluginAliases, MountsFallbackAndLateInstalls)
{
    PluginApi api([](const fs::path& dir) {
        // One alias lies below /api and one does not, because the two kinds are treated
        // differently after the start.
        write_plugin(dir, "alpha", "/api/foo");
        write_plugin(dir, "slash", "/bar");
    });
    struct Case {
        const char* target;
        const char* seen_path;  // null: 404 with an empty body
    };
    // The alias is cut off and the rest goes to the plugin, so "/api/foo/docs/list?q=1" arrives as
    // "/docs/list?q=1". With nothing left over the plugin sees "/", not an empty path. An alias is
    // taken as written: "/bar" serves "/bar/x" but not "/api/bar/x".
    const std::vector<Case> cases = {
        {"/api/foo/docs/list?q=1", "/docs/list?q=1"},
        {"/api/foo", "/"},  // through the fallback
        {"/api/foo/", "/"},
        // Below a mount the path is the plugin's own, even when it repeats the alias.
        {"/api/foo/api/foo/x", "/api/foo/x"},
        {"/bar/x", "/x"},  // any alias is mounted at start
        {"/api/bar/x", nullptr},
        {"/api/nothing/x", nullptr},
        {"/elsewhere", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = api.call("GET", c.target);
        if (!c.seen_path) {
            EXPECT_EQ(r.status, 404u);
            // Unlike the routes below /api/plugins, an unmatched path gets no JSON error, just an
            // empty body.
            EXPECT_EQ(r.body, "");
            continue;
        }
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(parse_json(r.body)->at("path"), c.seen_path);
    }

    // A plugin installed while the manager runs is reached through the
    // fallback when its alias is "api/<word>".
    TempDir src;
    // The source folders lie outside the data folder, so the running manager learns of them only
    // through the install request.
    write_plugin(src.path(), "late", "api/late");
    write_plugin(src.path(), "lateslash", "/late2");
    for (const char* name : {"late", "lateslash"}) {
        auto installed = api.json("POST", "/api/plugins/install", Json{{"source", (src.path() / name).string()}}.dump());
        ASSERT_EQ(installed, Json({{"ok", true}, {"name", name}}));
    }
    // The alias was written as "api/late" without a leading slash and still matches this path.
    auto late = api.call("GET", "/api/late/x/y");
    ASSERT_EQ(late.status, 200u) << late.body;
    EXPECT_EQ(parse_json(late.body)->at("path"), "/x/y");
    // "/late2" is not of the form "api/<word>", so the fallback does not find it, and mounts are
    // made only when the router is built.
    EXPECT_EQ(api.call("GET", "/api/late2/x").status, 404u);
}

TEST(PluginAliases, AWebUiFolderKeepsTheApiFallback)
{
    TempDir ui;
    write_text(ui.path() / "index.html", "<app>");
    PluginApi api([](const fs::path& dir) { write_plugin(dir, "alpha", "/api/foo"); },
                  [&](api::Router& r) {
                      // The present fallback is read first and becomes a part of the new one.
                      // Setting the static files alone would lose the aliases that have no mount.
                      r.set_fallback(api::plugins::api_then_ui(r.fallback(), api::static_files(ui.path())));
                  });
    // "/api/foo" alone is below no mount: only the alias fallback serves it.
    auto through_fallback = api.call("GET", "/api/foo");
    ASSERT_EQ(through_fallback.status, 200u) << through_fallback.body;
    EXPECT_EQ(parse_json(through_fallback.body)->at("path"), "/");
    // An unknown path below /api keeps its empty answer, so a client of the API does not get an
    // HTML page in place of an error.
    EXPECT_EQ(api.call("GET", "/api/none").body, "");
    // No such file exists in the folder, and the index page is served so that the web app can
    // handle the path itself.
    EXPECT_EQ(api.call("GET", "/some/page").body, "<app>");
}

TEST(PluginManagement, ListNodesAndActions)
{
    PluginApi api([](const fs::path& dir) {
        // Written in the order b, a, Z so that the sorted listing below cannot come from the order
        // of creation.
        write_plugin(dir, "b", "", "none");
        auto a = write_plugin(dir, "a", "", "none");
        write_plugin(dir, "Z", "", "none");
        write_text(a / "nodes.json",
                   R"([{"kind": "a.count", "title": "Count", "category": "util", "icon": "", "outputs": ["done"]}])");
    });
    auto list = api.json("GET", "/api/plugins");
    ASSERT_EQ(list["plugins"].size(), 3u);
    // Names are ordered by character code, which puts the capital Z (90) before a (97).
    EXPECT_EQ(list["plugins"][0]["name"], "Z");
    EXPECT_EQ(list["plugins"][1]["name"], "a");
    EXPECT_EQ(list["plugins"][2]["name"], "b");

    // A disabled plugin's nodes are still listed.
    EXPECT_EQ(api.json("POST", "/api/plugins/a/enabled", R"({"enabled": "true"})"),
              Json({{"ok", true}, {"enabled", false}}));
    // In the request above "true" is a text and not a boolean, so it counted as false and the
    // plugin is disabled at this point. Only the real JSON true below enables it again.
    auto nodes = api.json("GET", "/api/plugins/nodes")["nodes"];
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]["plugin"], "a");
    EXPECT_EQ(nodes[0]["kind"], "a.count");
    // The node file calls this list "outputs", while the answer gives it as "routes".
    EXPECT_EQ(nodes[0]["routes"], Json::array({"done"}));
    EXPECT_EQ(api.json("POST", "/api/plugins/a/enabled", R"({"enabled": true})"),
              Json({{"ok", true}, {"enabled", true}}));

    struct Case {
        const char* target;
        std::string body;
        Json answer;
    };
    const Json no_source = {{"ok", false}, {"error", "source is required (URL, archive path or plugin folder)"}};
    // A source of blanks or of the wrong type counts as missing. Stopping an unknown plugin is a
    // success, since nothing is running, but enabling or uninstalling one is an error. The rows
    // run in order, so uninstalling b has to come after the row that tries to start it.
    const std::vector<Case> cases = {
        {"/api/plugins/install", R"({"source": "   "})", no_source},
        {"/api/plugins/install", R"({"source": 7})", no_source},
        {"/api/plugins/ghost/stop", "", Json{{"ok", true}}},
        {"/api/plugins/b/start", "", Json{{"ok", false}, {"error", "plugin 'b' has no service (runtime = none)"}}},
        {"/api/plugins/ghost/enabled", "{}", Json{{"ok", false}, {"error", "plugin 'ghost' not found"}}},
        {"/api/plugins/ghost/uninstall", "", Json{{"ok", false}, {"error", "plugin 'ghost' not found"}}},
        {"/api/plugins/b/uninstall", "", Json{{"ok", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = api.call("POST", c.target, c.body);
        // A management action that fails still answers 200, so a client has to look at "ok" and
        // not at the status.
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(parse_json(r.body).value_or(Json()), c.answer) << r.body;
    }
    // Three plugins were there and only b was removed, so the refused installs left nothing
    // behind.
    EXPECT_EQ(api.json("GET", "/api/plugins")["plugins"].size(), 2u);
    // A body that is not JSON is the exception to the 200 rule above.
    EXPECT_EQ(api.call("POST", "/api/plugins/install", "not json").status, 400u);
}

TEST(PluginManagement, StartsAService)
{
    PluginApi api([](const fs::path& dir) { write_plugin(dir, "echo"); });
    auto started = api.json("POST", "/api/plugins/echo/start");
    ASSERT_EQ(started["ok"], true) << started.dump();
    // Taken from the manager's own state, because the port is not fixed and the returned URL has
    // to name the one in use.
    auto port = api.manager->get("echo")->state_copy().port;
    EXPECT_EQ(started["url"], "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(api.json("POST", "/api/plugins/echo/stop"), Json({{"ok", true}}));
    // Read directly after the stop was answered, so the answer must come only once the service
    // counts as stopped.
    EXPECT_FALSE(api.manager->list_json()["plugins"][0]["status"]["running"].get<bool>());
}

TEST(PluginFiles, ServesOnlyFilesInsideThePluginFolder)
{
    TempDir outside;
    write_text(outside.path() / "secret.txt", "outside");
    PluginApi api([&](const fs::path& dir) {
        auto p = write_plugin(dir, "ui", "", "none");
        write_text(p / "ui" / "index.html", "<p>hi</p>");
        // The two names differ only in case, so this needs a file system that tells them apart.
        // Otherwise the second write would replace the first file.
        write_text(p / "ui" / "INDEX.HTML", "<p>HI</p>");
        write_text(p / "a" / "b.js", "x()");
        // The link itself lies in the folder but its target does not, so checking the path text
        // alone would let it through.
        fs::create_symlink(outside.path() / "secret.txt", p / "link.txt");
    });
    // The last field is the expected Content-Type when the status is 200, and the error text
    // otherwise.
    struct Case {
        const char* target;
        unsigned status;
        const char* type_or_error;
    };
    // The type follows the extension with its case, so "INDEX.HTML" is sent as plain bytes.
    // Refusals by form (a "..", a backslash, an absolute path, a drive) are 400, while a folder, a
    // missing file or a link leading out is 404. The last row has a bad path too but gets 404, so
    // the plugin is looked up before the path is judged.
    const std::vector<Case> cases = {
        {"/api/plugins/ui/files/ui/index.html", 200, "text/html; charset=utf-8"},
        {"/api/plugins/ui/files/ui/INDEX.HTML", 200, "application/octet-stream"},
        {"/api/plugins/ui/files/a/./b.js", 200, "text/javascript; charset=utf-8"},
        {"/api/plugins/ui/files/../x", 400, "bad path"},
        {"/api/plugins/ui/files/a/%2e%2e/%2e%2e/x", 400, "bad path"},
        {"/api/plugins/ui/files/a%5Cb.js", 400, "bad path"},
        {"/api/plugins/ui/files//etc/passwd", 400, "bad path"},
        {"/api/plugins/ui/files/C:/Windows/win.ini", 400, "bad path"},
        {"/api/plugins/ui/files/ui", 404, "not found"},
        {"/api/plugins/ui/files/missing.js", 404, "not found"},
        {"/api/plugins/ui/files/link.txt", 404, "not found"},
        {"/api/plugins/ghost/files/../x", 404, "plugin not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = api.call("GET", c.target);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200)
            EXPECT_EQ(r.headers["content-type"], c.type_or_error);
        else
            EXPECT_EQ(r.body, Json({{"ok", false}, {"error", c.type_or_error}}).dump());
    }
    EXPECT_EQ(api.call("GET", "/api/plugins/ui/files/a/./b.js").body, "x()");
}

// The shared rows named below a plugin's folder: a file is served only when
// it really lies in the folder; the rest (a ".." the route refuses before
// looking, a link leading out, a folder) is never served.
TEST(PluginFiles, TheRowsOfPathsUnderAFolder)
{
    // Declared before the fixture because the callback fills it while the fixture's constructor
    // runs.
    fs::path base;
    PluginApi api([&](const fs::path& dir) {
        write_plugin(dir, "box", "", "none");
        PathTree tree(dir);
        base = tree.base();
    });
    for (const auto& row : path_rows()) {
        if (row.from_folder.empty())
            continue;
        SCOPED_TRACE(row.what);
        auto r = api.call("GET", "/api/plugins/box/files/" + row.from_folder);
        std::error_code ec;
        // Normalised as text only, without looking at the disk, so "x/./y" becomes "x/y" and links
        // are not followed.
        const fs::path named = (base / "box" / row.from_folder).lexically_normal();
        // Works out the expected result independently of the route. A name such as "x/../y" may
        // end up inside the folder and is still expected to be refused, because it contains "/..".
        // The error code keeps is_regular_file from throwing when a path cannot be examined.
        const bool served = row.real == Lies::Inside && !row.from_folder.starts_with("..") &&
                            row.from_folder.find("/..") == std::string::npos && fs::is_regular_file(named, ec);
        EXPECT_EQ(r.status == 200, served) << r.status << " " << r.body;
        if (served)
            EXPECT_EQ(r.body, read_text(named));
        // Checked for every row, so even an error answer must not carry such content.
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
}

TEST(PluginPages, APageReachesOnlyItsOwnPluginsApiWithItsToken)
{
    PluginApi api([&](const fs::path& dir) {
        auto p = write_plugin(dir, "ui", "", "none");
        write_text(p / "index.html", "<!doctype html><title>Page</title><p>hi</p>");
        write_text(p / "app.js", "x()");
        // A second plugin, so that the first one's token can be tried on a neighbour and the
        // neighbour's token on the first.
        write_plugin(dir, "other", "", "none");
    });
    // Opened as a page it is sandboxed whoever opens it, and carries its
    // token; read by a script (which names its Origin) it carries none.
    auto page = api.call("GET", "/api/plugins/ui/files/index.html");
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.headers["content-security-policy"], "sandbox allow-scripts allow-forms allow-popups allow-modals");
    // The server runs in this process, so the same call yields the token that it puts into the
    // page.
    const std::string token = api::plugins::page_token("ui");
    // rfind with position 0 tests for a prefix. The script has to come right after the doctype,
    // ahead of the page's own content, so that it runs before any script of the page.
    EXPECT_EQ(page.body.rfind("<!doctype html><script>", 0), 0u) << page.body;
    EXPECT_NE(page.body.find(token), std::string::npos);
    EXPECT_NE(page.body.find("<title>Page</title><p>hi</p>"), std::string::npos);
    auto read = api.call("GET", "/api/plugins/ui/files/index.html", {}, {{"Origin", "null"}});
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.body.find(token), std::string::npos);
    // If both plugins shared one token, the rows below that cross them would prove nothing.
    EXPECT_NE(token, api::plugins::page_token("other"));

    // From the page (Origin "null"): what it may reach, and what not.
    const std::string refused =
        R"({"error":"a plugin's page reaches only its own plugin's API, with the token of its page"})";
    struct Case {
        const char* method;
        const char* target;
        std::string token;
        // Means that the request got past the origin check, not that it succeeded. The plugin "ui"
        // has no service, so its ping still ends in an error, just not in a 403.
        bool reached;
    } cases[] = {
        {"GET", "/api/providers", "", false},
        {"GET", "/api/providers", token, false},
        {"PUT", "/api/secrets/planted", token, false},
        {"GET", "/api/sessions", token, false},
        {"GET", "/api/plugins/ui/api/ping", "", false},
        {"GET", "/api/plugins/ui/api/ping", api::plugins::page_token("other"), false},
        {"GET", "/api/plugins/other/api/ping", token, false},
        {"POST", "/api/plugins/ui/start", token, false},
        {"POST", "/api/plugins/ui/files/app.js", token, false},
        {"GET", "/api/plugins/ui/api/ping", token, true},
        {"GET", "/api/plugins/ui/files/app.js", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + (c.token.empty() ? "" : " with a token"));
        std::vector<std::pair<std::string, std::string>> headers{{"Origin", "null"}};
        // An empty token leaves the header out altogether, which is a different case from sending
        // it empty.
        if (!c.token.empty())
            headers.emplace_back("X-PeluNox-Plugin-Token", c.token);
        // The PUT carries a usable value, so that it would really store the secret if it were let
        // through. Comparing with a std::string compares the text and not the pointers.
        auto r = api.call(c.method, c.target, c.method == std::string("PUT") ? R"({"value":"x"})" : "", headers);
        if (c.reached) {
            EXPECT_NE(r.status, 403u) << r.body;
            // Without this header a browser would keep the answer from the page, even though the
            // request was carried out.
            EXPECT_EQ(r.headers["access-control-allow-origin"], "null");
        } else {
            EXPECT_EQ(r.status, 403u) << r.body;
            // The exact text is expected only on plugin paths. For the other routes the status
            // alone is checked.
            if (api::plugins::plugin_path(c.target))
                EXPECT_EQ(r.body, refused);
        }
    }
    // Asked without an Origin, so the list itself is not refused, and it shows that the rejected
    // PUT stored nothing.
    EXPECT_EQ(api.call("GET", "/api/secrets").body.find("planted"), std::string::npos);
    // Its preflight names the token's header and nothing more is done.
    auto pre = api.call("OPTIONS", "/api/plugins/ui/api/ping", {},
                        {{"Origin", "null"}, {"Access-Control-Request-Method", "PUT"},
                         {"Access-Control-Request-Headers", "x-pelunox-plugin-token"}});
    // A browser sends this request on its own and without the token, so it has to be answered
    // before any token is asked for.
    EXPECT_EQ(pre.status, 200u);
    EXPECT_EQ(pre.headers["access-control-allow-origin"], "null");
    EXPECT_NE(pre.headers["access-control-allow-headers"].find("x-pelunox-plugin-token"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::test
