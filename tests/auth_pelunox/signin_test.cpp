// The browser sign-in against a fake maker service: the login's addresses,
// the browser leg (the sign-in page sends the browser back with a code),
// what a completed sign-in leaves behind (auth.json, the hosted provider,
// the sync event, the notification, the relay grant), and the pages of a
// callback that cannot complete.

#include <gtest/gtest.h>

#include <cstdio>

#include "bridge_config/config.hpp"
#include "maker_api.hpp"
#include "support/ports.hpp"

namespace pelunox::test {
namespace {

// The fake maker's model list for the full sign-in test. Its two entries are where "added":2,
// "total":2 and "2 models enabled" come from, so adding or removing one means changing those
// expectations too.
constexpr const char* kTwoModels = R"({"data": [
    {"id": "pel-fast", "display_name": "Fast", "tier": "free", "tools": ["web"]},
    {"id": "pel-deep", "supports_image": true, "supports_audio": false, "supports_video": false}]})";

// Cuts out the text of the page's first paragraph; the 3 is the length of the opening tag. With
// that tag at 0 and the closing one at 5, substr(3, 2) returns the two characters between.
// Entities are not decoded, so expected texts are written in their escaped form.
std::string page_message(const std::string& html)
{
    auto start = html.find("<p>");
    auto end = html.find("</p>");
    return start == std::string::npos || end == std::string::npos ? "" : html.substr(start + 3, end - start - 3);
}

// What curl prints for a request sent without a Host header.
std::string without_host(unsigned short port, const std::string& target)
{
    std::string cmd = "curl -s -X POST -H 'Host:' http://127.0.0.1:" + std::to_string(port) + target;
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// "browser_opened" is true only when a browser was started here: a manager
// without a display, or whose browser program is not there, says false and
// the page offers the address.
TEST(BrowserSignIn, BrowserOpenedOnlyWhenOneStarted)
{
    MakerApi api;
    // The display variables are cleared for the whole test, so the outcome does not depend on the
    // desktop it runs on; BROWSER is the one setting that differs between the cases.
    ScopedEnv display{"DISPLAY", std::nullopt};
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv browser{"BROWSER", std::nullopt};
    struct Case {
        const char* what;
        std::optional<std::string> browser;
        bool opened;
    };
    // The last row is true although no display is set: a named browser program that exists is
    // enough. The middle row shows that a name alone is not.
    const Case cases[] = {
        {"no display and no browser named", std::nullopt, false},
        {"a browser named that is not there", "/nonexistent/browser", false},
        {"a browser named", api.browser_program(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser.set(c.browser);
        Json login = api.json("POST", "/api/pelunox/login");
        // The fallback value is the opposite of the expected one, so an answer that lacks the key
        // fails too: for a row expecting false, a missing key reads as true.
        EXPECT_EQ(login.value("browser_opened", !c.opened), c.opened);
        EXPECT_NE(login.value("url", "").find("/device/?state="), std::string::npos);
    }
}

TEST(BrowserSignIn, LoginBrowserLegAndEverythingAfter)
{
    MakerApi api;
    api.app->surface.set(models::Surface::web);
    api.maker.reply("GET", "/v1/models", Reply::json(200, kTwoModels));
    // The event stream is opened before the login, because the sync event is sent in the
    // background after the callback and a later subscriber could miss it.
    SseClient events(api.port(), "/api/events");
    ASSERT_EQ(events.status, 200u);

    Json login = api.json("POST", "/api/pelunox/login");
    const std::string state = login.value("state", "");
    ASSERT_EQ(state.size(), 32u);
    EXPECT_TRUE(std::all_of(state.begin(), state.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    const std::string callback = "http://127.0.0.1:" + std::to_string(api.port()) + "/api/pelunox/callback";
    // The callback address travels as a query value, so its colons and slashes must be
    // percent-encoded: "://" becomes "%3A%2F%2F".
    const std::string url = api.maker.base() + "/device/?state=" + state + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                            std::to_string(api.port()) + "%2Fapi%2Fpelunox%2Fcallback";
    EXPECT_EQ(login, Json::parse(R"({"ok": true, "state": ")" + state + R"(", "redirect_uri": ")" + callback +
                                 R"(", "url": ")" + url + R"(", "browser_opened": true})"));
    // With keys sorted by name browser_opened would come first, so this passes only if Json keeps
    // insertion order.
    EXPECT_EQ(login.begin().key(), "ok");

    // The browser opens the page; once the user has signed in there, it is
    // sent back to the manager.
    auto opened = api.opened();
    ASSERT_EQ(opened, std::vector<std::string>{url});
    // The test plays the browser by hand: get_url hands back the 302 instead of following it, so
    // the location can be fetched as its own step and used a second time at the end.
    auto page = get_url(opened[0]);
    ASSERT_EQ(page.status, 302u);
    auto back = get_url(page.header("location"));
    EXPECT_EQ(back.status, 200u);
    EXPECT_EQ(back.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page_message(back.body),
              "Successfully connected! You can close this tab and return to PeluNox Desktop.");
    EXPECT_NE(back.body.find("p{color:#16a34a;font-size:15px;line-height:1.6}"), std::string::npos);

    // The code is traded for a token exactly once, and without an Authorization header, since
    // there is no token to send yet.
    auto exchange = api.maker.requests_to("POST", "/api/auth/device/exchange");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].body, R"({"code":"code-1","state":")" + state + R"("})");
    EXPECT_EQ(exchange[0].header("authorization"), std::nullopt);

    auto account = api.account();
    EXPECT_EQ(account.api_token, "tok-signed-in");
    EXPECT_EQ(account.refresh_token, "ref-1");
    EXPECT_EQ(account.base_url, api.maker.base() + "/v1");
    EXPECT_EQ(account.user_id, 7);
    EXPECT_EQ(account.display_name, "Dana");
    EXPECT_EQ(account.email, "dana@example.com");
    EXPECT_EQ(account.phone, "+15550100");
    EXPECT_EQ(account.language, "en");
    EXPECT_TRUE(account.logged_in_at && account.logged_in_at->ends_with("+00:00"));

    // The background task: the sync event, the hosted provider, the
    // notification and the relay grant.
    std::optional<SseFrame> synced;
    // Other events may arrive first and are skipped. The loop also ends when next returns nothing,
    // and the assertion after it then stops the test before synced is dereferenced.
    while (auto f = events.next(std::chrono::seconds(10))) {
        if (f->event == "pelunox-models-synced" || f->data.find("pelunox-models-synced") != std::string::npos) {
            synced = f;
            break;
        }
    }
    ASSERT_TRUE(synced);
    EXPECT_NE(synced->data.find(R"({"added":2,"total":2})"), std::string::npos) << synced->data;
    auto hosted = api.provider_named("Pelunox");
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->base_url, api.maker.base() + "/v1");
    EXPECT_EQ(hosted->api_key, "tok-signed-in");
    ASSERT_EQ(hosted->models.size(), 2u);
    // Index 0 is the first model request, so the token from the exchange must already be in use
    // for it.
    EXPECT_EQ(api.maker.requests_to("GET", "/v1/models")[0].header("authorization"), "Bearer tok-signed-in");

    // The grant is asked for in the background, so it has to be waited for. The relay is switched
    // on in the saved config at some later moment, hence the polling after it.
    ASSERT_TRUE(api.maker.wait_for("POST", "/api/bridge/grant"));
    EXPECT_EQ(api.maker.requests_to("POST", "/api/bridge/grant")[0].header("authorization"), "Bearer tok-signed-in");
    ASSERT_TRUE(api.eventually([&] { return bridge_config::BridgeConfig::load(api.dir.path).pelunox.enabled; }));
    // The notification is sent before the grant request, so once the grant has been seen it can be
    // read without waiting.
    auto notes = api.notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], std::make_pair(std::string("PeluNox"), std::string("Connected as Dana. 2 models enabled.")));

    // The link is used up.
    auto again = get_url(page.header("location"));
    // A completed sign-in removes its state, so the repeated link is refused before any exchange
    // and the request count stays at 1.
    EXPECT_EQ(page_message(again.body), "This login link is invalid or expired. Please try again.");
    EXPECT_EQ(api.maker.requests_to("POST", "/api/auth/device/exchange").size(), 1u);
}

TEST(BrowserSignIn, DesktopSurfaceIsSentBackToTheApp)
{
    MakerApi api;  // the desktop surface by default
    Json login = api.json("POST", "/api/pelunox/login?desktop=TRUE");
    EXPECT_EQ(login["redirect_uri"], "pelunox://callback");
    EXPECT_TRUE(login["url"].get<std::string>().ends_with("&redirect_uri=pelunox%3A%2F%2Fcallback"));
    auto back = api.call("GET", "/api/pelunox/callback?code=c&state=" + login["state"].get<std::string>());
    EXPECT_EQ(back.status, 303u);
    EXPECT_EQ(back.header("location"), "pelunox://callback?logged_in=1");
    EXPECT_TRUE(api.account().signed_in());
}

TEST(BrowserSignIn, RedirectAddressByQueryAndHost)
{
    MakerApi api;
    // A desktop value of 1 or true picks the app's own address. The values yes, 0 and empty count
    // as not desktop, and the address is then built from the Host header: localhost:4000 gives
    // port 4000, whatever port the manager really listens on.
    struct Case {
        std::string query;
        std::string host;
        std::string redirect;
    } cases[] = {
        {"", "127.0.0.1:8090", "http://127.0.0.1:8090/api/pelunox/callback"},
        {"?desktop=1", "localhost", "pelunox://callback"},
        {"?desktop=true", "localhost", "pelunox://callback"},
        {"?desktop=yes", "localhost:4000", "http://localhost:4000/api/pelunox/callback"},
        {"?desktop=0", "localhost:4000", "http://localhost:4000/api/pelunox/callback"},
        {"?desktop=", "localhost:4000", "http://localhost:4000/api/pelunox/callback"},
    };
    for (const auto& c : cases) {
        auto r = api.call("POST", "/api/pelunox/login" + c.query, "", {{"Host", c.host}});
        auto v = parse_json(r.body);
        ASSERT_TRUE(v) << r.body;
        EXPECT_EQ((*v)["redirect_uri"], c.redirect) << c.query << " " << c.host;
    }
    // Without a Host header the fallback host stands, whatever the port.
    std::string raw = without_host(api.port(), "/api/pelunox/login");
    EXPECT_NE(raw.find(R"("redirect_uri":"http://127.0.0.1:8090/api/pelunox/callback")"), std::string::npos)
        << "[" << raw << "]";
    // A query naming a key twice is refused before the handler.
    EXPECT_EQ(api.call("POST", "/api/pelunox/login?desktop=1&desktop=1").status, 400u);
    // Two logins: two states, both pending.
    Json a = api.json("POST", "/api/pelunox/login");
    Json b = api.json("POST", "/api/pelunox/login");
    EXPECT_NE(a["state"], b["state"]);
    EXPECT_TRUE(api.app->pelunox_logins.contains(a["state"]));
    EXPECT_TRUE(api.app->pelunox_logins.contains(b["state"]));
}

TEST(BrowserSignIn, CallbackFailurePages)
{
    MakerApi api;
    api.app->surface.set(models::Surface::web);
    // One login serves the whole table. Each row must leave its state unused, or the later rows
    // would get the invalid-link page instead of their own message.
    const std::string state = api.json("POST", "/api/pelunox/login")["state"];
    const std::string link = "/api/pelunox/callback?code=c1&state=" + state;
    struct Case {
        std::optional<Reply> exchange;  // none: not asked
        std::string target;
        std::string message;
    } cases[] = {
        {std::nullopt, "/api/pelunox/callback", "Missing code or state. Please try logging in again."},
        {std::nullopt, "/api/pelunox/callback?code=c1", "Missing code or state. Please try logging in again."},
        {std::nullopt, "/api/pelunox/callback?code=&state=" + state,
         "Missing code or state. Please try logging in again."},
        {std::nullopt, "/api/pelunox/callback?code=c1&state=never-issued",
         "This login link is invalid or expired. Please try again."},
        {Reply::text(500, "oops"), link, "Login failed (HTTP 500 Internal Server Error): oops"},
        {Reply::text(401, "<b>no</b>"), link, "Login failed (HTTP 401 Unauthorized): &lt;b&gt;no&lt;/b&gt;"},
        {Reply::text(200, "not json"), link, "Login exchange failed. Please try again."},
        {Reply::json(200, R"({"api_token": ""})"), link, "Login exchange failed. Please try again."},
    };
    // Counts the exchanges expected so far. Rows without a reply leave it alone, so it stays 0
    // through the first four rows and reaches 4 at the last one, which shows that bad links are
    // refused before the maker is asked.
    size_t asked = 0;
    for (const auto& c : cases) {
        if (c.exchange) {
            api.maker.reply("POST", "/api/auth/device/exchange", *c.exchange);
            ++asked;
        }
        auto r = api.call("GET", c.target);
        // Failures are answered with 200 as well; the message and the red colour tell them apart
        // from success.
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(page_message(r.body), c.message) << c.target;
        EXPECT_NE(r.body.find("color:#dc2626"), std::string::npos);
        EXPECT_EQ(api.maker.requests_to("POST", "/api/auth/device/exchange").size(), asked) << c.target;
        EXPECT_FALSE(api.account().signed_in());
    }
    // The failed exchanges left the state pending: the same link completes.
    api.maker.reply("POST", "/api/auth/device/exchange",
                    Reply::json(200, R"({"api_token": "t2", "user": {"id": "7", "phone": "+1555"}})"));
    auto done = api.call("GET", link);
    EXPECT_EQ(page_message(done.body), "Successfully connected! You can close this tab and return to PeluNox Desktop.");
    // The id arrives as the string "7", not as a number, so it is left out of the account while
    // the sign-in still succeeds.
    EXPECT_EQ(api.account().user_id, std::nullopt);
    // Without a name or email the notification names the phone.
    ASSERT_TRUE(api.eventually([&] { return !api.notifications().empty(); }));
    // Just the start is compared, because the rest depends on the model sync, for which this test
    // sets no reply.
    EXPECT_TRUE(api.notifications()[0].second.starts_with("Connected as +1555. ")) << api.notifications()[0].second;

    // An unreachable service.
    unsigned short closed = free_port();
    // The maker address is changed while the manager is already running and still takes effect, so
    // it is not fixed at start.
    ScopedEnv gone("PELUNOX_MAKER_URL", "http://127.0.0.1:" + std::to_string(closed));
    const std::string other = api.json("POST", "/api/pelunox/login")["state"];
    auto r = api.call("GET", "/api/pelunox/callback?code=c&state=" + other);
    EXPECT_TRUE(page_message(r.body).starts_with("Could not reach PeluNox: ")) << r.body;
}

TEST(BrowserSignIn, NoGrantWhenTheHostedRelayIsOn)
{
    MakerApi api;
    write_text(bridge_config::BridgeConfig::path(api.dir.path), R"({"pelunox": {"enabled": true}})");
    const std::string state = api.json("POST", "/api/pelunox/login")["state"];
    api.call("GET", "/api/pelunox/callback?code=c&state=" + state);
    // Waiting for the notification shows that the background work got that far; without it, a
    // missing grant could just mean that nothing had run yet.
    ASSERT_TRUE(api.eventually([&] { return !api.notifications().empty(); }));
    // The notification comes before the grant would: nothing was asked.
    EXPECT_FALSE(api.maker.wait_for("POST", "/api/bridge/grant", 1, std::chrono::milliseconds(500)));
}

}  // namespace
}  // namespace pelunox::test
