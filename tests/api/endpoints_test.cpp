// The frame's endpoints against a real application state in a temporary
// data directory, through a real socket.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "api/api_fixture.hpp"
#include "api/core_routes.hpp"
#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/static_files.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "secrets/secrets_store.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
using namespace pelunox::api;
using pelunox::test::http_call;

namespace {

using Api = test::RoutedApi;

// Empties the queue without waiting: whatever has arrived is returned in order, so a call after a
// request yields that request's events. An event emitted after the answer went out could be missed
// here and turn up in the next drain, so the handlers have to emit before they answer.
std::vector<std::pair<std::string, Json>> endpoint_drain(events::Receiver& rx)
{
    std::vector<std::pair<std::string, Json>> out;
    while (auto e = rx.try_next())
        out.emplace_back(e->type, e->data);
    return out;
}

}  // namespace

// The query and the body sent with the first GET have no effect on the answer. The shutdown call
// is made while the role is still "app", which is the refused case: a refusal is a 200 whose body
// says ok false, not an HTTP error.
TEST(Endpoints, HealthAndRefusedShutdownBodies)
{
    Api api;
    auto h = api.call("GET", "/api/health?x=1", "{\"ignored\":true}");
    EXPECT_EQ(h.body, R"({"status":"ok","role":"app"})");
    auto s = api.call("POST", "/api/shutdown");
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.body, R"({"ok":false,"error":"only the headless manager can be shut down this way"})");
    // Changing the role on the running state and asking again shows that the role is read per
    // request, not fixed when the routes were set up.
    api.app->process_role.set("manager");
    EXPECT_EQ(api.call("GET", "/api/health").body, R"({"status":"ok","role":"manager"})");
}

// The answers are gathered as they come and searched at the end for a fragment of the value, so a
// leak in an answer to a write or a revoke fails the test just as one in the listing does.
TEST(Endpoints, SecretsNeverEchoAValue)
{
    Api api;
    // The trailing space belongs to the value. The comparison with the store below is exact, so
    // trimming on the way in would fail it.
    const std::string value = "s3cr3t-VALUE-42 ";
    std::vector<test::HttpResult> answers;
    answers.push_back(api.call("GET", "/api/secrets"));
    EXPECT_EQ(answers.back().body, R"({"keys":[]})");
    answers.push_back(api.call("PUT", "/api/secrets/bot%20token", Json{{"value", value}}.dump()));
    EXPECT_EQ(answers.back().body, R"({"ok":true,"key":"bot token"})");
    // The escaped slash must not split the path: the name stays one segment while the route is
    // matched and becomes "a/b" in the key.
    answers.push_back(api.call("PUT", "/api/secrets/a%2Fb", Json{{"value", value}}.dump()));
    EXPECT_EQ(answers.back().body, R"({"ok":true,"key":"a/b"})");
    answers.push_back(api.call("GET", "/api/secrets"));
    auto keys = Json::parse(answers.back().body)["keys"];
    EXPECT_EQ(keys.size(), 2u);
    // Read from the store itself, because the API's answers carry the key names and not the value.
    EXPECT_EQ(api.app->secrets().lock()->get("bot token"), std::optional<std::string>(value));
    // Anything but a string value revokes; so does DELETE, also of an unknown name.
    answers.push_back(api.call("PUT", "/api/secrets/bot%20token", R"({"value":5})"));
    // Revoking leaves the entry in place with an empty value instead of erasing it. That is why
    // the last listing counts three keys: "bot token", "a/b" and "never-set", the last one created
    // by its own DELETE.
    EXPECT_EQ(api.app->secrets().lock()->get("bot token"), std::optional<std::string>(""));
    answers.push_back(api.call("DELETE", "/api/secrets/never-set"));
    EXPECT_EQ(answers.back().body, R"({"ok":true,"key":"never-set","revoked":true})");
    answers.push_back(api.call("GET", "/api/secrets"));
    EXPECT_EQ(Json::parse(answers.back().body)["keys"].size(), 3u);
    // Goes past the fixture's call helper to send no Content-Type. A body that happens to be valid
    // JSON is still refused with 415.
    auto no_type = http_call(api.port(), "PUT", "/api/secrets/x", {}, R"({"value":"v"})");
    EXPECT_EQ(no_type.status, 415);
    for (const auto& a : answers)
        EXPECT_EQ(a.body.find("s3cr3t"), std::string::npos) << a.body;
}

TEST(Endpoints, WatchedFoldersTable)
{
    Api api;
    // Subscribed before the first request, so that the events of every later change are queued
    // here.
    auto rx = events::subscribe_global(api.app->events);
    // Create with only id and path: every default.
    auto created = api.call("PUT", "/api/fs-inputs", R"({"id":"a","path":"/w"})");
    ASSERT_EQ(created.status, 200);
    auto input = Json::parse(created.body)["input"];
    EXPECT_EQ(Json::parse(created.body)["ok"], true);
    EXPECT_EQ(input["interval_secs"], 30);
    EXPECT_EQ(input["track_new"], true);
    EXPECT_EQ(input["track_deleted"], false);
    // A new entry gets the same stamp in both fields, so a difference between them means a later
    // update.
    EXPECT_EQ(input["created_at"], input["updated_at"]);
    // Pins the number of fields in the answer: adding or dropping one means changing this count
    // too.
    EXPECT_EQ(input.size(), 16u);

    // One request with all it should cause. The events are compared as a whole list, so an empty
    // list claims that nothing was emitted.
    struct Case {
        std::string method, target, body;
        unsigned status;
        std::string answer;  // exact, or "" to skip
        std::vector<std::pair<std::string, Json>> events;
    };
    // The rows share one table and build on each other, so their order matters. "  *.tmp " is
    // trimmed and added; adding it again answers added false yet still emits an event. "a/b?%" is
    // added, then removed through its escaped form, and a second removal emits nothing. Clearing
    // then counts 1, the "*.tmp" left over, then 0, and null for an unknown id. Blank ids and
    // paths are refused with a 200, while a missing id or a malformed ignore entry is a 422.
    const Case cases[] = {
        {"PUT", "/api/fs-inputs", R"({"path":"/x"})", 422, "", {}},
        {"PUT", "/api/fs-inputs", R"({"id":"  ","path":"/x"})", 200, R"({"ok":false,"error":"input entry needs an id"})", {}},
        {"PUT", "/api/fs-inputs", R"({"id":"b","path":" "})", 200, R"({"ok":false,"error":"input entry needs a path"})", {}},
        {"PUT", "/api/fs-inputs", R"({"id":"a","path":"/w","ignore":[{"at":"x"}]})", 422, "", {}},
        {"POST", "/api/fs-inputs/a/ignore", R"({"pattern":"  *.tmp "})", 200, R"({"ok":true,"added":true})",
         {{"fs.inputs.updated", Json{{"id", "a"}, {"ignore", "*.tmp"}}}}},
        {"POST", "/api/fs-inputs/a/ignore", R"({"pattern":"*.tmp"})", 200, R"({"ok":true,"added":false})",
         {{"fs.inputs.updated", Json{{"id", "a"}, {"ignore", "*.tmp"}}}}},
        {"POST", "/api/fs-inputs/zz/ignore", R"({"pattern":"x"})", 404, R"({"ok":false,"error":"unknown input entry 'zz'"})", {}},
        {"POST", "/api/fs-inputs/zz/ignore", R"([1])", 400, R"({"ok":false,"error":"pattern is required"})", {}},
        {"POST", "/api/fs-inputs/a/ignore", R"({"pattern":"a/b?%"})", 200, R"({"ok":true,"added":true})",
         {{"fs.inputs.updated", Json{{"id", "a"}, {"ignore", "a/b?%"}}}}},
        {"DELETE", "/api/fs-inputs/a/ignore/a%2Fb%3F%25", "", 200, R"({"ok":true,"removed":true})",
         {{"fs.inputs.updated", Json{{"id", "a"}, {"unignore", "a/b?%"}}}}},
        {"DELETE", "/api/fs-inputs/a/ignore/a%2Fb%3F%25", "", 200, R"({"ok":true,"removed":false})", {}},
        {"DELETE", "/api/fs-inputs/a/ignore", "", 200, R"({"ok":true,"cleared":1})",
         {{"fs.inputs.updated", Json{{"id", "a"}, {"cleared", 1}}}}},
        {"DELETE", "/api/fs-inputs/a/ignore", "", 200, R"({"ok":true,"cleared":0})", {}},
        {"DELETE", "/api/fs-inputs/zz/ignore", "", 200, R"({"ok":true,"cleared":null})", {}},
        {"DELETE", "/api/fs-inputs/zz", "", 200, R"({"ok":true,"removed":false})", {}},
        {"PUT", "/api/fs-inputs", R"({"id":"b","path":"/y"})", 200, "", {{"fs.inputs.updated", Json{{"id", "b"}}}}},
        {"DELETE", "/api/fs-inputs/a", "", 200, R"({"ok":true,"removed":true})",
         {{"fs.inputs.updated", Json{{"id", "a"}, {"deleted", true}}}}},
    };
    // Drops what the create above has queued; otherwise the first row, which expects no events,
    // would fail.
    endpoint_drain(rx);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        auto res = api.call(c.method, c.target, c.body);
        EXPECT_EQ(res.status, c.status) << res.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(res.body, c.answer);
        }
        EXPECT_EQ(endpoint_drain(rx), c.events);
    }
    // The rows leave "a" deleted and "b" stored. A count of one also shows that the refused
    // entries left nothing behind.
    auto list = Json::parse(api.call("GET", "/api/fs-inputs").body)["inputs"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "b");
}

TEST(Endpoints, StoreWriteFailuresAreReportedNotOk)
{
    Api api;
    // Creating the folder first makes sure its parent exists, and removing it frees the name for a
    // plain file. With a file in that place nothing can be written below it, even by root, which
    // permission bits would not stop.
    std::filesystem::create_directories(api.dir.path / "data");
    std::filesystem::remove_all(api.dir.path / "data");
    std::ofstream(api.dir.path / "data") << "a file where the folder should be";
    auto res = api.call("PUT", "/api/fs-inputs", R"({"id":"a","path":"/w"})");
    // A failed write is a 500, unlike a refused entry, which gets a 200 with ok false.
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(Json::parse(res.body)["ok"], false);
    EXPECT_TRUE(Json::parse(res.body).contains("error"));
}

TEST(Endpoints, AllEventsStreamCarriesOnlyGlobalEvents)
{
    Api api;
    test::SseClient client(api.port(), "/api/events");
    ASSERT_EQ(client.status, 200);
    // The heartbeat is the first frame of the stream and has to be read before the events that the
    // test emits.
    auto first = client.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, "__heartbeat");
    // The subscription exists once the head has arrived.
    events::emit(api.app->events, "s1", "message.part", Json{{"n", 1}});
    // Of the two events of session s1 this one passes to the global stream and "message.part" does
    // not. Since that one was emitted first, reading n 2 in the next frame proves it was left out,
    // with no need to wait for something that must not come.
    events::emit(api.app->events, "s1", "session.updated", Json{{"n", 2}});
    events::emit_global(api.app->events, "fs.changed", Json{{"n", 3}});
    auto a = client.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->event, "session.updated");
    EXPECT_EQ(a->data, R"({"n":2})");
    // The global stream's frames carry no id line.
    EXPECT_TRUE(a->id.empty());
    auto b = client.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->event, "fs.changed");
    EXPECT_EQ(b->data, R"({"n":3})");
}

// Files are served from a folder for whatever the API's own routes do not match. The folder is
// declared before the server, so it is still there when the server is torn down.
TEST(Endpoints, WebUiFolderIsTheFallback)
{
    test::TempDataDir ui;
    ui.write("index.html", "<html>index</html>");
    ui.write("app.js", "console.log(1)");
    std::filesystem::create_directories(ui.path / "sub");
    ui.write("sub/index.html", "<html>sub</html>");
    // A link that leads out of the folder, to a file of another private folder.
    test::TempDir outside;
    test::write_text(outside.path() / "secret.txt", "outside");
    std::filesystem::create_symlink(outside.path() / "secret.txt", ui.path / "link.txt");
    Api api([&](Router& r) { r.set_fallback(static_files(ui.path)); });
    struct Case {
        std::string method, target;
        unsigned status;
        std::string body;
    };
    // A path that matches nothing gets the index page with status 404. Paths that lead out of the
    // folder, by plain dots, escaped dots or a link, get that same answer and so look like any
    // unknown path. "/sub" is answered with its own index directly, without a redirect. The health
    // row shows that a real route wins over the fallback.
    const Case cases[] = {
        {"GET", "/app.js", 200, "console.log(1)"},
        {"HEAD", "/app.js", 200, ""},
        {"GET", "/", 200, "<html>index</html>"},
        {"GET", "/sub", 200, "<html>sub</html>"},
        {"GET", "/nothing/here", 404, "<html>index</html>"},
        {"POST", "/nothing", 405, ""},
        {"GET", "/../etc/passwd", 404, "<html>index</html>"},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404, "<html>index</html>"},
        {"GET", "/link.txt", 404, "<html>index</html>"},
        {"GET", "/api/health", 200, R"({"status":"ok","role":"app"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto res = http_call(api.port(), c.method, c.target);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
    }
    // The type follows from the file's extension and includes the charset.
    EXPECT_EQ(http_call(api.port(), "GET", "/app.js").header("content-type"), "text/javascript; charset=utf-8");
}

// The packed files hold marker text instead of compressed data, so the body alone tells which file
// was sent.
TEST(Endpoints, WebUiAssetsAreCachedAndSentCompressedWhenAccepted)
{
    test::TempDataDir ui;
    ui.write("index.html", "<html>index</html>");
    ui.write("index.html.gz", "GZ-INDEX");
    std::filesystem::create_directories(ui.path / "assets");
    ui.write("assets/app-1a2b.js", "console.log(1)");
    ui.write("assets/app-1a2b.js.br", "BR-APP");
    ui.write("assets/app-1a2b.js.gz", "GZ-APP");
    ui.write("icon.svg", "<svg/>");
    Api api([&](Router& r) { r.set_fallback(static_files(ui.path)); });
    const std::string js = "/assets/app-1a2b.js";

    // The coding each Accept-Encoding gets: brotli before gzip, none when
    // refused by a zero weight or not offered.
    struct Coding {
        std::string accept, body, encoding;
    };
    // The server's preference decides, not the order in the header: "gzip, deflate, br" gives
    // brotli. In "br;q=0, gzip;q=0.5" brotli is ruled out and gzip is taken at its lower weight.
    // Names match in upper case too, "*" accepts the preferred coding, and with both refused the
    // plain file is sent.
    const Coding codings[] = {
        {"gzip, deflate, br", "BR-APP", "br"},
        {"gzip", "GZ-APP", "gzip"},
        {"br;q=0, gzip;q=0.5", "GZ-APP", "gzip"},
        {"BR", "BR-APP", "br"},
        {"*", "BR-APP", "br"},
        {"gzip;q=0, br;q=0.0", "console.log(1)", ""},
        {"identity", "console.log(1)", ""},
        {"", "console.log(1)", ""},
    };
    for (const auto& c : codings) {
        SCOPED_TRACE("Accept-Encoding: " + c.accept);
        // The row with an empty value sends no Accept-Encoding header at all, which is not the
        // same as sending an empty one.
        auto res = c.accept.empty() ? http_call(api.port(), "GET", js)
                                    : http_call(api.port(), "GET", js, {{"Accept-Encoding", c.accept}});
        EXPECT_EQ(res.status, 200u);
        EXPECT_EQ(res.body, c.body);
        EXPECT_EQ(res.header("content-encoding"), c.encoding);
        // The type is that of the script, also when the bytes come from its .br or .gz neighbour.
        EXPECT_EQ(res.header("content-type"), "text/javascript; charset=utf-8");
        // Required on the plain answer as well: a shared cache that stored it without Vary could
        // hand it to clients asking for another coding, or the reverse.
        EXPECT_NE(res.header("vary").find("Accept-Encoding"), std::string::npos);
        // A hashed name never changes: kept without asking again.
        EXPECT_EQ(res.header("cache-control"), "public, max-age=31536000, immutable");
    }

    // The index is asked about on every load; its validators answer 304
    // while it is unchanged, each coding with a tag of its own.
    auto index = http_call(api.port(), "GET", "/");
    EXPECT_EQ(index.header("cache-control"), "no-cache");
    const std::string tag = index.header("etag"), modified = index.header("last-modified");
    ASSERT_FALSE(tag.empty());
    ASSERT_FALSE(modified.empty());
    auto packed = http_call(api.port(), "GET", "/", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(packed.body, "GZ-INDEX");
    EXPECT_NE(packed.header("etag"), tag);
    struct Check {
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
        std::string body;
    };
    // A list matches if one of its tags does, and a weak prefix does not prevent the match. The
    // gzip file's tag is no match here, because these requests accept no coding and so concern the
    // plain file.
    const Check checks[] = {
        {{{"If-None-Match", tag}}, 304, ""},
        {{{"If-None-Match", "\"other\", W/" + tag}}, 304, ""},
        {{{"If-None-Match", "\"other\""}}, 200, "<html>index</html>"},
        {{{"If-None-Match", packed.header("etag")}}, 200, "<html>index</html>"},
        {{{"If-Modified-Since", modified}}, 304, ""},
        // The tag decides when both are sent.
        {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200, "<html>index</html>"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
        auto res = http_call(api.port(), "GET", "/", c.headers);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
    }
    // A changed index has a new tag.
    ui.write("index.html", "<html>index, longer</html>");
    // The new text differs in length as well as in time, so the tag can change even if both writes
    // fall within one tick of the file system's clock.
    auto changed = http_call(api.port(), "GET", "/", {{"If-None-Match", tag}});
    EXPECT_EQ(changed.status, 200u);
    EXPECT_EQ(changed.body, "<html>index, longer</html>");
    // The page for an unknown path is never a 304 and never kept.
    auto missing = http_call(api.port(), "GET", "/window/abc", {{"If-None-Match", tag}});
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.header("cache-control"), "no-cache");
    // The icon has no hash in its name and lies outside assets, so it must be asked about again.
    // It has no packed neighbour either, so its answer does not vary by coding.
    EXPECT_EQ(http_call(api.port(), "GET", "/icon.svg").header("cache-control"), "no-cache");
    EXPECT_EQ(http_call(api.port(), "GET", "/icon.svg").header("vary").find("Accept-Encoding"), std::string::npos);
}
