// Where the in-app engine may go for the model, in WebKitGTK: every
// navigation (the first request, a redirect hop, a link the page follows,
// a frame) is checked before it is sent. The manager's own API is never
// reached; other addresses of this machine and private networks only with
// the setting on. A second page server stands for the manager: its port is
// registered as this process's own API.

#include <sys/stat.h>

#include "browser_agent/engine_fixture.hpp"
#include "http/reach.hpp"

namespace pelunox::browser_agent::adapter {
namespace {

using test::PageServer;

class EngineReach : public ::testing::Test {
protected:
    void SetUp() override
    {
        PELUNOX_NEED_RUNTIME();
        site.page("/a", "<title>Page A</title><body><p>page a</p></body>");
        site.page("/link", "<title>Link</title><body><a id='to-own' href='" + own.url("/api/providers") +
                               "'>providers</a></body>");
        site.page("/framed", "<title>Framed</title><body><iframe src='" + own.url("/api/providers") +
                                 "'></iframe><p>outer</p></body>");
        site.redirect("/hop", own.url("/api/providers"));
        own.page("/api/providers", "<title>Keys</title><body>sk-not-for-the-model</body>");
        engine = fresh_engine(dir.path());
        ASSERT_TRUE(engine);
    }
    std::string go(const std::string& url) { return text_of(run(engine->navigate(url, false))); }
    std::string own_host() const { return "127.0.0.1:" + std::to_string(own.port()); }

    PageServer site;
    PageServer own;
    http::OwnPort own_port{own.port()};
    test::TempDir dir;
    std::shared_ptr<NativeWebviewBackend> engine;
};

constexpr const char* kOwn = " is this manager's own address, which the model's tools never reach.";
constexpr const char* kPrivate =
    " is an address on this machine or a private network, which may not be reached from here while the guard's "
    "setting allow_private_network is off (Settings \u2192 Guard).";
constexpr const char* kMetadata =
    " is a link-local address (where cloud machines answer with their credentials), which the model's tools never "
    "reach.";

TEST_F(EngineReach, AddressesTheModelMayNotReachAreRefusedBeforeAnyRequest)
{
    const std::string port = std::to_string(own.port());
    struct Case {
        std::string url;
        // The refusal's reason when private addresses are refused, and when
        // they are allowed; empty: the page loads; "engine": the engine
        // itself never goes there.
        std::string refused;
        std::string allowed;
    };
    const std::vector<Case> cases = {
        {own.url("/api/providers"), own_host() + kOwn, own_host() + kOwn},
        {"http://localhost:" + port + "/api/providers", own_host() + kOwn, own_host() + kOwn},
        {"http://[::1]:" + port + "/api/providers", "[::1]:" + port + kOwn, "[::1]:" + port + kOwn},
        {"http://0.0.0.0:" + port + "/api/providers", "engine", "engine"},
        {"http://2130706433:" + port + "/api/providers", own_host() + kOwn, own_host() + kOwn},
        {"http://0x7f.1:" + port + "/api/providers", own_host() + kOwn, own_host() + kOwn},
        {site.url("/a"), std::string("127.0.0.1") + kPrivate, ""},
        {"http://[::1]:" + std::to_string(site.port()) + "/a", std::string("::1") + kPrivate, "skip"},
        {"http://10.1.2.3/", std::string("10.1.2.3") + kPrivate, "skip"},
        {"http://169.254.169.254/latest/meta-data/", std::string("169.254.169.254") + kMetadata,
         std::string("169.254.169.254") + kMetadata},
    };
    for (bool allowed : {false, true}) {
        test::PrivateReach reach(allowed);
        for (const auto& c : cases) {
            const std::string& reason = allowed ? c.allowed : c.refused;
            // Allowed, a private address outside this machine is not tried:
            // nothing in the test leaves it.
            if (reason == "skip")
                continue;
            SCOPED_TRACE(c.url + (allowed ? " (private allowed)" : ""));
            std::string answer = go(c.url);
            if (reason.empty()) {
                EXPECT_TRUE(answer.starts_with("URL: " + c.url + "\nTitle: Page A")) << answer;
                continue;
            }
            if (reason == "engine") {
                EXPECT_TRUE(answer.starts_with("URL: about:blank\n")) << answer;
                continue;
            }
            // The engine names the address as it parsed it.
            EXPECT_TRUE(answer.starts_with("error: Refused to open http://")) << answer;
            EXPECT_TRUE(answer.ends_with(": " + reason)) << answer;
        }
    }
    EXPECT_EQ(own.requests(), 0);
    EXPECT_EQ(site.requests("/a"), 1) << "loaded once, with private addresses allowed";
}

TEST_F(EngineReach, APageCannotSendTheEngineToTheManager)
{
    test::PrivateReach reach(true);
    const std::string refusal = "Refused to open " + own.url("/api/providers") + ": " + own_host() + kOwn;

    // A redirect hop: the page that redirects is asked for, its target not.
    EXPECT_EQ(go(site.url("/hop")), "error: " + refusal);
    EXPECT_EQ(site.requests("/hop"), 1);

    // A link the page follows.
    ASSERT_TRUE(go(site.url("/link")).starts_with("URL: " + site.url("/link"))) << engine->current_url();
    EXPECT_EQ(text_of(run(engine->click("css:#to-own"))), "Clicked element at selector \"#to-own\"\n" + refusal);
    EXPECT_EQ(engine->current_url(), site.url("/link"));

    // A frame of the page: the page comes, the frame's refusal after it.
    std::string framed = go(site.url("/framed"));
    EXPECT_TRUE(framed.starts_with("URL: " + site.url("/framed") + "\nTitle: Framed")) << framed;
    EXPECT_TRUE(framed.ends_with("\n" + refusal)) << framed;
    // Script in the page.
    EXPECT_EQ(text_of(run(engine->eval_js("location.href = " + Json(own.url("/api/providers")).dump()))),
              "JS result: \"" + own.url("/api/providers") + "\"");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(engine->current_url(), site.url("/framed"));
    EXPECT_EQ(own.requests(), 0);
}

TEST_F(EngineReach, APageLoadsNothingFromTheManager)
{
    // A page that would learn whether a file exists from whether the
    // manager's answer loads as a script, and tries every other kind of
    // load toward it under each of its names: the engine sends none of them,
    // and each fails alike.
    test::PrivateReach reach(true);
    const std::string port = std::to_string(own.port());
    const std::string script = R"(
        window.seen = [];
        const note = (what) => window.seen.push(what);
        const own = ["http://127.0.0.1:PORT", "http://localhost:PORT", "http://[::1]:PORT", "http://0.0.0.0:PORT"];
        for (const base of own) {
          for (const path of ["/api/fs/stat?path=/etc/passwd", "/api/fs/stat?path=/no/such/file"]) {
            const s = document.createElement("script");
            s.src = base + path;
            s.onload = () => note("script loaded " + base + path);
            s.onerror = () => note("script failed");
            document.body.appendChild(s);
          }
          const img = new Image();
          img.onload = () => note("image loaded " + base);
          img.onerror = () => note("image failed");
          img.src = base + "/api/providers";
          fetch(base + "/api/providers").then(() => note("fetch answered " + base), () => note("fetch failed"));
          fetch(base + "/api/secrets/planted", {method: "PUT", mode: "no-cors", body: "{\"value\":\"x\"}"})
            .then(() => note("put answered " + base), () => note("put failed"));
          try {
            const ws = new WebSocket(base.replace("http", "ws") + "/api/events");
            ws.onopen = () => note("socket opened " + base);
            ws.onerror = () => note("socket failed");
          } catch (e) {
            note("socket failed");
          }
        }
    )";
    std::string body = script;
    for (size_t at; (at = body.find("PORT")) != std::string::npos;)
        body.replace(at, 4, port);
    site.page("/probe", "<title>Probe</title><body><script>" + body + "</script></body>");
    own.page("/api/fs/stat", "{}");

    ASSERT_TRUE(go(site.url("/probe")).starts_with("URL: " + site.url("/probe")));
    std::string seen;
    for (int i = 0; i < 100; ++i) {
        seen = text_of(run(engine->eval_js("JSON.stringify(window.seen)")));
        if (std::count(seen.begin(), seen.end(), ',') >= 4 * 6 - 1)
            break;
        std::this_thread::sleep_for(100ms);
    }
    for (std::string failed : {"script failed", "image failed", "fetch failed", "put failed", "socket failed"})
        EXPECT_NE(seen.find(failed), std::string::npos) << failed << " in " << seen;
    for (std::string got : {"loaded", "answered", "opened"})
        EXPECT_EQ(seen.find(got), std::string::npos) << got << " in " << seen;
    EXPECT_EQ(own.requests(), 0);

    // The profile's cookie jar is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "browser-data" / "cookies.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace pelunox::browser_agent::adapter
