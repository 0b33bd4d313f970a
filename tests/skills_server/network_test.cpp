// pn.http against a local python3 server and the WebSocket members against
// npm's ws under node (plain and TLS with a test CA), through endpoint
// scripts on the real engine.

#include <gtest/gtest.h>

#include <cstdlib>

#include "script_host/peer_process.hpp"
#include "skill_fixture.hpp"
#include "skills/server/ws_registry.hpp"

namespace pelunox::skills::server {
namespace {

const std::string kPeers = SKILLS_SERVER_PEERS_DIR;

class HttpNative : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        peer_ = new test::PeerProcess("exec python3 " + kPeers + "/http_peer.py");
        auto ports = peer_->ports();
        ASSERT_EQ(ports.size(), 2u);
        origin_ = "http://127.0.0.1:" + std::to_string(ports[0]);
        other_ = "http://127.0.0.1:" + std::to_string(ports[1]);
    }
    static void TearDownTestSuite() { delete peer_; }

    Json http(const std::string& script, std::vector<std::string> allowed)
    {
        auto result = test::run_body(folder_, "const base = '" + origin_ + "'; const other = '" + other_ + "';\n" + script,
                                     std::move(allowed));
        EXPECT_TRUE(result) << result.error().message();
        return result ? *result : Json();
    }

    static test::PeerProcess* peer_;
    static std::string origin_;
    static std::string other_;
    test::SkillsFolder folder_;
};

test::PeerProcess* HttpNative::peer_ = nullptr;
std::string HttpNative::origin_;
std::string HttpNative::other_;

TEST_F(HttpNative, OriginFence)
{
    std::string port = origin_.substr(origin_.rfind(':') + 1);
    Json answers = http(R"(
        const r = async (u) => { const a = await pn.http(u); return a.ok ? a.status : a.error; };
        return [await r(base + '/json'), await r('HTTP://127.0.0.1:)" + port + R"(/json'), await r(other + '/json'),
                await r('data:text/plain,x'), await r('no url')];)",
                        {origin_});
    EXPECT_EQ(answers, Json::parse(fmt::format(
                           R"([200, 200, "pn.http: origin not allowed: {}", "pn.http: origin not allowed: null",
                               "pn.http: bad url 'no url'"])",
                           other_)));
    // No allowed origin at all: nothing is sent anywhere.
    EXPECT_EQ(http("return (await pn.http(base + '/json')).error;", {}),
              Json("pn.http: origin not allowed: " + origin_));
}

TEST_F(HttpNative, AnswerFormsHeadersAndCookies)
{
    Json a = http(R"(
        const j = await pn.http(base + '/json'), t = await pn.http(base + '/text'), b = await pn.http(base + '/bin');
        const caps = await pn.http(base + '/JSON'), c = await pn.http(base + '/cookies');
        const e = await pn.http(base + '/echo', {method: 'post', body_b64: '\n AAH/ \n', body: 'ignored',
            headers: {'X-Test': 'v', 'Bad Name': 'x', 'X-Ctl': 'a\r\nInjected: 1'},
            cookies: {a: '1', b: 2, c: '3', d: 'x\r\nEvil: 1'}});
        const explicit = await pn.http(base + '/echo', {headers: {cookie: 'mine=1'}, cookies: {a: '1'}});
        const nopad = await pn.http(base + '/echo', {body_b64: 'AAH'});
        return [j.text, t.status, t.text, b.b64, b.bytes, caps.b64, c.headers['set-cookie'], JSON.parse(e.text),
                JSON.parse(explicit.text).cookie, nopad.error, await pn.http(base + '/x', {method: 'B@D'})];)",
                  {origin_});
    ASSERT_TRUE(a.is_array());
    EXPECT_EQ(a[0], R"({"a":1})");
    EXPECT_EQ(a[1], 404);  // an HTTP error status is still an answer
    EXPECT_EQ(a[2], "héllo");
    EXPECT_EQ(a[3], "AAEC/w==");
    EXPECT_EQ(a[4], 4);
    EXPECT_EQ(a[5], "eyJhIjoxfQ==");  // a JSON subtype in capitals is binary
    EXPECT_EQ(a[6], "a=1\nb=2");
    EXPECT_EQ(a[7], Json::parse(R"({"method":"POST","cookie":["a=1; c=3"],"x":"v","body":"\u0000\u0001\u00ff"})"));
    EXPECT_EQ(a[8], Json::parse(R"(["mine=1"])"));
    EXPECT_EQ(a[9], "pn.http: body_b64 is not valid base64");
    EXPECT_EQ(a[10], Json::parse(R"({"ok":false,"error":"pn.http: bad method 'B@D'"})"));
}

TEST_F(HttpNative, RedirectsStayInsideTheAllowedOrigins)
{
    Json a = http(R"(
        const o = await pn.http(base + '/to-other'), s = await pn.http(base + '/to-same');
        return [o.status, o.headers.location, s.status, s.text];)",
                  {origin_});
    EXPECT_EQ(a, Json::parse(fmt::format(R"([302, "{}/json", 200, "{{\"a\":1}}"])", other_)));
}

TEST_F(HttpNative, AnUnawaitedRequestEndsWithItsCall)
{
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(http("pn.http(base + '/slow'); return 'done';", {origin_}), Json("done"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

class WebSockets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir();
        std::string cert = (dir_->path() / "cert.pem").string();
        std::string key = (dir_->path() / "key.pem").string();
        std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
        ASSERT_EQ(std::system(make_cert.c_str()), 0);
        ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
        peer_ = new test::PeerProcess("NODE_PATH=" + kPeers + "/../scripthost/node_modules exec node " + kPeers +
                                      "/ws_peer.cjs " + cert + " " + key);
        auto ports = peer_->ports();
        ASSERT_EQ(ports.size(), 3u);
        ws_ = "ws://127.0.0.1:" + std::to_string(ports[0]);
        silent_ = "ws://127.0.0.1:" + std::to_string(ports[1]);
        wss_ = "wss://127.0.0.1:" + std::to_string(ports[2]);
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        ::unsetenv("SSL_CERT_FILE");
        delete dir_;
    }

    // Runs `script` with `url` bound and an async `sleep(ms)` (a receive
    // that times out on a second connection); the connections the call opens
    // have the given handshake limit.
    Json run(const std::string& url, const std::string& script,
             std::chrono::milliseconds handshake_limit = kWsHandshakeLimit)
    {
        std::string prelude = "const url = '" + url + "';\n"
            "const idle = (await pn.wsConnect('" + ws_ + "/idle')).handle;\n"
            "const sleep = (ms) => pn.wsRecv(idle, ms);\n";
        CallInputs in;
        in.skill = folder_.skill("ws" + std::to_string(++runs_), {{"e", prelude + script}}, std::nullopt,
                                 {"http://127.0.0.1:" + port_of(ws_), "http://127.0.0.1:" + port_of(silent_),
                                  "https://127.0.0.1:" + port_of(wss_)});
        in.name = "e";
        in.ctx.ws_handshake_limit = handshake_limit;
        auto result = run_endpoint_call(std::move(in));
        EXPECT_TRUE(result) << result.error().message();
        return result ? *result : Json();
    }
    static std::string port_of(const std::string& url) { return url.substr(url.rfind(':') + 1); }

    static test::TempDir* dir_;
    static test::PeerProcess* peer_;
    static std::string ws_, silent_, wss_;
    test::SkillsFolder folder_;
    int runs_ = 0;
};

test::TempDir* WebSockets::dir_ = nullptr;
test::PeerProcess* WebSockets::peer_ = nullptr;
std::string WebSockets::ws_, WebSockets::silent_, WebSockets::wss_;

TEST_F(WebSockets, TextAndBinaryFramesPlainAndTls)
{
    const char* script = R"(
        const h = (await pn.wsConnect(url, {'X-Num': 5, 'Bad Key': 'x'})).handle;
        const sent = await pn.wsSend(h, '\x00\xff\u0141');
        const bin = await pn.wsRecv(h, 5000);
        await pn.wsSend(h, 'text:\xc3\xa9');
        const txt = await pn.wsRecv(h, 5000);
        pn.wsClose(h);
        return [sent, bin.b64, bin.data.length, txt.b64, txt.data.length, (await pn.wsRecv(h)).error];)";
    for (const std::string& url : {ws_, wss_}) {
        SCOPED_TRACE(url);
        Json a = run(url + "/echo", script);
        ASSERT_TRUE(a.is_array());
        EXPECT_EQ(a[0], Json::parse(R"({"ok":true})"));
        EXPECT_EQ(a[1], "AP9B");
        EXPECT_EQ(a[2], 3);
        EXPECT_EQ(a[3], "w6k=");
        EXPECT_EQ(a[4], 2);
        EXPECT_TRUE(a[5].get<std::string>().starts_with("pn.wsRecv: unknown handle "));
    }
}

TEST_F(WebSockets, BurstOfFramesKeepsTheFirst1024)
{
    Json a = run(ws_ + "/burst", R"(
        const h = (await pn.wsConnect(url)).handle;
        await pn.wsSend(h, 'burst:1030');
        await sleep(1500);
        const got = [];
        for (;;) { const r = await pn.wsRecv(h, 200); if (r.kind !== 'data') break; got.push(r.data); }
        return [got.length, got[0], got[1023]];)");
    EXPECT_EQ(a, Json::parse(R"([1024, "f0", "f1023"])"));
}

TEST_F(WebSockets, FramesQueuedBeforeTheCloseAreAllDelivered)
{
    Json a = run(ws_ + "/three", R"(
        const h = (await pn.wsConnect(url)).handle;
        await pn.wsSend(h, 'three-close');
        await sleep(500);
        const kinds = [];
        for (let i = 0; i < 5; i++) { const r = await pn.wsRecv(h, 200); kinds.push(r.kind === 'data' ? r.data : r.kind); }
        return kinds;)");
    EXPECT_EQ(a, Json::parse(R"(["f0", "f1", "f2", "closed", "closed"])"));
}

TEST_F(WebSockets, AHandshakeThatNeverCompletes)
{
    auto started = std::chrono::steady_clock::now();
    Json a = run(silent_, R"(
        const c = await pn.wsConnect(url);
        return [c.ok, (await pn.wsSend(c.handle, 'x')).error, (await pn.wsRecv(c.handle, 100)).kind];)",
                 std::chrono::milliseconds(400));
    EXPECT_EQ(a, Json::parse(R"([true, "pn.wsSend: connect failed", "closed"])"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(WebSockets, OriginRules)
{
    std::string h = "h.invalid";
    auto skill = folder_.skill("origins", {{"e", R"(
        const e = async (u) => { const c = await pn.wsConnect(u); return c.ok ? 'ok' : c.error; };
        return [await e('wss://h.invalid/socket'), await e('wss://h.invalid:8443/socket'), await e('ws://h.invalid:9000/x'),
                await e('ws://h.invalid/x'), await e('bad url')];)"}},
                               std::nullopt, {"https://h.invalid", "ws://h.invalid:9000"});
    auto a = test::call(skill, "e");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(*a, Json::parse(R"(["ok", "pn.wsConnect: origin not allowed: wss://h.invalid:8443", "ok",
        "pn.wsConnect: origin not allowed: ws://h.invalid", "pn.wsConnect: bad url 'bad url': relative URL without a base"])"));
}

TEST_F(WebSockets, AHandleServesOnlyTheSkillThatOpenedIt)
{
    std::vector<std::string> allowed = {"http://127.0.0.1:" + port_of(ws_)};
    auto owner = folder_.skill("owner", {{"open", "const h = (await pn.wsConnect('" + ws_ + "/x')).handle; await pn.wsSend(h, 'x'); return h;"},
                                         {"send", "return (await pn.wsSend(args.h, 'x')).error;"}},
                               std::nullopt, allowed);
    auto stranger = folder_.skill("stranger", {{"send", "return (await pn.wsSend(args.h, 'x')).error;"}}, std::nullopt,
                                  allowed);
    auto handle = test::call(owner, "open");
    ASSERT_TRUE(handle && handle->is_number());
    Json args = {{"h", *handle}};
    EXPECT_EQ(*test::call(stranger, "send", args), Json(fmt::format("pn.wsSend: unknown handle {}", handle->get<std::uint32_t>())));
    // The opening call has ended, and its connection with it.
    EXPECT_EQ(*test::call(owner, "send", args), Json("pn.wsSend: socket closed"));
}

}  // namespace
}  // namespace pelunox::skills::server
