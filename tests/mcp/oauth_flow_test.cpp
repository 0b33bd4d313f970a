// The OAuth sign-in of an MCP server as a whole, against the SDK test
// server's authorization side: the browser (an opener that follows the
// redirect) signs in, the token file is written, the manager presents the
// token, refreshes it once when it is due (also for two connections at
// once), and a server without a token is refused. Then the loopback
// callback with raw requests and its limits, and the refusals of the flow.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <thread>

#include "harness.hpp"
#include "http/client.hpp"
#include "mcp/manager.hpp"
#include "mcp/oauth_flow.hpp"
#include "mcp/oauth_tokens.hpp"
#include "platform/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp::oauth {
namespace {

namespace asio = boost::asio;
using test::Loop;
using namespace std::chrono_literals;

class McpSignInFlow : public testing::Test {
protected:
    pelunox::test::TempDir dir;
    std::filesystem::path tokens = dir.path() / "tokens";
    std::filesystem::path configs = dir.path() / "config/ai/mcp";
    pelunox::test::ScopedEnv env{"PELUNOX_MCP_TOKENS_DIR", tokens.string()};
    // The protection key of this test's own user folder.
    pelunox::test::ScopedEnv user_config{"XDG_CONFIG_HOME", (dir.path() / "user-config").string()};
    Loop loop;

    // A GET on the loop; follows redirects like a browser.
    http::FullResponse get(std::string url)
    {
        auto fetch = [](std::string url) -> asio::awaitable<http::FullResponse> {
            auto client_executor = co_await asio::this_coro::executor;
            http::Client client(client_executor,
                                {.timeout = std::chrono::seconds(20), .follow_redirects = true});
            http::Request request{.method = "GET", .url = url};
            auto reply = co_await client.fetch(std::move(request));
            http::FullResponse out;
            if (reply)
                out = std::move(*reply);
            co_return out;
        };
        return loop.run(fetch(std::move(url)));
    }

    void configure(const std::string& name, const std::string& url)
    {
        pelunox::test::write_text(configs / (name + ".toml"),
                                  "type = \"http\"\nurl = " + nlohmann::json(url).dump() + "\n");
    }
};

TEST_F(McpSignInFlow, SignsInThenConnectsAndRefreshesOnce)
{
    test::NodeTestServer node;
    const std::string mcp_url = node.url("/secure/mcp");
    auto stats = [&] { return Json::parse(get(node.url("/oauth/stats")).body); };

    // The browser: follows the authorization endpoint's 302 to the callback.
    std::promise<http::FullResponse> seen;
    auto executor = loop.executor();
    BrowserOpener browser = [&](const std::string& url) -> Result<void> {
        asio::co_spawn(
            executor,
            [&seen, url]() -> asio::awaitable<void> {
                auto client_executor = co_await asio::this_coro::executor;
                http::Client client(client_executor, {.follow_redirects = true});
                http::Request request{.method = "GET", .url = url};
                auto reply = co_await client.fetch(std::move(request));
                http::FullResponse page;
                if (reply)
                    page = std::move(*reply);
                seen.set_value(std::move(page));
            },
            asio::detached);
        return {};
    };
    auto signed_in = loop.run(run_mcp_auth_flow("secure", mcp_url, browser));
    ASSERT_TRUE(signed_in) << signed_in.error().message();
    EXPECT_EQ(seen.get_future().get().body, "MCP OAuth authentication finished. You can close this tab.\r\n");
    EXPECT_EQ(signed_in->server_name, "secure");
    EXPECT_TRUE(signed_in->redirect_uri.starts_with("http://127.0.0.1:"));
    EXPECT_TRUE(signed_in->redirect_uri.ends_with("/callback"));
    const std::string authorize = node.url("/authorize?client_id=pelunox&redirect_uri=http%3A%2F%2F127.0.0.1%3A");
    EXPECT_TRUE(signed_in->auth_url.starts_with(authorize)) << signed_in->auth_url;
    EXPECT_EQ(signed_in->token_path, tokens / "secure.json");
    EXPECT_EQ(stats()["exchanges"], 1);

    // The token file: the user's only, its members in the record's order.
    struct stat st {};
    ASSERT_EQ(::stat(signed_in->token_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Json file = Json::parse(pelunox::test::read_text(signed_in->token_path));
    std::vector<std::string> keys;
    for (auto it = file.begin(); it != file.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "expires_at", "scope", "server_name"}));
    // The tokens are stored protected, never in the clear.
    EXPECT_TRUE(file["access_token"].get<std::string>().starts_with("pnxp1:"));
    EXPECT_TRUE(file["refresh_token"].get<std::string>().starts_with("pnxp1:"));
    ASSERT_TRUE(get_mcp_token("secure"));
    EXPECT_TRUE(get_mcp_token("secure")->access_token.starts_with("at-"));
    EXPECT_EQ(pelunox::test::read_text(signed_in->token_path).find(get_mcp_token("secure")->access_token),
              std::string::npos);
    EXPECT_EQ(file["scope"], "mcp");
    EXPECT_EQ(file["server_name"], "secure");
    EXPECT_GE(file["expires_at"].get<uint64_t>(), now_seconds() + 3590);

    // The manager presents it; a server without a token is refused.
    configure("secure", mcp_url);
    configure("stranger", mcp_url);
    McpManager manager(configs);
    manager.reload_configs();
    testing::internal::CaptureStderr();
    auto stranger = loop.run(manager.connect_named("stranger"));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(stranger);
    EXPECT_NE(manager.server_status("stranger").display().find("401"), std::string::npos)
        << manager.server_status("stranger").display();
    EXPECT_NE(log.find("mcp: server 'stranger' failed to connect (transport http): "), std::string::npos) << log;
    ASSERT_TRUE(loop.run(manager.connect_named("secure")));
    auto echo = loop.run(manager.call_tool("mcp_secure_echo", Json{{"text", "signed in"}}));
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(*echo, "signed in");
    EXPECT_EQ(stats()["refreshes"], 0);

    // Due within 60 s: the next connection refreshes it first.
    auto due = [&] {
        auto token = get_mcp_token("secure");
        ASSERT_TRUE(token);
        token->expires_at = now_seconds() + 30;
        ASSERT_TRUE(store_mcp_token(*token));
    };
    due();
    const std::string before = get_mcp_token("secure")->access_token;
    ASSERT_TRUE(loop.run(manager.connect_named("secure")));
    EXPECT_EQ(stats()["refreshes"], 1);
    const std::string renewed = get_mcp_token("secure")->access_token;
    EXPECT_NE(renewed, before);

    // Two connections at once: one refresh, both connected (a refresh token
    // spent twice would be refused and leave one without a token).
    due();
    McpManager other(configs);
    other.reload_configs();
    auto both = [&]() -> asio::awaitable<std::pair<bool, bool>> {
        using namespace asio::experimental::awaitable_operators;
        auto mine = manager.connect_named("secure");
        auto theirs = other.connect_named("secure");
        auto [a, b] = co_await (std::move(mine) && std::move(theirs));
        co_return std::pair{bool(a), bool(b)};
    };
    auto [first, second] = loop.run(both());
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(stats()["refreshes"], 2);
    EXPECT_EQ(stats()["refused"], 0);
    for (auto* m : {&manager, &other})
        for (const auto& name : m->server_names())
            m->disconnect(name);
}

// A token that stops being accepted during a session is renewed once and
// the call goes through on the same session; one whose refresh is refused
// turns the server "needs sign-in" with the reason, and it is not tried
// again by itself.
TEST_F(McpSignInFlow, ATokenRefusedMidSessionIsRenewedOnce)
{
    test::NodeTestServer node;
    const std::string mcp_url = node.url("/secure/mcp");
    auto stats = [&] { return Json::parse(get(node.url("/oauth/stats")).body); };
    std::future<void> page;
    BrowserOpener browser = [&](const std::string& url) -> Result<void> {
        page = std::async(std::launch::async, [this, url] { (void)get(url); });
        return {};
    };
    auto signed_in = loop.run(run_mcp_auth_flow("secure", mcp_url, browser));
    page.get();
    ASSERT_TRUE(signed_in) << signed_in.error().message();
    configure("secure", mcp_url);
    McpManager manager(configs);
    manager.reload_configs();
    ASSERT_TRUE(loop.run(manager.connect_named("secure")));
    auto client = manager.client("secure");
    const std::string first = get_mcp_token("secure")->access_token;

    (void)get(node.url("/oauth/expire"));
    auto echo = loop.run(manager.call_tool("mcp_secure_echo", Json{{"text", "after expiry"}}));
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(*echo, "after expiry");
    EXPECT_EQ(stats()["refreshes"], 1);
    EXPECT_NE(get_mcp_token("secure")->access_token, first);
    EXPECT_EQ(manager.client("secure"), client) << "the same session goes on";
    // The next call uses the renewed token without another refresh.
    ASSERT_TRUE(loop.run(manager.call_tool("mcp_secure_echo", Json{{"text", "again"}})));
    EXPECT_EQ(stats()["refreshes"], 1);

    (void)get(node.url("/oauth/revoke"));
    auto refused = loop.run(manager.call_tool("mcp_secure_echo", Json{{"text", "revoked"}}));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("HTTP 401"), std::string::npos) << refused.error().message();
    EXPECT_TRUE(manager.server_status("secure").display().starts_with("needs sign-in ("))
        << manager.server_status("secure").display();
    loop.run(manager.revive_lost(1s));
    EXPECT_FALSE(manager.client("secure"));
    for (const auto& name : manager.server_names())
        manager.disconnect(name);
}

// What the callback listener does with one raw request.
enum class Answered { finished, not_found, nothing };
struct CallbackCase {
    std::string label;
    std::string request;  // sent as it stands
    bool hold_open;       // else the browser's sending side closes after it
    bool ignored;         // the sign-in goes on: a real callback follows on another connection
    std::string code;     // the code, when `error` is empty
    std::string error;    // the start of the error
    Answered answered;    // what the sender got
};

class McpCallback : public testing::Test {
protected:
    Loop loop;

    // Sends the raw bytes on a connection of their own and reads until the
    // listener closes it.
    static std::string send_raw(uint16_t port, const std::string& request, bool hold_open)
    {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(request), ec);
        if (!hold_open)
            socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        std::string answer;
        char buffer[512];
        for (size_t n; (n = socket.read_some(asio::buffer(buffer), ec)) > 0 || !ec;)
            answer.append(buffer, n);
        return answer;
    }

    // Sends `request`; for a request the listener must pass over, the real
    // callback follows on a second connection while the first is still
    // open. The flow's outcome and what the first sender got.
    std::pair<Result<std::string>, std::string> exchange(const CallbackCase& c, CallbackLimits limits)
    {
        auto listener = bind_callback_listener(loop.executor(), "http://127.0.0.1:0/callback");
        EXPECT_TRUE(listener);
        const uint16_t port = listener->port();
        std::string answer, real;
        std::thread stray([&] { answer = send_raw(port, c.request, c.hold_open); });
        std::thread browser;
        if (c.ignored)
            browser = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                real = send_raw(port, "GET /callback?code=real HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
            });
        auto outcome = loop.run(wait_for_authorization_code(std::move(*listener), limits));
        stray.join();
        if (browser.joinable())
            browser.join();
        if (c.ignored) {
            EXPECT_EQ(real, std::string(kCallbackAnswer));
        }
        return {std::move(outcome), answer};
    }
};

TEST_F(McpCallback, RawRequestsAndLimits)
{
    using enum Answered;
    const std::string long_line(9000, 'A');
    // Lines short each, the head too large in all.
    std::string many_headers = "GET /callback?code=c HTTP/1.1\r\n";
    for (int i = 0; i < 400; ++i)
        many_headers += "X-Filler: aaaaaaaaaaaaaaaaaaaa\r\n";
    many_headers += "\r\n";
    const std::vector<CallbackCase> cases = {
        {"code", "GET /callback?code=a%2Bb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, false, "a+b", "", finished},
        {"plus", "GET /callback?code=a+b&state=z HTTP/1.1\r\n\r\n", true, false, "a b", "", finished},
        {"empty code", "GET /callback?code= HTTP/1.1\r\n\r\n", true, false, "", "", finished},
        {"stream ends in the headers", "GET /callback?code=c1 HTTP/1.1\r\nHost: x\r\n", false, false, "c1", "",
         finished},
        {"denied", "GET /callback?error=access_denied HTTP/1.1\r\n\r\n", true, false, "",
         "OAuth callback did not contain an authorization code", finished},
        // Connections a browser opens besides the callback's own, and junk:
        // none of them ends the sign-in.
        {"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", true, true, "real", "", not_found},
        {"other path with a code", "GET /elsewhere?code=x HTTP/1.1\r\n\r\n", true, true, "real", "", not_found},
        {"bare connect, closed", "", false, true, "real", "", nothing},
        {"preconnect held silent", "", true, true, "real", "", nothing},
        {"headers never end", "GET /callback?code=c HTTP/1.1\r\nHost: x\r\n", true, true, "real", "", nothing},
        {"line too long", long_line, true, true, "real", "", nothing},
        {"head too large", many_headers, true, true, "real", "", nothing},
        {"header not UTF-8", "GET /callback?code=c HTTP/1.1\r\nX-Name: \xff\xfe\r\n\r\n", true, true, "real", "",
         nothing},
        {"bad target", "GET http://[::1 HTTP/1.1\r\n\r\n", true, true, "real", "", not_found},
    };
    CallbackLimits limits;
    limits.read = 500ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto started = std::chrono::steady_clock::now();
        auto [outcome, answer] = exchange(c, limits);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        if (c.error.empty()) {
            ASSERT_TRUE(outcome) << outcome.error().message();
            EXPECT_EQ(*outcome, c.code);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(outcome.error().message().starts_with(c.error)) << outcome.error().message();
        }
        switch (c.answered) {
        case finished: EXPECT_EQ(answer, std::string(kCallbackAnswer)); break;
        case not_found: EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << answer; break;
        case nothing: EXPECT_EQ(answer, ""); break;
        }
    }
    EXPECT_EQ(kCallbackAnswer.size(), 139u);

    // Only the callback with the flow's state ends a wait that names one.
    auto stated = bind_callback_listener(loop.executor(), "http://127.0.0.1:0/callback");
    ASSERT_TRUE(stated);
    const uint16_t port = stated->port();
    std::string foreign, own;
    std::thread senders([&] {
        foreign = send_raw(port, "GET /callback?code=theirs&state=other HTTP/1.1\r\n\r\n", true);
        own = send_raw(port, "GET /callback?code=mine&state=s1 HTTP/1.1\r\n\r\n", true);
    });
    auto target = loop.run(wait_for_callback_target(*stated, limits, std::string("s1")));
    senders.join();
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(*target, "/callback?code=mine&state=s1");
    EXPECT_TRUE(foreign.starts_with("HTTP/1.1 404 Not Found\r\n")) << foreign;
    EXPECT_EQ(own, std::string(kCallbackAnswer));

    // Nobody comes: the wait ends at its limit.
    auto listener = bind_callback_listener(loop.executor(), "http://127.0.0.1:0/callback");
    ASSERT_TRUE(listener);
    limits.accept = 300ms;
    auto lonely = loop.run(wait_for_authorization_code(*listener, limits));
    ASSERT_FALSE(lonely);
    EXPECT_EQ(lonely.error().message(), "Timeout waiting for OAuth callback");
}

TEST_F(McpCallback, ListenerAndFlowRefusals)
{
    auto refused = [&](const std::string& uri) {
        auto r = bind_callback_listener(loop.executor(), uri);
        return r ? std::string("bound") : r.error().message();
    };
    EXPECT_TRUE(refused("not a uri").starts_with("Failed to parse redirect URI 'not a uri': "));
    EXPECT_EQ(refused("file:///callback"), "Redirect URI 'file:///callback' is missing host");
    EXPECT_EQ(refused("x-app://127.0.0.1/callback"), "Redirect URI 'x-app://127.0.0.1/callback' is missing port");
    auto held = bind_callback_listener(loop.executor(), "http://127.0.0.1:0");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->expected_path, "/callback");
    const std::string port = std::to_string(held->port());
    EXPECT_TRUE(refused("http://127.0.0.1:" + port + "/callback")
                    .starts_with("Failed to bind OAuth callback listener on 127.0.0.1:" + port + ": "));

    // The flow keeps its port from the moment it is chosen.
    pelunox::test::ScriptedServer metadata;
    metadata.on_request([&](const pelunox::test::Received&) {
        return pelunox::test::Reply::json(200, "{\"authorization_endpoint\":\"http://example.com/authorize\","
                                               "\"token_endpoint\":\"" + metadata.url("/token") + "\"}");
    });
    auto session = loop.run(begin_mcp_auth("docs", metadata.url("/mcp")));
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(session->authorization_endpoint, "http://example.com/authorize");
    EXPECT_EQ(refused(session->redirect_uri).rfind("Failed to bind OAuth callback listener on 127.0.0.1:", 0), 0u);
    // On a port of the manager's services' block, which the model's
    // processes cannot connect to.
    const auto redirect_port = static_cast<std::uint16_t>(
        std::stoi(session->redirect_uri.substr(std::string_view("http://127.0.0.1:").size())));
    EXPECT_TRUE(platform::service_ports().contains(redirect_port)) << session->redirect_uri;

    // No browser for an authorization endpoint off this machine over http,
    // and none that cannot start; the listener is let go either way.
    bool opened = false;
    BrowserOpener record = [&](const std::string&) -> Result<void> {
        opened = true;
        return {};
    };
    auto offsite = loop.run(run_mcp_auth_session(*session, record));
    ASSERT_FALSE(offsite);
    EXPECT_EQ(offsite.error().message(), "Failed to open browser for OAuth: the authorization endpoint "
                                         "http://example.com/authorize is neither https nor on this machine");
    EXPECT_FALSE(opened);
    EXPECT_EQ(refused(session->redirect_uri), "bound");

    auto local = loop.run(begin_mcp_auth("docs", metadata.url("/mcp")));
    ASSERT_TRUE(local);
    local->authorization_endpoint = metadata.url("/authorize");
    BrowserOpener broken = [](const std::string&) -> Result<void> { return fail("no display"); };
    auto blind = loop.run(run_mcp_auth_session(*local, broken));
    ASSERT_FALSE(blind);
    EXPECT_EQ(blind.error().message(), "Failed to open browser for OAuth: no display");
    EXPECT_EQ(refused(local->redirect_uri), "bound");
}

}  // namespace
}  // namespace pelunox::mcp::oauth
