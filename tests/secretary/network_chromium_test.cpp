// An app's HTTP calls on Debian's chromium: a fixture app on 127.0.0.1
// whose page calls its API in every common way is captured, a call of it is
// learned, rendered with new values and replayed against an endpoint that
// echoes the request; the browser's cookies of the app's, a parent and a
// foreign domain are sorted into session material.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "browser-automation/src/browser/session.hpp"
#include "core/async.hpp"
#include "core/text/ascii.hpp"
#include "secretary/network/capture.hpp"
#include "secretary/network/fingerprint.hpp"
#include "secretary/network/replay.hpp"
#include "secretary/network/services.hpp"
#include "secretary/network/session_material.hpp"
#include "skills/skill.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::network {
namespace {

namespace fs = std::filesystem;
using test::Reply;

// The app's page: every way it calls its API, run in order by `runAll`.
constexpr const char* kAppPage = R"HTML(<!doctype html>
<html><head><title>Fixture app</title></head><body><p>inbox</p>
<script>
const call = (u, o) => fetch(u, o).then(r => r.text()).catch(e => 'failed');
const xhr = (u, body) => new Promise(done => {
  const x = new XMLHttpRequest(); x.open('POST', u); x.setRequestHeader('Content-Type', 'application/json');
  x.onloadend = done; x.send(body);
});
async function runAll(closedPort) {
  await call('/api/send', {method: 'POST', headers: {'Content-Type': 'application/json',
    'Authorization': 'Bearer secret-token', 'X-Csrf-Token': 'c1', 'X-Client': 'web'},
    body: JSON.stringify({to: 'team-lead', text: 'see you at five'})});
  await xhr('/api/xhr', JSON.stringify({q: 1}));
  await call('/api/form', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
    body: 'to=team-lead&msg=a%26b'});
  await call('/api/search?q=see%20you');
  await call('/api/old');
  await call('http://127.0.0.1:' + closedPort + '/api/gone');
  await call('/api/bin');
  await call('/api/big');
  await call('data:text/plain,hi');
  await call('/api/beacon?e=1');
  await call('/api/done');
  return 'ran';
}
async function runMany(n) {
  for (let i = 0; i < n; i += 30)
    await Promise.all(Array.from({length: 30}, (_, k) => call('/api/n?i=' + (i + k))));
  await call('/api/done-many');
  return 'ran';
}
</script></body></html>)HTML";

Reply answer(const test::Received& r)
{
    const std::string& t = r.target;
    if (t == "/app")
        return Reply::text(200, kAppPage, "text/html; charset=utf-8").header("Set-Cookie", "sid=page-cookie; Path=/");
    if (t == "/api/old")
        return Reply::redirect(302, "/api/new");
    if (t == "/api/bin")
        return Reply::text(200, "ok\xff\xfe", "application/octet-stream");
    if (t == "/api/big")
        return Reply::text(200, std::string(300000, 'x'));
    if (t.starts_with("/echo")) {
        Json headers = Json::object();
        for (const auto& [k, v] : r.headers)
            headers[k] = v;
        return Reply::json(200, to_compact_json(Json{{"method", r.method}, {"target", t}, {"headers", headers},
                                                     {"body", r.body}, {"id", 1}, {"ok", true}}));
    }
    if (t.starts_with("/api/"))
        return Reply::json(200, R"({"id":1,"ok":true})");
    return Reply::text(404, "not here");
}

class ChromiumNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        site.on_request(answer);
        browser_automation::browser::BrowserProfileConfig profile;
        profile.user_data_dir = (dir.path() / "profile").string();
        profile.launch_timeout_secs = 60;
        if (::getuid() == 0)
            profile.extra_args.push_back("--no-sandbox");  // chromium refuses root otherwise
        session = browser_automation::browser::BrowserSession::create(profile);
        auto started = loop.run(session->start());
        ASSERT_TRUE(started) << started.error().text();
        browser = std::make_shared<CdpBackend>(session);
        ASSERT_TRUE(loop.run(browser->navigate(site.url("/app"), false)));
        origins = {*url_origin(site.url())};
    }
    void TearDown() override
    {
        if (session)
            loop.run(session->stop());
    }

    // Runs a page function under a capture and finishes it once the call
    // named `last` is recorded (the page's calls are done by then).
    std::vector<NetworkRecord> capture(const std::string& script, const std::string& last)
    {
        auto started = loop.run(NetworkCapture::start(browser));
        EXPECT_TRUE(started);
        if (!started)
            return {};
        auto ran = loop.run(browser->eval_raw(script));
        EXPECT_TRUE(ran && *ran == "ran");
        auto recorded = [&] {
            std::lock_guard lock(started->records()->mu);
            return std::ranges::any_of(started->records()->records,
                                       [&](const NetworkRecord& r) { return r.url.ends_with(last); });
        };
        EXPECT_TRUE(test::eventually(recorded, std::chrono::seconds(60))) << "no call to " << last;
        return loop.run(NetworkCapture::finish(std::move(*started)));
    }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer site;
    std::shared_ptr<browser_automation::browser::BrowserSession> session;
    std::shared_ptr<CdpBackend> browser;
    std::vector<std::string> origins;
};

// A port on 127.0.0.1 that refuses connections for as long as it lives:
// bound but never listening, so that no other program can take it while a
// test counts on the refusal (a port found free may be taken a moment later).
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port = 0;

private:
    int fd_;
};

// The requests the site got for one path (the browser asks for other things
// of its own accord, such as the icon).
size_t requests_to(const test::ScriptedServer& site, std::string_view path)
{
    size_t n = 0;
    for (const auto& r : site.requests())
        if (r.target.starts_with(path))
            ++n;
    return n;
}

const NetworkRecord* find(const std::vector<NetworkRecord>& records, std::string_view path)
{
    for (const auto& r : records)
        if (r.url.find(path) != std::string::npos)
            return &r;
    return nullptr;
}

TEST_F(ChromiumNetwork, CaptureLearnAndReplay)
{
    const RefusingPort refusing;
    const uint16_t closed = refusing.port;
    auto records = capture("runAll(" + std::to_string(closed) + ")", "/api/done");
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(std::ranges::is_sorted(records, {}, &NetworkRecord::started));

    const NetworkRecord* send = find(records, "/api/send");
    ASSERT_TRUE(send);
    EXPECT_EQ(send->method, "POST");
    EXPECT_EQ(send->request_body, R"({"to":"team-lead","text":"see you at five"})");
    EXPECT_EQ(send->status, 200);
    EXPECT_EQ(send->resource_type, "Fetch");
    EXPECT_EQ(send->response_body, R"({"id":1,"ok":true})");
    EXPECT_EQ(send->request_headers.at("Authorization"), "Bearer secret-token");
    const NetworkRecord* x = find(records, "/api/xhr");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->resource_type, "XHR");
    EXPECT_EQ(x->request_body, R"({"q":1})");
    ASSERT_TRUE(find(records, "/api/form"));
    EXPECT_EQ(find(records, "/api/form")->request_body, "to=team-lead&msg=a%26b");
    ASSERT_TRUE(find(records, "/api/search?q=see%20you"));
    // The redirect leaves its last hop only; failed, data: and tracking calls none.
    ASSERT_TRUE(find(records, "/api/new"));
    EXPECT_FALSE(find(records, "/api/old"));
    EXPECT_FALSE(find(records, "/api/gone"));
    EXPECT_FALSE(find(records, "data:"));
    EXPECT_FALSE(find(records, "beacon"));
    ASSERT_TRUE(find(records, "/api/bin"));
    EXPECT_EQ(find(records, "/api/bin")->response_body, "ok\uFFFD\uFFFD");
    ASSERT_TRUE(find(records, "/api/big"));
    EXPECT_EQ(find(records, "/api/big")->response_body, std::string(262144, 'x'));
    EXPECT_FALSE(find(records, "/app"));  // the document itself is no API call

    // The send call, learned and replayed with new values against the echo.
    NetworkRecord learned = *send;
    learned.url = site.url("/echo/send");
    auto fp = distill_fingerprint({learned}, {{"to", "team-lead"}, {"text", "see you at five"}});
    ASSERT_TRUE(fp);
    EXPECT_EQ(fp->body_template, R"({"to":"{to}","text":"{text}"})");
    EXPECT_EQ(fp->request_headers.at("Authorization"), "Bearer {auth}");
    EXPECT_FALSE(fp->request_headers.contains("X-Csrf-Token"));
    EXPECT_EQ(fp->response_shape, (std::vector<std::string>{"id", "ok"}));
    const std::string stored = to_pretty_json(fingerprint_to_json(*fp));
    EXPECT_EQ(stored.find("secret-token"), std::string::npos);

    auto req = render_request(*fp, {{"to", "boss"}, {"text", "on \"my\" way"}});
    ASSERT_TRUE(req);
    ASSERT_TRUE(fill_auth_marker(*req, "fresh-token", origins));
    auto answer = loop.run(replay_in_page(browser, *req, origins));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
    auto echoed = parse_json(answer->text);
    ASSERT_TRUE(echoed) << answer->text;
    EXPECT_EQ((*echoed)["method"], "POST");
    EXPECT_EQ((*echoed)["body"], R"({"to":"boss","text":"on \"my\" way"})");
    auto header = [&](const std::string& name) {
        for (const auto& [k, v] : (*echoed)["headers"].items())
            if (ascii_lower(k) == name)
                return v.get<std::string>();
        return std::string();
    };
    EXPECT_EQ(header("authorization"), "Bearer fresh-token");
    EXPECT_EQ(header("x-client"), "web");
    EXPECT_EQ(header("cookie"), "sid=page-cookie");  // the page's own cookies ride along
    EXPECT_FALSE(fingerprint_matches(*fp, answer->status, R"({"ok":true})"));
    EXPECT_TRUE(fingerprint_matches(*fp, answer->status, answer->text));
}

TEST_F(ChromiumNetwork, CaptureKeepsTheLast256Calls)
{
    auto records = capture("runMany(300)", "/api/done-many");
    // 301 calls: the 45 that completed first were dropped.
    ASSERT_EQ(records.size(), 256u);
    EXPECT_TRUE(records.back().url.ends_with("/api/done-many"));
    // Batches of 30 run one after the other: the whole first batch went,
    // every call from the third batch on stayed.
    auto has = [&](int i) {
        const std::string end = "/api/n?i=" + std::to_string(i);
        return std::ranges::any_of(records, [&](const NetworkRecord& r) { return r.url.ends_with(end); });
    };
    for (int i = 0; i < 300; ++i)
        if (i < 30 || i >= 60) {
            EXPECT_EQ(has(i), i >= 60) << i;
        }
    std::set<std::string> ids;
    for (const auto& r : records)
        ids.insert(r.request_id);
    EXPECT_EQ(ids.size(), 256u);
    EXPECT_TRUE(std::ranges::is_sorted(records, {}, &NetworkRecord::started));
}

TEST_F(ChromiumNetwork, ReplayLimits)
{
    const size_t before = requests_to(site, "/echo");
    // Another origin never gets the page's cookies or token: nothing is sent.
    HttpRequest foreign{"GET", "http://localhost:" + std::to_string(site.port()) + "/echo", {}, {}};
    auto refused = loop.run(replay_in_page(browser, foreign, origins));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("network replay refused"), std::string::npos);
    EXPECT_EQ(requests_to(site, "/echo"), before);

    // A fetch the browser refuses is an answer with status 0.
    const RefusingPort refusing;
    const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port);
    auto failed = loop.run(replay_in_page(browser, HttpRequest{"GET", closed + "/x", {}, {}}, {closed}));
    ASSERT_TRUE(failed) << failed.error().message();
    EXPECT_EQ(failed->status, 0);
    EXPECT_NE(failed->text.find("Failed to fetch"), std::string::npos) << failed->text;

    auto big = loop.run(replay_in_page(browser, HttpRequest{"GET", site.url("/api/big"), {}, {}}, origins));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->text.size(), 262144u);
}

TEST_F(ChromiumNetwork, DispatchServicesStayOnTheAppsOrigins)
{
    auto services = dispatch_services_for(origins);
    skills::ApiTemplate api{"POST", site.url("/echo/{to}"), {{"Content-Type", "text/plain"}}, "to={to}", 200, {"id"},
                            {"to"}};
    auto request = services.render(api, {{"to", "a b"}});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, site.url("/echo/a%20b"));
    auto answer = loop.run(services.replay(browser, *request));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_TRUE(services.matches(api, answer->status, answer->text)) << answer->text;

    const size_t before = requests_to(site, "/echo");
    request->url = "http://localhost:" + std::to_string(site.port()) + "/echo";
    auto refused = loop.run(services.replay(browser, *request));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().may_have_acted);  // nothing went out, so dispatch may go on
    EXPECT_EQ(requests_to(site, "/echo"), before);
}

// A skill folder "webapp-fixture" for the app at `home`; with a session
// adapter of that body when one is given.
skills::Skill fixture_skill(const fs::path& root, const std::string& home, const std::string& session_js)
{
    const fs::path folder = root / "webapp-fixture";
    test::write_text(folder / "SKILL.md", "---\nname: webapp-fixture\n---\n");
    Json adapter = {{"format", 1}, {"platform", {{"slug", "fixture"}, {"home", home}}}};
    if (!session_js.empty()) {
        adapter["identity"] = {{"session", {{"adapter", "adapters/session.js"}}}};
        test::write_text(folder / "adapters" / "session.js", session_js);
    }
    test::write_text(folder / "adapter.json", adapter.dump());
    return *skills::parse_skill(folder);
}

TEST_F(ChromiumNetwork, SessionMaterialOfTheAppOnly)
{
    // Cookies of the app's host (bare and dotted), of its parent domain and
    // of a foreign one, beside the page's own cookie on 127.0.0.1.
    auto cookie = [](const char* name, const char* domain) {
        return Json{{"name", name}, {"value", std::string(name) + "-v"}, {"domain", domain}, {"path", "/"},
                    {"secure", true}};
    };
    Json set = {{"cookies", Json::array({cookie("own", "app.chat.test"), cookie("dotted", ".app.chat.test"),
                                         cookie("parent", ".chat.test"), cookie("foreign", "other.test")})}};
    ASSERT_TRUE(loop.run(session->cdp()->send("Storage.setCookies", set)));
    ASSERT_TRUE(loop.run(browser->eval_raw("localStorage.setItem('tok', 'tok-1'); 1")));
    EXPECT_GE(loop.run(browser->all_cookies()).size(), 5u);

    struct Case {
        const char* name;
        std::string session_js;
        std::string expected;
    };
    const Case cases[] = {
        {"no session adapter", "", R"({"cookies":{"own":"own-v","dotted":"dotted-v"}})"},
        {"the adapter's values without ok",
         "return {ok: true, token: localStorage.getItem('tok'), uid: 7};",
         R"({"token":"tok-1","uid":7,"cookies":{"own":"own-v","dotted":"dotted-v"}})"},
        {"a failing adapter", "throw new Error('not signed in');", R"({"cookies":{"own":"own-v","dotted":"dotted-v"}})"},
        {"an adapter answering ok false", "return {ok: false, token: 'x'};",
         R"({"cookies":{"own":"own-v","dotted":"dotted-v"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto skill = fixture_skill(dir.path() / c.name, "https://app.chat.test/web", c.session_js);
        EXPECT_EQ(to_compact_json(loop.run(read_session_material(browser, skill))), c.expected);
    }
    skills::Skill bare;
    bare.name = "plain";
    EXPECT_EQ(loop.run(read_session_material(browser, bare)), Json::object());
}

}  // namespace
}  // namespace pelunox::secretary::network
