// The network members against real peers on 127.0.0.1: pnp.http against a
// python3 server and openssl s_server, raw sockets against socat, openssl
// s_server and a STARTTLS peer, WebSockets against npm's ws.

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "peer_process.hpp"
#include "support/fake_relay.hpp"
#include "support/ports.hpp"

using namespace std::chrono_literals;
using pelunox::test::Host;
using pelunox::test::PeerProcess;
using pelunox::test::ScopedEnv;
using pelunox::test::TempDir;

namespace {

const std::string kPeers = SCRIPTHOST_PEERS_DIR;

// Waits until something accepts connections on the port.
bool wait_listening(std::uint16_t port)
{
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

// A test CA with a server certificate for localhost and 127.0.0.1, and a
// self-signed certificate for the same names.
struct Certificates {
    TempDir dir;
    std::string path(const char* file) const { return (dir.path() / file).string(); }
    Certificates()
    {
        std::string d = dir.path().string();
        std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
        std::string cmd = "cd '" + d + "' && openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA"
            + " && openssl req " + ec + " -keyout srv.key -out srv.csr -subj /CN=localhost"
            + " && printf '" + san + "' > ext"
            + " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext"
            + " && openssl req -x509 " + ec + " -keyout self.key -out self.pem -days 2 -subj /CN=localhost -addext " + san
            + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
};

// openssl s_server on a free port with the given certificate; `mode` is
// -www (an HTTP status page) or -rev (echoes text reversed).
struct TlsServer {
    std::uint16_t port = pelunox::test::free_port();
    PeerProcess process;
    TlsServer(const Certificates& c, const char* cert, const char* key, const char* mode)
        : process("echo ready; exec openssl s_server -quiet -accept " + std::to_string(port) + " -cert '" + c.path(cert)
                  + "' -key '" + c.path(key) + "' " + mode + " > /dev/null 2>&1")
    {
        EXPECT_TRUE(wait_listening(port));
    }
};

std::string js_quote(const std::string& s) { return "'" + s + "'"; }

TEST(HttpMember, AgainstAPythonServer)
{
    PeerProcess peer("exec python3 http_peer.py", kPeers);
    ASSERT_EQ(peer.ports().size(), 1u);
    std::string base = "http://127.0.0.1:" + std::to_string(peer.ports()[0]);
    Host h;
    auto fetch = [&](const std::string& path, const std::string& init = "{}") {
        return h.eval("return await pnp.http(" + js_quote(base + path) + ", " + js_quote(init) + ");", 10s);
    };
    struct Case {
        std::string path;
        std::string init;
        std::string expected;  // a part of the answer text
    };
    const Case cases[] = {
        {"/status/404", "{}", R"({"ok":true,"status":404,)"},
        {"/status/500", "{}", R"("status":500,)"},
        {"/nul-late", "{}", R"("text":"xxx)"},
        {"/nul-early", "{}", R"("b64":"eHh4eHh4eHh4eAD//g=="})"},
        {"/invalid-utf8", "{}", R"("text":"ab�cd"})"},
        {"/cookies", "{}", R"("set-cookie":"b=2")"},
        {"/redirect/9", "{}", R"("status":200,)"},
        {"/redirect/10", "{}", R"("text":"arrived"})"},
        {"/echo", "not json", R"({"ok":false,"error":"bad init: )"},
        {"/echo", "[]", R"(\"method\": \"GET\", \"content_type\": null)"},
        {"/echo", R"({"method":"post","body":"x"})", R"(\"method\": \"POST\", \"content_type\": \"application/json\", \"x_test\": null, \"body\": \"x\")"},
        {"/echo", R"({"method":""})", R"({"ok":false,"error":"bad method ''"})"},
        {"/echo", R"({"method":"PUT","headers":{"Content-Type":"text/plain","X-Test":"1"},"body":"x"})",
         R"(\"content_type\": \"text/plain\", \"x_test\": \"1\")"},
        {"/echo", R"({"method":"PUT","headers":{"CONTENT-TYPE":5},"body":"x"})", R"(\"content_type\": null)"},
        {"/echo", R"({"method":"POST","body":null})", R"(\"content_type\": \"application/json\", \"x_test\": null, \"body\": \"null\")"},
        {"/echo", R"({"method":"POST","body":{"a":[1, 2]}})", R"(\"body\": \"{\\\"a\\\":[1,2]}\")"},
        {"/echo", R"({"headers":{"X-Test":"a\\nb"}})", R"(\"x_test\": null)"},
    };
    for (const auto& c : cases) {
        std::string answer = fetch(c.path, c.init);
        EXPECT_NE(answer.find(c.expected), std::string::npos) << c.path << " " << c.init << "\n" << answer;
    }
    // Non-ASCII header values are left out; the second Set-Cookie wins.
    EXPECT_EQ(fetch("/cookies").find("x-raw"), std::string::npos);
    // Eleven hops are one too many.
    std::string eleven = fetch("/redirect/11");
    EXPECT_EQ(eleven.rfind(R"({"ok":false,"error":)", 0), 0u) << eleven;
    // A slow answer does not hold up others in flight.
    auto both = h.eval("const [s, f] = await Promise.all([pnp.http(" + js_quote(base + "/slow") + ", '{}'),"
                       " pnp.http(" + js_quote(base + "/final") + ", '{}').then(t => { globalThis.fastAt = Date.now(); return t; })]);"
                       " return JSON.parse(s).text + ',' + JSON.parse(f).text;", 10s);
    EXPECT_EQ(both, "slow,arrived");
    // pnpHttp parses the answer; its init default is {}.
    EXPECT_EQ(h.eval("const r = await pnpHttp(" + js_quote(base + "/final") + "); return r.text;", 10s), "arrived");
}

TEST(HttpMember, CertificatesAndTheInsecureFlags)
{
    Certificates certs;
    ScopedEnv roots("SSL_CERT_FILE", certs.path("ca.pem"));
    TlsServer trusted(certs, "srv.pem", "srv.key", "-www");
    TlsServer self_signed(certs, "self.pem", "self.key", "-www");
    Host h;
    auto fetch = [&](std::uint16_t port, const std::string& init) {
        return h.eval("return await pnp.http('https://localhost:" + std::to_string(port) + "/', " + js_quote(init) + ");",
                      10s);
    };
    EXPECT_NE(fetch(trusted.port, "{}").find(R"({"ok":true,"status":200)"), std::string::npos);
    const std::pair<std::string, bool> cases[] = {
        {"{}", false},
        {R"({"insecure":true})", true},
        {R"({"dangerAcceptInvalidCerts":true})", true},
        {R"({"rejectUnauthorized":false})", true},
        {R"({"insecure":false,"rejectUnauthorized":false})", false},
        {R"({"insecure":"yes","rejectUnauthorized":false})", true},
        {R"({"insecure":"yes","dangerAcceptInvalidCerts":false,"rejectUnauthorized":false})", false},
    };
    for (const auto& [init, passes] : cases) {
        std::string answer = fetch(self_signed.port, init);
        EXPECT_EQ(answer.rfind(R"({"ok":true)", 0) == 0, passes) << init << "\n" << answer;
    }
}

TEST(Sockets, PlainEchoThroughSocat)
{
    std::uint16_t port = pelunox::test::free_port();
    PeerProcess echo("echo ready; exec socat TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork,reuseaddr EXEC:cat");
    ASSERT_TRUE(wait_listening(port));
    Host h;
    std::string p = std::to_string(port);
    // Every byte crosses both ways; ids count from 1 and a failed connect
    // takes none.
    EXPECT_EQ(h.eval("const a = JSON.parse(await pnp.sockConnect('127.0.0.1', " + p + ", false, 2000));"
                     " const bad = JSON.parse(await pnp.sockConnect('127.0.0.1', 1, false, 2000));"
                     " const b = JSON.parse(await pnp.sockConnect('127.0.0.1', " + p + ", false, 2000));"
                     " let all = ''; for (let i = 0; i < 256; i++) all += String.fromCharCode(i);"
                     " await pnp.sockWrite(a.id, all); let got = '';"
                     " while (got.length < 256) got += JSON.parse(await pnp.sockRead(a.id, 1000, 2000)).data;"
                     " return [a.id, bad.ok, bad.error.startsWith('connect 127.0.0.1:1: '), b.id, got === all].join(',');", 10s),
              "1,false,true,2,true");
    // A read that times out keeps the connection and loses nothing.
    EXPECT_EQ(h.eval("const s = JSON.parse(await pnp.sockConnect('127.0.0.1', " + p + ", false, 2000)).id;"
                     " const t = await pnp.sockRead(s, 10, 100);"
                     " await pnp.sockWrite(s, 'late'); await pnp.__sleep(100);"
                     " const r = JSON.parse(await pnp.sockRead(s, 2, 1000));"
                     " const r2 = JSON.parse(await pnp.sockRead(s, 0, 1000));"
                     " return [t, r.data, r2.data].join(' ');", 10s),
              R"({"ok":false,"timeout":true} la t)");
    // sockClose during a pending read ends the read instead of hanging.
    EXPECT_EQ(h.eval("const s = JSON.parse(await pnp.sockConnect('127.0.0.1', " + p + ", false, 2000)).id;"
                     " const pending = pnp.sockRead(s, 10, 5000); pnp.sockClose(s); pnp.sockClose(s);"
                     " const r = JSON.parse(await pending);"
                     " return [r.ok, r.eof, await pnp.sockRead(s, 1, 10)].join(' ');", 3s),
              R"(false true {"ok":false,"error":"unknown socket id"})");
    EXPECT_EQ(h.eval("return await pnp.sockConnect('127.0.0.1', " + p + ", false, 0);"),
              R"({"ok":false,"error":"connect 127.0.0.1:)" + p + R"(: timed out"})");
}

TEST(Sockets, TlsAtOnceAndByUpgrade)
{
    Certificates certs;
    ScopedEnv roots("SSL_CERT_FILE", certs.path("ca.pem"));
    TlsServer reverse(certs, "srv.pem", "srv.key", "-rev");
    TlsServer self_signed(certs, "self.pem", "self.key", "-rev");
    PeerProcess starttls("exec python3 tls_upgrade_peer.py '" + certs.path("srv.pem") + "' '" + certs.path("srv.key") + "'",
                         kPeers);
    Host h;
    std::string p = std::to_string(reverse.port);
    EXPECT_EQ(h.eval("const s = JSON.parse(await pnp.sockConnect('localhost', " + p + ", true, 5000)).id;"
                     " await pnp.sockWrite(s, 'abc\\n'); let got = '';"
                     " while (!got.includes('cba')) got += JSON.parse(await pnp.sockRead(s, 100, 3000)).data;"
                     " return [s, await pnp.sockUpgradeTls(s, 'localhost'), await pnp.sockRead(s, 1, 10)].join(' ');", 10s),
              R"(1 {"ok":false,"error":"socket is already TLS"} {"ok":false,"error":"unknown socket id"})");
    std::string untrusted = h.eval("return await pnp.sockConnect('localhost', " + std::to_string(self_signed.port)
                                   + ", true, 5000);", 10s);
    EXPECT_EQ(untrusted.rfind(R"({"ok":false,"error":"tls localhost:)" + std::to_string(self_signed.port) + ": ", 0), 0u)
        << untrusted;
    std::string unresolved = h.eval("return await pnp.sockConnect('no-such-host.invalid', " + p + ", true, 5000);", 10s);
    EXPECT_EQ(unresolved.rfind(R"({"ok":false,"error":"connect no-such-host.invalid:)" + p + ": ", 0), 0u) << unresolved;
    std::string up = std::to_string(starttls.ports().at(0));
    EXPECT_EQ(h.eval("const s = JSON.parse(await pnp.sockConnect('127.0.0.1', " + up + ", false, 5000)).id;"
                     " await pnp.sockWrite(s, 'STARTTLS\\n'); let go = '';"
                     " while (!go.includes('\\n')) go += JSON.parse(await pnp.sockRead(s, 1, 3000)).data;"
                     " const u = await pnp.sockUpgradeTls(s, '127.0.0.1');"
                     " await pnp.sockWrite(s, 'hi'); const r = JSON.parse(await pnp.sockRead(s, 10, 3000));"
                     " const bad = JSON.parse(await pnp.sockConnect('127.0.0.1', " + up + ", false, 5000)).id;"
                     " return [go.trim(), u, r.data, await pnp.sockUpgradeTls(bad, '')].join(' ');", 10s),
              R"(GO {"ok":true} HI {"ok":false,"error":"bad tls name '': invalid dns name"})");
}

TEST(Sockets, APeerThatNeverReadsHitsTheWriteLimit)
{
    PeerProcess sink("exec python3 -c \"import socket,time; s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen();"
                     " print('ready', s.getsockname()[1], flush=True); c=s.accept(); time.sleep(60)\"");
    ASSERT_EQ(sink.ports().size(), 1u);
    Host h;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(h.eval("const s = JSON.parse(await pnp.sockConnect('127.0.0.1', " + std::to_string(sink.ports()[0])
                     + ", false, 2000)).id; const big = 'x'.repeat(64 << 20);"
                     " return [await pnp.sockWrite(s, big), await pnp.sockWrite(s, 'x')].join(' ');", 20s),
              R"x({"ok":false,"error":"socket write timed out (5s)"} {"ok":false,"error":"unknown socket id"})x");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
}

struct WsPeer {
    PeerProcess process{"exec node ws_server.mjs", kPeers};
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(process.ports().at(0)); }
    std::uint16_t silent() const { return std::uint16_t(process.ports().at(1)); }
};

TEST(WebSockets, AgainstNpmWs)
{
    WsPeer peer;
    Host h;
    std::string connect = "JSON.parse(await pnp.wsConnect('" + peer.url() + "', '{\"X-Test\":\"t\",\"X-N\":5}', 3000))";
    EXPECT_EQ(h.eval("const c = " + connect + "; const hello = await pnp.wsRecv(c.id, 2000);"
                     " await pnp.wsSend(c.id, 'hé'); const text = await pnp.wsRecv(c.id, 2000);"
                     " await pnp.wsSend(c.id, 'ping-me'); const ping = await pnp.wsRecv(c.id, 2000);"
                     " await pnp.wsSend(c.id, 'pong-me'); const pong = await pnp.wsRecv(c.id, 2000);"
                     " await pnp.wsSend(c.id, 'close-me'); const close = await pnp.wsRecv(c.id, 2000);"
                     " return [c.id, hello, text, ping, pong, close, await pnp.wsSend(c.id, 'x')].join('\\n');", 10s),
              "1\n"
              R"({"ok":true,"kind":"text","data":"{\"hello\":\"t\"}"})" "\n"
              R"({"ok":true,"kind":"text","data":"hé"})" "\n"
              R"({"ok":true,"kind":"ping"})" "\n"
              R"({"ok":true,"kind":"pong"})" "\n"
              R"({"ok":true,"kind":"close","data":"bye now"})" "\n"
              R"({"ok":false,"error":"unknown websocket id"})");
    // A time-out loses nothing; a second receive is refused while one waits.
    EXPECT_EQ(h.eval("const c = " + connect + "; await pnp.wsRecv(c.id, 2000);"
                     " const t = await pnp.wsRecv(c.id, 50); const first = pnp.wsRecv(c.id, 2000);"
                     " const second = await pnp.wsRecv(c.id, 10); await pnp.wsSend(c.id, 'flood');"
                     " const got = [JSON.parse(await first).data]; for (let i = 0; i < 2; i++) got.push(JSON.parse(await pnp.wsRecv(c.id, 2000)).data);"
                     " await pnp.wsClose(c.id); await pnp.wsClose(c.id);"
                     " return [t, second, got.join(','), await pnp.wsRecv(c.id, 10)].join(' ');", 10s),
              R"({"ok":false,"timeout":true} {"ok":false,"error":"recv already in flight"} m0,m1,m2 {"ok":false,"error":"unknown websocket id"})");
    // Binary messages arrive as base64.
    EXPECT_EQ(h.eval("const c = " + connect + "; await pnp.wsRecv(c.id, 2000); await pnp.wsSend(c.id, 'binary-me');"
                     " return await pnp.wsRecv(c.id, 2000);", 5s),
              R"({"ok":true,"kind":"binary","b64":"AAH/"})");
    // Connect failures.
    const std::pair<std::string, std::string> failures[] = {
        {"http://127.0.0.1/",
         R"({"ok":false,"error":"unsupported scheme (use ws:// or wss://): 'http://127.0.0.1/'"})"},
        {"WS://127.0.0.1/", R"({"ok":false,"error":"unsupported scheme (use ws:// or wss://): 'WS://127.0.0.1/'"})"},
        {"ws://127.0.0.1:" + std::to_string(peer.silent()) + "/",
         R"({"ok":false,"error":"ws connect: timed out after 300ms"})"},
        // A backslash ends the authority: the silent peer before it is the one connected to.
        {"ws://127.0.0.1:" + std::to_string(peer.silent()) +
             "\\\\@127.0.0.1:" + std::to_string(pelunox::test::free_port()) + "/",
         R"({"ok":false,"error":"ws connect: timed out after 300ms"})"},
    };
    for (const auto& [url, expected] : failures)
        EXPECT_EQ(h.eval("return await pnp.wsConnect('" + url + "', '', 300);", 5s), expected) << url;
    EXPECT_EQ(h.eval("return await pnp.wsConnect('" + peer.url() + "', '[]', 0);"),
              R"({"ok":false,"error":"ws connect: timed out after 0ms"})");
}

// wss://: the relay's certificate is checked against the roots, and text
// frames and the close go both ways over TLS.
TEST(WebSockets, OverTlsToARelay)
{
    using pelunox::test::FakeRelay;
    using pelunox::test::RelayOptions;
    using pelunox::test::RelayTls;
    Certificates certs;
    ScopedEnv roots("SSL_CERT_FILE", certs.path("ca.pem"));
    FakeRelay relay(RelayOptions{.token = "tok",
                                 .service = "svc",
                                 .tls = RelayTls{certs.path("srv.pem"), certs.path("srv.key")},
                                 .routing = false});
    relay.greet([](size_t) { return pelunox::test::RelayGreeting{{"hello over tls"}}; });
    FakeRelay untrusted(RelayOptions{.token = "tok",
                                     .service = "svc",
                                     .tls = RelayTls{certs.path("self.pem"), certs.path("self.key")},
                                     .routing = false});
    Host h;
    std::string url = relay.url() + "/connect/manager?service=svc";
    EXPECT_EQ(h.eval("const c = JSON.parse(await pnp.wsConnect('" + url +
                         "', '{\"Authorization\":\"Bearer tok\"}', 3000));"
                         " globalThis.relayId = c.id; const hello = await pnp.wsRecv(c.id, 2000);"
                         " return [c.ok, hello, await pnp.wsSend(c.id, 'from the script')].join(' ');",
                     10s),
              R"(true {"ok":true,"kind":"text","data":"hello over tls"} {"ok":true})");
    EXPECT_TRUE(relay.wait_for([&] { return relay.frames(0) == std::vector<std::string>{"from the script"}; }));
    relay.close(0);
    EXPECT_EQ(h.eval("return await pnp.wsRecv(globalThis.relayId, 2000);", 5s),
              R"({"ok":true,"kind":"close","data":""})");
    EXPECT_TRUE(relay.wait_for([&] { return !relay.open(0); }));
    std::string refused =
        h.eval("return await pnp.wsConnect('" + untrusted.url() + "/connect/manager?service=svc', '', 3000);", 5s);
    EXPECT_EQ(refused.rfind(R"({"ok":false,"error":"ws connect: )", 0), 0u) << refused;
    EXPECT_EQ(untrusted.connection_count(), 0u);
}

}  // namespace
