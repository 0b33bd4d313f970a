// Learning and reusing an app's HTTP calls without a browser: fingerprints
// distilled from captured records, rendering, answer matching, summaries,
// the app's origins and the session token marker, session material from a
// session adapter's result and the browser's cookies, and the capture's
// event readers.

#include <gtest/gtest.h>

#include "core/async.hpp"
#include "core/text/base64.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/network/fingerprint.hpp"
#include "secretary/network/replay.hpp"
#include "secretary/network/session_material.hpp"

namespace pelunox::secretary::network {
namespace {

NetworkRecord rec(std::string method, std::string url, std::string body = {}, double started = 1,
                  uint16_t status = 200, std::string type = "Fetch")
{
    NetworkRecord r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.request_body = std::move(body);
    r.status = status;
    r.resource_type = std::move(type);
    r.started = started;
    r.finished = started;
    return r;
}

TEST(NetworkFingerprint, DistillTable)
{
    struct Row {
        const char* name;
        std::vector<NetworkRecord> records;
        Args args;
        std::optional<std::string> url;  // none: nothing is distilled
        std::string body;
        std::vector<std::string> names;
    };
    const std::string api = "https://api.chat.test";
    const Row rows[] = {
        {"JSON body values",
         {rec("POST", api + "/send", R"({"to": "team-lead", "text": "see you at five", "n": 5})")},
         {{"to", "team-lead"}, {"text", "see you at five"}},
         api + "/send",
         R"({"to":"{to}","text":"{text}","n":5})",
         {"to", "text"}},
        {"query value through its encoded form",
         {rec("GET", api + "/search?q=see%20you")},
         {{"query", "see you"}},
         api + "/search?q={query}",
         "",
         {"query"}},
        {"a one-byte value is never templated", {rec("GET", api + "/search?q=a")}, {{"query", "a"}}, {}, "", {}},
        {"a POST with a body wins over a later GET",
         {rec("POST", api + "/send", "to=bob", 1), rec("GET", api + "/list?to=bob", "", 2)},
         {{"to", "bob"}},
         api + "/send",
         "to={to}",
         {"to"}},
        {"of two POSTs the later one",
         {rec("POST", api + "/a", "to=bob", 2), rec("POST", api + "/b", "to=bob", 1)},
         {{"to", "bob"}},
         api + "/a",
         "to={to}",
         {"to"}},
        {"an earlier POST with a body wins over a later GET with one",
         {rec("POST", api + "/a", "to=bob", 1), rec("GET", api + "/b", "to=bob", 2)},
         {{"to", "bob"}},
         api + "/a",
         "to={to}",
         {"to"}},
        {"a body without the value stays as captured",
         {rec("POST", api + "/chats/bob/send", R"({"kind":"text"})")},
         {{"to", "bob"}},
         api + "/chats/{to}/send",
         R"({"kind":"text"})",
         {"to"}},
        {"a recipient \"me\" fills whole segments and values only",
         {rec("GET", "https://me.test/v1/me/messages?to=me&tag=meme#me")},
         {{"to", "me"}},
         "https://me.test/v1/{to}/messages?to={to}&tag=meme#me",
         "",
         {"to"}},
        {"values in the scheme and the host stay",
         {rec("GET", "https://chat.test/send?to=bob&via=https")},
         {{"site", "chat.test"}, {"scheme", "https"}, {"to", "bob"}},
         "https://chat.test/send?to={to}&via={scheme}",
         "",
         {"scheme", "to"}},
        {"form values whole, raw or encoded",
         {rec("POST", api + "/f", "to=team-lead&msg=a%26b&memo=team-leader")},
         {{"to", "team-lead"}, {"msg", "a&b"}},
         api + "/f",
         "to={to}&msg={msg}&memo=team-leader",
         {"to", "msg"}},
        {"part of a JSON string is not a value",
         {rec("POST", api + "/send", R"({"text":"hello bob"})")},
         {{"to", "bob"}},
         {},
         "",
         {}},
        {"failed, empty-URL and document calls are no candidates",
         {rec("POST", api + "/a", "to=bob", 1, 500), rec("POST", "", "to=bob", 2),
          rec("POST", api + "/c", "to=bob", 3, 200, "Document"), rec("GET", api + "/ok?to=bob", "", 0.5)},
         {{"to", "bob"}},
         api + "/ok?to={to}",
         "",
         {"to"}},
        {"no records", {}, {{"to", "bob"}}, {}, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto fp = distill_fingerprint(row.records, row.args);
        ASSERT_EQ(fp.has_value(), row.url.has_value());
        if (!fp)
            continue;
        EXPECT_EQ(fp->url_template, *row.url);
        EXPECT_EQ(fp->body_template, row.body);
        EXPECT_EQ(fp->arg_placeholders, row.names);
    }
}

TEST(NetworkFingerprint, HeadersShapeAndStatus)
{
    auto r = rec("POST", "https://chat.test/send", R"({"to":"bob"})", 1, 201);
    r.request_headers = {{"Authorization", "Bearer eyJ.secret"}, {"Cookie", "sid=1"}, {"X-CSRF-Token", "c"},
                         {"X-Api-Key", "k"},  {"X-Session-Id", "s"},  {"x-xsrf", "x"},
                         {"Content-Type", "application/json"}, {"Accept", "*/*"}, {"User-Agent", "ua"},
                         {"sec-ch-ua", "x"},  {"Content-Length", "12"}, {"X-Client", "web"}};
    r.response_body = R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})";
    auto fp = distill_fingerprint({r}, {{"to", "bob"}});
    ASSERT_TRUE(fp);
    // The token stays out of the stored fingerprint; only its place is kept.
    const Headers expected = {{"Accept", "*/*"},
                              {"Authorization", "Bearer {auth}"},
                              {"Content-Type", "application/json"},
                              {"X-Client", "web"}};
    EXPECT_EQ(fp->request_headers, expected);
    EXPECT_EQ(fp->method, "POST");
    EXPECT_EQ(fp->expected_status, 201);
    EXPECT_EQ(fp->response_shape, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));

    r.response_body = R"([{"id":1,"name":"x"}])";
    EXPECT_EQ(distill_fingerprint({r}, {{"to", "bob"}})->response_shape, (std::vector<std::string>{"id", "name"}));
    r.response_body = R"({"id":1,"na)";  // cut by the capture
    EXPECT_TRUE(distill_fingerprint({r}, {{"to", "bob"}})->response_shape.empty());
}

TEST(NetworkFingerprint, JsonForm)
{
    NetworkFingerprint fp{"POST", "https://chat.test/u/{to}", {{"Accept", "*/*"}}, R"({"t":"{text}"})", 201,
                          {"id"}, {"to", "text"}};
    const Json json = fingerprint_to_json(fp);
    EXPECT_EQ(to_compact_json(json),
              R"({"method":"POST","url_template":"https://chat.test/u/{to}","request_headers":{"Accept":"*/*"},)"
              R"("body_template":"{\"t\":\"{text}\"}","expected_status":201,"response_shape":["id"],)"
              R"("arg_placeholders":["to","text"]})");
    auto back = fingerprint_from_json(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fp);

    Json extra = json;
    extra["learned_at"] = "now";
    EXPECT_TRUE(fingerprint_from_json(extra));
    Json missing = json;
    missing.erase("response_shape");
    EXPECT_FALSE(fingerprint_from_json(missing));
    EXPECT_FALSE(fingerprint_from_text(R"({"method":"GET","method":"POST"})"));
    auto none = fingerprint_from_text("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST(NetworkFingerprint, MatchingAndSummary)
{
    struct Row {
        uint16_t expected;
        std::vector<std::string> shape;
        uint16_t status;
        std::string text;
        bool accepted;
    };
    const Row rows[] = {
        {200, {}, 204, "", true},          {201, {}, 200, "", false},       {200, {}, 0, "", false},
        {0, {}, 0, "", false},             {0, {}, 500, "", true},          {200, {"id"}, 200, R"({"id":1})", true},
        {200, {"id"}, 200, R"({"uid":1})", false}, {200, {"id", "ok"}, 200, R"({"ok":true,"id":2})", true},
    };
    for (const auto& row : rows) {
        NetworkFingerprint fp;
        fp.expected_status = row.expected;
        fp.response_shape = row.shape;
        EXPECT_EQ(fingerprint_matches(fp, row.status, row.text), row.accepted)
            << row.expected << " vs " << row.status << " " << row.text;
    }

    std::vector<NetworkRecord> records{rec("GET", "https://a.test/x"), rec("GET", "https://a.test/x"),
                                       rec("GET", "https://a.test/x"), rec("GET", "https://a.test/page", "", 1, 200,
                                                                           "Document"),
                                       rec("POST", "https://a.test/y", "", 1, 404)};
    EXPECT_EQ(summarize_network(records), "  GET https://a.test/x \u2192 200");
    records = {rec("GET", "https://a.test/x"), rec("GET", "https://a.test/y"), rec("GET", "https://a.test/x")};
    EXPECT_EQ(summarize_network(records),
              "  GET https://a.test/x \u2192 200\n  GET https://a.test/y \u2192 200\n  GET https://a.test/x \u2192 200");
    records.clear();
    for (int i = 0; i < 40; ++i)
        records.push_back(rec("GET", "https://a.test/n" + std::to_string(i)));
    const std::string summary = summarize_network(records);
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 11);
    EXPECT_EQ(summarize_network({}), "");
    // Query strings and fragments carry tokens: the summary keeps only the address.
    records = {rec("GET", "https://a.test/feed?token=s3cret&page=2"), rec("POST", "https://a.test/send#k=v")};
    EXPECT_EQ(summarize_network(records), "  GET https://a.test/feed \u2192 200\n  POST https://a.test/send \u2192 200");
}

// An app's origin as the browser and the HTTP client read its address;
// credentials are dropped by the page's origin and refused in an app's.
TEST(NetworkReplay, OriginsAsTheClientConnects)
{
    struct Case {
        const char* url;
        std::optional<std::string> page;  // adapter::origin_of
        std::optional<std::string> app;   // url_origin
    };
    const Case cases[] = {
        {"https://Web.Chat.test:443/#/inbox", "https://web.chat.test", "https://web.chat.test"},
        {" http://[0:0::1]:8080/x ", "http://[::1]:8080", "http://[::1]:8080"},
        {"http://evil.example\\@app.test/x", "http://evil.example", "http://evil.example"},
        {"https://user:pw@app.test/", "https://app.test", std::nullopt},
        {"ftp://app.test/", std::nullopt, std::nullopt},
        {"app.test/x", std::nullopt, std::nullopt},
        {"http:///", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adapter::origin_of(c.url), c.page) << c.url;
        EXPECT_EQ(url_origin(c.url), c.app) << c.url;
    }
}

TEST(NetworkReplay, RenderTable)
{
    struct Row {
        const char* name;
        NetworkFingerprint fp;
        Args args;
        std::optional<std::string> url;  // none: not rendered
        std::optional<std::string> body;
    };
    auto fp = [](std::string method, std::string url, std::string body, std::vector<std::string> names) {
        NetworkFingerprint f;
        f.method = std::move(method);
        f.url_template = std::move(url);
        f.body_template = std::move(body);
        f.arg_placeholders = std::move(names);
        return f;
    };
    const Row rows[] = {
        {"path value encoded", fp("GET", "https://c.test/users/{id}/messages", "", {"id"}), {{"id", "a b"}},
         "https://c.test/users/a%20b/messages", {}},
        {"an empty value", fp("GET", "https://c.test/u/{id}", "", {"id"}), {{"id", ""}}, {}, {}},
        {"a missing value", fp("GET", "https://c.test/u/{id}", "", {"id"}), {{"other", "x"}}, {}, {}},
        {"a placeholder not listed", fp("GET", "https://c.test/u/{id}/{x}", "", {"id"}), {{"id", "1"}}, {}, {}},
        {"JSON body escaped", fp("POST", "https://c.test/s", R"( {"text": "{text}", "n": 1, "part": "x {text}"})", {"text"}),
         {{"text", "say \"hi\""}}, "https://c.test/s", R"({"text":"say \"hi\"","n":1,"part":"x {text}"})"},
        {"JSON body that does not read", fp("POST", "https://c.test/s", R"({"text": {text}})", {"text"}),
         {{"text", "x"}}, {}, {}},
        {"form body encoded", fp("POST", "https://c.test/s", "to={to}&msg={msg}", {"to", "msg"}),
         {{"to", "bob"}, {"msg", "a&b"}}, "https://c.test/s", "to=bob&msg=a%26b"},
        {"a GET keeps no body", fp("GET", "https://c.test/s?q={q}", "q={q}", {"q"}), {{"q", "x y"}},
         "https://c.test/s?q=x%20y", {}},
        {"a blank body is none", fp("POST", "https://c.test/s", "  ", {}), {}, "https://c.test/s", {}},
        {"no method", fp("", "https://c.test/s", "", {}), {}, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto req = render_request(row.fp, row.args);
        ASSERT_EQ(req.has_value(), row.url.has_value());
        if (!req)
            continue;
        EXPECT_EQ(req->url, *row.url);
        EXPECT_EQ(req->body, row.body);
    }

    auto with_headers = fp("POST", "https://c.test/s", "x", {});
    with_headers.request_headers = {{"Content-Length", "1"}, {"content-length", "1"}, {"CONTENT-LENGTH", "1"},
                                    {"Authorization", "Bearer {auth}"}};
    const Headers kept = {{"Authorization", "Bearer {auth}"}, {"CONTENT-LENGTH", "1"}};
    EXPECT_EQ(render_request(with_headers, {})->headers, kept);
}

TEST(NetworkReplay, SessionTokenGoesOnlyToTheApp)
{
    skills::WebAdapter adapter;
    adapter.platform.home = "https://web.chat.test/app";
    adapter.platform.api_hosts = {"api.chat.test", "http://127.0.0.1:8080"};
    const auto origins = app_origins("https://web.chat.test:443/#/inbox", &adapter);
    EXPECT_EQ(origins, (std::vector<std::string>{"https://web.chat.test", "https://api.chat.test",
                                                 "http://127.0.0.1:8080"}));
    struct Row {
        std::string url;
        bool allowed;
    };
    const Row rows[] = {
        {"https://api.chat.test/v1/send", true},  {"HTTPS://API.CHAT.TEST/v1", true},
        {"http://api.chat.test/v1", false},       {"https://api.chat.test.evil.test/v1", false},
        {"https://evil.test/?h=api.chat.test", false}, {"https://api.chat.test@evil.test/", false},
        {"http://127.0.0.1:8080/x", true},        {"http://127.0.0.1:8081/x", false},
        {"ftp://api.chat.test/x", false},         {"/relative/path", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(in_origins(row.url, origins), row.allowed);
        HttpRequest req{"POST", row.url, {{"Authorization", "Bearer {auth}"}, {"X-T", "{auth}"}}, {}};
        auto filled = fill_auth_marker(req, "tok", origins);
        EXPECT_EQ(filled.has_value(), row.allowed);
        EXPECT_EQ(req.headers["Authorization"], row.allowed ? "Bearer tok" : "Bearer {auth}");
        EXPECT_EQ(req.headers["X-T"], row.allowed ? "tok" : "{auth}");
    }
    HttpRequest unmarked{"GET", "https://evil.test/", {{"Accept", "*/*"}}, {}};
    EXPECT_TRUE(fill_auth_marker(unmarked, "tok", origins));  // nothing to fill, nothing refused
}

TEST(SessionMaterial, MergeTable)
{
    const std::vector<std::string> origins = {"https://app.chat.test", "https://api.chat.test",
                                              "http://plain.chat.test", "https://port.chat.test:8443"};
    auto cookie = [](std::string name, std::string value, std::string domain) {
        return Json{{"name", name}, {"value", value}, {"domain", domain}, {"path", "/"}, {"secure", true}};
    };
    struct Row {
        const char* name;
        std::optional<Json> adapter;
        std::vector<Json> cookies;
        std::string expected;
    };
    const Row rows[] = {
        {"adapter keys without ok", Json{{"ok", true}, {"token", "t1"}, {"uid", 7}}, {},
         R"({"token":"t1","uid":7})"},
        {"an array adds no keys", Json::array({1, 2}), {cookie("sid", "s", "app.chat.test")},
         R"({"cookies":{"sid":"s"}})"},
        {"a failed run adds nothing", std::nullopt, {}, "{}"},
        {"dots, parent and foreign domains",
         std::nullopt,
         {cookie("a", "1", "..app.chat.test"), cookie("parent", "2", ".chat.test"), cookie("foreign", "3", "other.test"),
          cookie("plain", "4", "plain.chat.test"), cookie("port", "5", "port.chat.test")},
         R"({"cookies":{"a":"1"}})"},
        {"empty value, no name, no value",
         std::nullopt,
         {cookie("e", "", "app.chat.test"), cookie("", "x", "app.chat.test"),
          Json{{"name", "nv"}, {"domain", "app.chat.test"}}},
         "{}"},
        {"the later cookie of a name wins in the first one's place",
         std::nullopt,
         {cookie("sid", "app", "app.chat.test"), cookie("z", "1", "app.chat.test"), cookie("sid", "api", "api.chat.test")},
         R"({"cookies":{"sid":"api","z":"1"}})"},
        {"collected cookies replace the adapter's in place", Json{{"cookies", "theirs"}, {"jwt", "j"}},
         {cookie("sid", "s", "app.chat.test")}, R"({"cookies":{"sid":"s"},"jwt":"j"})"},
        {"the adapter's cookies stay when none pass", Json{{"cookies", "theirs"}}, {cookie("x", "1", "other.test")},
         R"({"cookies":"theirs"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(to_compact_json(merge_session_material(row.adapter, row.cookies, origins)), row.expected);
    }
}

TEST(NetworkCaptureReaders, EventsBodiesAndLimits)
{
    CdpEvent announced{"Network.requestWillBeSent",
                       *parse_json(R"({"requestId":"7","timestamp":12.5,"request":{"url":"https://a.test/x",)"
                                   R"("headers":{"Accept":"*/*","X-N":3},"hasPostData":true}})"),
                       "S1"};
    auto p = request_from_params(announced);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, "7");
    EXPECT_EQ(p->second.record.method, "GET");
    EXPECT_EQ(p->second.record.request_headers, (Headers{{"Accept", "*/*"}, {"X-N", ""}}));
    EXPECT_EQ(p->second.record.started, 12.5);
    EXPECT_EQ(p->second.record.finished, 12.5);
    EXPECT_TRUE(p->second.has_post_data);
    EXPECT_EQ(p->second.session_id, "S1");
    EXPECT_FALSE(request_from_params({"Network.requestWillBeSent", *parse_json(R"({"requestId":7,"request":{}})"), {}}));
    EXPECT_FALSE(request_from_params({"Network.requestWillBeSent", *parse_json(R"({"requestId":"7"})"), {}}));

    EXPECT_EQ(body_from_result(std::nullopt), "");
    EXPECT_EQ(body_from_result(Json{{"body", "plain"}, {"base64Encoded", false}}), "plain");
    EXPECT_EQ(body_from_result(Json{{"body", base64_encode("ok\xff")}, {"base64Encoded", true}}), "ok\uFFFD");
    EXPECT_EQ(body_from_result(Json{{"body", "b2s"}, {"base64Encoded", true}}), "");  // padding missing

    const std::pair<const char*, bool> urls[] = {
        {"https://app.test/api/send", false},       {"data:text/plain,hi", true},
        {"BLOB:https://app.test/1", true},          {"https://www.google-analytics.com/collect", true},
        {"https://www.GoogleTagManager.com/gtm.js", true}, {"https://connect.facebook.net/en_US/fbevents.js", true},
        {"https://app.test/api/beacon", true},      {"https://app.test/sentry/report", true},
        {"https://app.test/api/segments", false},
    };
    for (const auto& [url, noise] : urls)
        EXPECT_EQ(is_noise_url(url), noise) << url;

    const std::string big = std::string(262143, 'x') + "\u00e9\u00e9" + std::string(100, 'y');
    EXPECT_EQ(truncate(big), std::string(262143, 'x') + "\u00e9");

    RecordList list;
    for (int i = 0; i < 300; ++i) {
        NetworkRecord r;
        r.request_id = std::to_string(i);
        push_record(list, std::move(r));
    }
    ASSERT_EQ(list.records.size(), 256u);
    EXPECT_EQ(list.records.front().request_id, "44");
    EXPECT_EQ(list.records.back().request_id, "299");
}

TEST(NetworkCaptureReaders, NoCaptureWithoutABrowserConnection)
{
    // A session that never reached a browser: the caller goes on without a capture.
    auto session = browser_automation::browser::BrowserSession::create({});
    auto browser = std::make_shared<CdpBackend>(session);
    LoopThread loop;
    EXPECT_FALSE(loop.run(NetworkCapture::start(browser)));
}

}  // namespace
}  // namespace pelunox::secretary::network
