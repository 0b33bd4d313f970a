/*
 * Starts real servers on the loopback interface and checks, over HTTP, how they route, screen,
 * hold back and send requests and answers. Most tests build a Router or take the shared routing
 * fixture, hand it to a TestServer with the options under test, and compare status, headers and
 * body with a table of cases. Simple exchanges go through http_call; tests that need one
 * connection kept open, a small receive buffer or a late read use a Beast socket of their own. The
 * start gate tests share gates, a slot and atomic counters between the test thread and the
 * server's handlers, so there the order of opening, setting and joining matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "api/sse.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "core/blocking.hpp"
#include "core/text/base64.hpp"
#include "support/eventually.hpp"

using namespace pelunox;
using namespace pelunox::api;
using pelunox::test::http_call;

namespace {

// Makes a handler that answers with its own name and the parameters it was given, so that a test
// can tell from the body which route won and what it captured. The name is held by value, since
// the handler lives on in the router after this call has returned.
Handler named(std::string name)
{
    return [name](Request& req) {
        // Begins as an array so that a route without parameters answers [] and not null; the
        // routing test reads the field as a list of strings. Each entry has the form key=value, in
        // the order of req.params.
        Json params = Json::array();
        for (auto& [k, v] : req.params)
            params.push_back(k + "=" + v);
        return json_response(200, Json{{"h", name}, {"params", params}});
    };
}

// Overlaps its patterns on purpose: open-folder lies beside {name}, bulk beside {model_id}, and
// the tunnel route beside the proxy's catch-all. The tables below depend on these overlaps and
// also on the order of adding: POST /api/agents is added before GET, and the Allow value expected
// there is POST,GET,HEAD.
Router routing_fixture()
{
    Router r;
    // ASSERT_TRUE returns from the function it stands in, which must return void; inside this
    // lambda a refused route marks the test as failed, but the remaining routes are still added
    // and the router is still returned.
    auto add = [&](RouteMethod m, const char* p, const char* name) { ASSERT_TRUE(r.add(m, p, named(name))); };
    add(RouteMethod::Get, "/api/health", "health");
    add(RouteMethod::Post, "/api/agents", "save_agent");
    add(RouteMethod::Get, "/api/agents", "list_agents");
    add(RouteMethod::Delete, "/api/agents/{name}", "delete_agent");
    add(RouteMethod::Post, "/api/agents/open-folder", "open_folder");
    add(RouteMethod::Post, "/api/providers/{pid}/models", "add_model");
    add(RouteMethod::Delete, "/api/providers/{pid}/models/{model_id}", "remove_model");
    add(RouteMethod::Post, "/api/providers/{pid}/models/bulk", "bulk");
    add(RouteMethod::Get, "/api/remote/{service}/api/sessions/{sid}/events", "tunnel");
    // Any takes each method, but only for paths that no more specific pattern claims: POST on the
    // tunnel's path is answered 405, not passed on to this route.
    add(RouteMethod::Any, "/api/remote/{service}/api/{*path}", "proxy");
    add(RouteMethod::Delete, "/api/fs-inputs/{id}/ignore/{pattern}", "unignore");
    return r;
}

// A connection to a test server whose reads give up after 20 s, with a
// receive buffer of `receive_buffer` bytes (a slow reader's) when not 0.
boost::asio::ip::tcp::socket connect_reader(boost::asio::io_context& io, unsigned short port, int receive_buffer = 0)
{
    // The socket is opened by hand rather than by connect() because the receive buffer has to be
    // set between the two: TCP settles its window scaling during the handshake, so a size set
    // after connecting could come too late to slow the server down.
    boost::asio::ip::tcp::socket sock(io);
    sock.open(boost::asio::ip::tcp::v4());
    if (receive_buffer)
        sock.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    test::set_socket_timeout(sock.native_handle(), std::chrono::seconds(20));
    return sock;
}

// A body read whole is `whole`, or where it first differs.
void expect_whole_body(const std::string& body, const std::string& whole)
{
    // The sizes are compared first and with ASSERT, because std::mismatch below walks the length
    // of `whole` through `body` and would run past the end of a shorter one. The ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(body.size(), whole.size());
    // Compares with == inside EXPECT_TRUE, so that a failure prints the offset of the first
    // difference instead of two bodies of several megabytes. The offset is worked out only when
    // the check fails.
    EXPECT_TRUE(body == whole) << "the body differs from byte "
                               << std::mismatch(whole.begin(), whole.end(), body.begin()).first - whole.begin();
}

// HEAD of `path` answers the whole body's length and no body.
void expect_head_of(unsigned short port, const std::string& path, size_t length)
{
    auto head = http_call(port, "HEAD", path);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(length));
    EXPECT_TRUE(head.body.empty());
}

}  // namespace

// Shows that the path picks the route before the method is looked at. DELETE
// /api/agents/open-folder is 405 with Allow POST, and does not fall back to delete_agent with
// name=open-folder. Backtracking is for paths alone: /api/remote/x/api/sessions/y/other fits the
// tunnel up to its last segment, fails on "other" against "events", and then goes to the proxy
// with path=sessions/y/other.
TEST(Router, MatchesByPreferenceWithBacktracking)
{
    test::TestServer server(routing_fixture());
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        const char* handler;  // or the Allow header for 405
        std::vector<std::string> params;
    };
    // Segments are split before they are decoded: a%2Fb%3F stays one segment and arrives as a/b?,
    // while a/b is two segments and matches nothing. %FF decodes to a byte that is not valid UTF-8
    // and gives 400. A trailing slash makes another path, and the catch-all needs at least one
    // character, so /api/remote/x/api/ is 404.
    const Case cases[] = {
        {"GET", "/api/health", 200, "health", {}},
        {"GET", "/api/health/", 404, "", {}},
        {"GET", "/api/nothing", 404, "", {}},
        {"GET", "/index.html", 404, "", {}},
        {"POST", "/api/health", 405, "GET,HEAD", {}},
        {"GET", "/api/agents", 200, "list_agents", {}},
        {"POST", "/api/agents", 200, "save_agent", {}},
        {"PUT", "/api/agents", 405, "POST,GET,HEAD", {}},
        {"DELETE", "/api/agents/open-folder", 405, "POST", {}},
        {"DELETE", "/api/agents/bob", 200, "delete_agent", {"name=bob"}},
        {"DELETE", "/api/providers/p1/models/bulk", 405, "POST", {}},
        {"DELETE", "/api/providers/p1/models/m%201", 200, "remove_model", {"pid=p1", "model_id=m 1"}},
        {"POST", "/api/providers/p1/models/bulk", 200, "bulk", {"pid=p1"}},
        {"GET", "/api/remote/x/api/sessions/y/events", 200, "tunnel", {"service=x", "sid=y"}},
        {"POST", "/api/remote/x/api/sessions/y/events", 405, "GET,HEAD", {}},
        {"GET", "/api/remote/x/api/sessions/y/other", 200, "proxy", {"service=x", "path=sessions/y/other"}},
        {"PATCH", "/api/remote/x/api/a", 200, "proxy", {"service=x", "path=a"}},
        {"GET", "/api/remote/x/api/", 404, "", {}},
        {"DELETE", "/api/fs-inputs/e1/ignore/a%2Fb%3F", 200, "unignore", {"id=e1", "pattern=a/b?"}},
        {"DELETE", "/api/fs-inputs/e1/ignore/a/b", 404, "", {}},
        {"DELETE", "/api/fs-inputs/e1/ignore/%FF", 400, "", {}},
    };
    for (const auto& c : cases) {
        auto res = http_call(server.port, c.method, c.target);
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // An ASSERT, because the branches below follow the expected status: parsing the empty body
        // of an unexpected 404 as JSON would throw and hide the real difference. It ends the whole
        // table at the first wrong status.
        ASSERT_EQ(res.status, c.status);
        if (c.status == 200) {
            auto body = Json::parse(res.body);
            EXPECT_EQ(body["h"], c.handler);
            EXPECT_EQ(body["params"].get<std::vector<std::string>>(), c.params);
        } else if (c.status == 405) {
            EXPECT_EQ(res.header("allow"), c.handler);
            EXPECT_TRUE(res.body.empty());
        } else if (c.status == 404) {
            EXPECT_TRUE(res.body.empty());
        }
    }
}

// Compares HEAD with a GET of the same path, so the expected length comes from the server's own
// answer and not from a written number. The second half sends three requests through one socket,
// which works only if the server leaves the connection open after each answer.
TEST(Router, HeadAnswersLikeGetWithoutBodyAndKeepAliveServesMany)
{
    test::TestServer server(routing_fixture());
    auto get = http_call(server.port, "GET", "/api/health");
    auto head = http_call(server.port, "HEAD", "/api/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));

    // Several requests on one connection.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), server.port});
    // One buffer serves all reads of this connection. A read may take more bytes from the socket
    // than its response needs, and what is left over belongs to the next response; a new buffer in
    // each round would lose it.
    boost::beast::flat_buffer buf;
    for (int i = 0; i < 3; ++i) {
        boost::beast::http::request<boost::beast::http::empty_body> req{boost::beast::http::verb::get, "/api/health",
                                                                        11};
        req.set(boost::beast::http::field::host, "127.0.0.1");
        boost::beast::http::write(sock, req);
        boost::beast::http::response<boost::beast::http::string_body> res;
        boost::beast::http::read(sock, buf, res);
        EXPECT_EQ(res.result_int(), 200);
        EXPECT_TRUE(res.keep_alive());
    }
}

// Conflicts are judged by shape and method, not by parameter names: GET /a/{y} is refused after
// GET /a/{x}, yet POST /a/{y} is accepted with its own name for the same place. A catch-all must
// be the last segment, a pattern must begin with a slash, and a path taken by Any leaves no room
// for a single method.
TEST(Router, RejectsConflictsAndBadPatterns)
{
    Router r;
    EXPECT_TRUE(r.add(RouteMethod::Get, "/a/{x}", named("a")));
    EXPECT_FALSE(r.add(RouteMethod::Get, "/a/{y}", named("b")));
    EXPECT_TRUE(r.add(RouteMethod::Post, "/a/{y}", named("c")));
    EXPECT_FALSE(r.add(RouteMethod::Get, "/b/{*rest}/c", named("d")));
    EXPECT_FALSE(r.add(RouteMethod::Get, "b", named("e")));
    EXPECT_TRUE(r.add(RouteMethod::Any, "/c", named("f")));
    EXPECT_FALSE(r.add(RouteMethod::Get, "/c", named("g")));
}

TEST(Middleware, OriginHostAndCorsTable)
{
    test::TestServer server(routing_fixture());
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port);
    const std::string own_localhost = "http://localhost:" + std::to_string(server.port);
    struct Case {
        const char* what;
        std::string method;
        // A list of pairs and not a map, since some cases send the same field twice and the order
        // of the two is part of the case.
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
        std::string allow_origin;
    };
    const Case cases[] = {
        {"no origin (cli, scripts)", "GET", {}, 200, ""},
        {"own origin", "GET", {{"Origin", own}}, 200, own},
        {"own origin by name", "POST", {{"Origin", own_localhost}}, 200, own_localhost},
        {"foreign origin", "GET", {{"Origin", "https://evil.example"}}, 403, ""},
        {"foreign origin, body-less POST", "POST", {{"Origin", "http://evil.example"}}, 403, ""},
        {"own host, other port", "GET", {{"Origin", "http://127.0.0.1:1"}}, 403, ""},
        {"null origin", "GET", {{"Origin", "null"}}, 403, ""},
        {"foreign host (DNS rebinding)", "GET", {{"Host", "evil.example:8090"}}, 403, ""},
        {"loopback host by name", "GET", {{"Host", "localhost:8090"}}, 200, ""},
        {"IPv6 loopback host", "GET", {{"Host", "[::1]:8090"}}, 200, ""},
        {"loopback host, empty port", "GET", {{"Host", "127.0.0.1:"}}, 200, ""},
        {"user information before a foreign host", "GET", {{"Host", "127.0.0.1:8090@evil.example"}}, 403, ""},
        {"user information without a port", "GET", {{"Host", "127.0.0.1@evil.example"}}, 403, ""},
        {"port that is not a number", "GET", {{"Host", "localhost:80x"}}, 403, ""},
        {"text after an IPv6 literal", "GET", {{"Host", "[::1]evil.example"}}, 403, ""},
        {"two ports", "GET", {{"Host", "127.0.0.1:1:2"}}, 403, ""},
        {"a path in the host", "GET", {{"Host", "127.0.0.1/evil.example"}}, 403, ""},
        {"a request of the model's web tools", "GET", {{"x-pelunox-model-fetch", "1"}}, 403, ""},
        // Two Host fields: whichever comes first, the request is not served.
        {"own host, then a foreign one", "GET", {{"Host", "127.0.0.1:8090"}, {"Host", "evil.example"}}, 400, ""},
        {"a foreign host, then own", "GET", {{"Host", "evil.example"}, {"Host", "127.0.0.1:8090"}}, 400, ""},
        {"own host twice", "GET", {{"Host", "localhost:8090"}, {"host", "localhost:8090"}}, 400, ""},
        {"own host twice, own origin", "GET", {{"Host", "127.0.0.1"}, {"Host", "127.0.0.1"}, {"Origin", own}}, 400, ""},
        {"own origin, then a foreign one", "GET", {{"Origin", own}, {"Origin", "https://evil.example"}}, 400, ""},
        {"a foreign origin, then own", "GET", {{"Origin", "https://evil.example"}, {"Origin", own}}, 400, ""},
        {"preflight from own origin", "OPTIONS", {{"Origin", own}}, 200, own},
        {"preflight from foreign origin", "OPTIONS", {{"Origin", "https://evil.example"}}, 403, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The POST cases go to /api/agents because /api/health has only a GET route; there an
        // accepted POST would end in 405 and hide the result of the origin check. OPTIONS needs no
        // route of its own.
        auto target = c.method == "POST" ? "/api/agents" : "/api/health";
        auto res = http_call(server.port, c.method, target, c.headers);
        EXPECT_EQ(res.status, c.status);
        // Checked for refused requests as well: their expected value is empty, so a refusal that
        // still granted the origin would fail here. When an origin is granted, the answer repeats
        // it exactly as sent, by address or by name.
        EXPECT_EQ(res.header("access-control-allow-origin"), c.allow_origin);
        if (c.status == 200) {
            EXPECT_EQ(res.header("vary"), "origin, access-control-request-method, access-control-request-headers");
        }
        if (c.status == 403 || c.status == 400) {
            EXPECT_NE(res.body.find("\"error\""), std::string::npos);
        }
    }
    // The preflight has no body; the methods and headers a page may use come in its header fields.
    // Both lists are compared as exact text, so a change in their order fails as well.
    auto pre = http_call(server.port, "OPTIONS", "/api/health", {{"Origin", own}});
    EXPECT_TRUE(pre.body.empty());
    EXPECT_EQ(pre.header("access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    EXPECT_EQ(pre.header("access-control-allow-headers"), "content-type,authorization,x-company-id");
}

TEST(Middleware, PasswordTable)
{
    SecurityOptions sec;
    sec.password = "s3cret";
    test::TestServer server(routing_fixture(), sec);
    auto basic = [](const std::string& user_pass) { return "Basic " + base64_encode(user_pass); };
    struct Case {
        const char* what;
        std::string method, target;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
    };
    const Case cases[] = {
        {"right password, empty user", "GET", "/api/agents", {{"Authorization", basic(":s3cret")}}, 200},
        {"any user name", "GET", "/api/agents", {{"Authorization", basic("me:s3cret")}}, 200},
        {"lower-case scheme", "GET", "/api/agents", {{"Authorization", "basic " + base64_encode(":s3cret")}}, 200},
        {"upper-case scheme, spaces around", "GET", "/api/agents",
         {{"Authorization", "  BASIC   " + base64_encode("x:s3cret") + " "}}, 200},
        {"the password is all after the first colon", "GET", "/api/agents",
         {{"Authorization", basic("me:s3cret:")}}, 401},
        {"no colon", "GET", "/api/agents", {{"Authorization", basic("s3cret")}}, 401},
        {"password as the user name", "GET", "/api/agents", {{"Authorization", basic("s3cret:")}}, 401},
        {"another scheme", "GET", "/api/agents", {{"Authorization", "Bearer " + base64_encode(":s3cret")}}, 401},
        {"not base64", "GET", "/api/agents", {{"Authorization", "Basic :s3cret"}}, 401},
        {"wrong password", "GET", "/api/agents", {{"Authorization", basic(":s3crex")}}, 401},
        {"no header", "POST", "/api/agents", {}, 401},
        {"OPTIONS passes", "OPTIONS", "/api/agents", {}, 200},
        {"health passes", "GET", "/api/health", {}, 200},
        {"HEAD health passes", "HEAD", "/api/health", {}, 200},
        {"with a password a foreign Host is allowed", "GET", "/api/agents",
         {{"Authorization", basic(":s3cret")}, {"Host", "192.168.1.5:8090"}}, 200},
        {"with a password the page's own host is an allowed origin", "GET", "/api/agents",
         {{"Authorization", basic(":s3cret")}, {"Host", "192.168.1.5:8090"}, {"Origin", "http://192.168.1.5:8090"}},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = http_call(server.port, c.method, c.target, c.headers);
        EXPECT_EQ(res.status, c.status);
        // The refusal is compared in full: the Basic challenge is what makes a browser ask for the
        // password, and the body is the exact JSON text.
        if (c.status == 401) {
            EXPECT_EQ(res.header("www-authenticate"), "Basic realm=\"PeluNox\"");
            EXPECT_EQ(res.header("content-type"), "application/json");
            EXPECT_EQ(res.body, R"({"error":"Unauthorized"})");
        }
    }
}

// The forms in which the user's credential is given and refused; with the
// API password set, either passes.
TEST(Middleware, CredentialTable)
{
    // A run of one letter makes the length cases strict: the token with one more "e" and the token
    // without its first character agree with the real one in each place they share, and differ
    // only in length. The plugin's token has another letter and another length, so it cannot be
    // mistaken for either.
    const std::string token(64, 'e');
    const std::string plugin(48, 'p');
    for (bool with_password : {false, true}) {
        SCOPED_TRACE(with_password ? "with the password" : "without a password");
        // Declared before the server and new in each round. The options hold a plain pointer to
        // it, so it must outlive the server; locals are destroyed in reverse order, which ends the
        // server first.
        PageCredentials pages;
        SecurityOptions sec;
        sec.token = token;
        sec.pages = &pages;
        if (with_password)
            sec.password = "s3cret";
        // A plugin's token is recognised but not accepted here: it gives 403, where an unknown
        // credential gives 401. The user's token in another Authorization field of the same
        // request still wins, and the answer is then 200.
        sec.is_plugin_token = [plugin](std::string_view given) { return given == plugin; };
        test::TestServer server(routing_fixture(), sec);
        const std::string cookie = fmt::format("pelunox_page_{}", server.port);
        // Keys belong to a port. The same store also opens one for the next port, so the cases can
        // show that the right cookie name with that key, and the right key under the other port's
        // cookie name, are both refused.
        const std::string key = pages.open_key(server.port);
        const std::string other_port_key = pages.open_key(server.port + 1);
        struct Case {
            const char* what;
            std::vector<std::pair<std::string, std::string>> headers;
            unsigned status;
        };
        const Case cases[] = {
            {"bearer", {{"Authorization", "Bearer " + token}}, 200},
            {"the scheme in any case, spaces around", {{"Authorization", "  bEaReR   " + token + " "}}, 200},
            {"in a second field",
             {{"Authorization", "Basic " + base64_encode(":x")}, {"Authorization", "Bearer " + token}},
             200},
            {"the page's key as its cookie, among others", {{"Cookie", "a=1; " + cookie + "=" + key + "; b=2"}}, 200},
            {"the page's key as a bearer value", {{"Authorization", "Bearer " + key}}, 200},
            {"the password", {{"Authorization", "Basic " + base64_encode(":s3cret")}}, with_password ? 200u : 401u},
            {"none", {}, 401},
            {"one character more", {{"Authorization", "Bearer " + token + "e"}}, 401},
            {"one character less", {{"Authorization", "Bearer " + token.substr(1)}}, 401},
            {"the scheme alone", {{"Authorization", "Bearer"}}, 401},
            {"as Basic", {{"Authorization", "Basic " + token}}, 401},
            {"the user's token as the page's cookie", {{"Cookie", cookie + "=" + token}}, 401},
            {"the user's token in the cookie of earlier versions",
             {{"Cookie", fmt::format("pelunox_token_{}={}", server.port, token)}},
             401},
            {"the key in the cookie of another port",
             {{"Cookie", fmt::format("pelunox_page_{}={}", server.port + 1, key)}},
             401},
            {"a key of another port", {{"Cookie", cookie + "=" + other_port_key}}, 401},
            {"a key of another port as a bearer value", {{"Authorization", "Bearer " + other_port_key}}, 401},
            {"a cookie of the same name, another value", {{"Cookie", cookie + "=" + plugin}}, 401},
            {"the key with one character less", {{"Cookie", cookie + "=" + key.substr(1)}}, 401},
            {"a plugin's token", {{"Authorization", "Bearer " + plugin}}, 403},
            {"a plugin's token beside a wrong one",
             {{"Authorization", "Bearer x"}, {"Authorization", "Bearer " + plugin}},
             403},
            {"a plugin's token beside the user's",
             {{"Authorization", "Bearer " + plugin}, {"Authorization", "Bearer " + token}},
             200},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto headers = c.headers;
            if (std::none_of(headers.begin(), headers.end(), [](auto& h) { return h.first == "Authorization"; }))
                headers.emplace_back("Authorization", "");
            auto res = http_call(server.port, "GET", "/api/agents", headers);
            EXPECT_EQ(res.status, c.status) << res.body;
            if (c.status == 401) {
                // The challenge names the way in that this server offers: Basic when a password is
                // set, Bearer when there is only the token. The body, in both rounds, names the
                // command that opens the interface.
                EXPECT_EQ(res.header("www-authenticate"),
                          with_password ? "Basic realm=\"PeluNox\"" : "Bearer realm=\"PeluNox\"");
                EXPECT_NE(res.body.find("pelunox web"), std::string::npos) << res.body;
            }
        }
        // What goes without it.
        EXPECT_EQ(http_call(server.port, "GET", "/api/health", {{"Authorization", ""}}).status, 200u);
        EXPECT_EQ(http_call(server.port, "OPTIONS", "/api/agents", {{"Authorization", ""}}).status, 200u);
    }
}

namespace {

// A clock of the test's, moved by hand.
struct TestClock {
    // Nanoseconds, starting at one second. The counter is shared, so each clock handed out follows
    // advance() whoever holds it, and it is atomic because server threads read it while the test
    // thread moves it.
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    PageCredentials::Clock clock() const
    {
        // Captures the shared counter and not `this`, so the clock stays usable even if the
        // TestClock is gone first.
        return [ns = ns] { return std::chrono::nanoseconds(ns->load()); };
    }
    void advance(std::chrono::nanoseconds by) { *ns += by.count(); }
};

// The cookies of a Set-Cookie answer (the client joins repeated fields
// with ", "; none of these cookies holds a comma).
std::vector<std::string> set_cookies(const test::HttpResult& res)
{
    std::vector<std::string> out;
    const std::string joined = res.header("set-cookie");
    // A view into `joined`, which is why the header is first kept in a local string. For "a=1;
    // Path=/, b=2" the loop cuts at the comma, gives "a=1; Path=/" and goes on with "b=2"; there
    // find() returns npos, substr takes all that is left, and the empty view ends the loop.
    std::string_view rest = joined;
    while (!rest.empty()) {
        auto at = rest.find(", ");
        out.emplace_back(rest.substr(0, at));
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 2);
    }
    return out;
}

// Looks for an attribute whatever its case. The leading "; " keeps the cookie's own name and
// value, which come first, from matching. A bare name also matches with a value after it: Max-Age
// is found in "; Max-Age=0".
bool has_attribute(const std::string& cookie, std::string_view name)
{
    std::string lower;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char c : cookie)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string wanted;
    for (char c : name)
        wanted += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("; " + wanted) != std::string::npos;
}

}  // namespace

// A one-time link: its code is good once and for two minutes; the cookie it
// sets is a key of the page's own, a session cookie that ends after a day
// without use and lasts while the page uses it.
TEST(Middleware, OneTimeLinkAndPageKeyEndByTheClock)
{
    using namespace std::chrono_literals;
    // Clock, store and server are declared in the order in which each uses the one before, so they
    // are destroyed the other way round and the server never outlives the store it points to.
    TestClock time;
    PageCredentials pages(time.clock());
    SecurityOptions sec;
    sec.token = std::string(64, 'e');
    sec.pages = &pages;
    test::TestServer server(routing_fixture(), sec);
    const std::string name = fmt::format("pelunox_page_{}", server.port);
    auto agents = [&](const std::vector<std::pair<std::string, std::string>>& headers) {
        auto with = headers;
        with.emplace_back("Authorization", "");
        return http_call(server.port, "GET", "/api/agents", with).status;
    };

    // A code used this long after it was made opens the interface or not.
    struct Age {
        std::chrono::nanoseconds after;
        bool opens;
    };
    // The ages stand on both sides of the limit: 120 s less one nanosecond still opens, exactly
    // 120 s does not. Each round makes its own code and then moves the shared clock on, so time
    // adds up over the rounds while each code's age is still the one in the table.
    for (auto [after, opens] :
         {Age{0s, true}, Age{119s, true}, Age{120s - 1ns, true}, Age{120s, false}, Age{15min, false}}) {
        SCOPED_TRACE(fmt::format("{} ns after it was made", after.count()));
        const std::string code = pages.mint_code();
        time.advance(after);
        // The empty Authorization makes the code the only credential of the request, so a 200 can
        // come from nothing else.
        auto opened = http_call(server.port, "GET", "/open?code=" + code, {{"Authorization", ""}});
        if (!opens) {
            EXPECT_EQ(opened.status, 401u);
            EXPECT_TRUE(set_cookies(opened).empty()) << opened.header("set-cookie");
            EXPECT_NE(opened.body.find("no longer known"), std::string::npos) << opened.body;
            continue;
        }
        EXPECT_EQ(opened.status, 200u);
        EXPECT_NE(opened.body.find("location.replace(\"/\")"), std::string::npos) << opened.body;
        auto cookies = set_cookies(opened);
        // An ASSERT, as both cookies are read by index below. Their order is fixed: the page's key
        // first, the cleared token second.
        ASSERT_EQ(cookies.size(), 2u) << opened.header("set-cookie");
        // The page's key: not the user's token, in memory of the browser only.
        const std::string& page = cookies[0];
        ASSERT_TRUE(page.starts_with(name + "=")) << page;
        // Takes what lies between "name=" and the first semicolon. With a name of 17 characters
        // and "name=abcd; Path=/", the key starts at 18, the semicolon is at 22, and the length is
        // 22 - 17 - 1 = 4.
        const std::string key = page.substr(name.size() + 1, page.find(';') - name.size() - 1);
        EXPECT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        EXPECT_EQ(page.find(*sec.token), std::string::npos) << page;
        EXPECT_FALSE(has_attribute(page, "Max-Age")) << page;
        EXPECT_FALSE(has_attribute(page, "Expires")) << page;
        for (auto attribute : {"HttpOnly", "SameSite=Strict", "Path=/"})
            EXPECT_TRUE(has_attribute(page, attribute)) << page;
        // The token an earlier version kept in the browser is cleared.
        EXPECT_EQ(cookies[1],
                  fmt::format("pelunox_token_{}=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0", server.port));
        // The key is used as a browser would use it, by its cookie alone, to show that the cookie
        // just set opens the API and not merely that it looks right.
        EXPECT_EQ(agents({{"Cookie", name + "=" + key}}), 200u);
        // Once only, however young.
        EXPECT_EQ(http_call(server.port, "GET", "/open?code=" + code, {{"Authorization", ""}}).status, 401u);
    }

    // A key that is used keeps working day after day; one left alone for a
    // day does not, as a cookie or as a bearer value.
    const std::string used = pages.open_key(server.port);
    const std::string idle = pages.open_key(server.port);
    const std::string idle_bearer = pages.open_key(server.port);
    // Each step is one minute short of a day, and the request after it renews the key. After three
    // steps the key is 71 h 57 min old and still good, which shows that the day runs from the last
    // use and not from the opening.
    for (int day = 0; day < 3; ++day) {
        time.advance(23h + 59min);
        EXPECT_EQ(agents({{"Cookie", name + "=" + used}}), 200u) << "day " << day;
    }
    // The limit itself: 24 h less one nanosecond after the last use still passes and renews the
    // key again, so the next step of exactly 24 h is measured from here and ends it.
    time.advance(24h - 1ns);
    EXPECT_EQ(agents({{"Cookie", name + "=" + used}}), 200u);
    time.advance(24h);
    EXPECT_EQ(agents({{"Cookie", name + "=" + used}}), 401u);
    EXPECT_EQ(agents({{"Cookie", name + "=" + idle}}), 401u);
    EXPECT_EQ(agents({{"Authorization", "Bearer " + idle_bearer}}), 401u);
    // Ended is ended: the clock going on does not bring it back.
    EXPECT_FALSE(pages.use_key(server.port, used));

    // Another instance (a manager started again) knows none of them.
    PageCredentials restarted(time.clock());
    // The key is opened after all the clock steps and is first shown to work in its own store.
    // Both stores read the same clock, so age cannot be what makes the second one refuse it; keys
    // and codes live only in the instance that made them.
    const std::string fresh = pages.open_key(server.port);
    EXPECT_TRUE(pages.use_key(server.port, fresh));
    EXPECT_FALSE(restarted.use_key(server.port, fresh));
    EXPECT_FALSE(restarted.take_code(pages.mint_code()));
}

// A refusal of the credential reaches a page of a granted origin (the
// desktop window's, of another origin than the manager's) as a 401 it may
// read, with the credential it asks for; another origin still gets nothing.
TEST(Middleware, ARefusalIsReadByThePageOfAGrantedOrigin)
{
    SecurityOptions sec;
    sec.token = std::string(64, 'e');
    sec.extra_origins = {"pelunox-app://ui"};
    PageCredentials pages;
    sec.pages = &pages;
    test::TestServer server(routing_fixture(), sec);
    struct Case {
        const char* origin;
        unsigned status;
        const char* allowed;
    };
    // An empty origin means that no Origin field is sent at all. That request is still asked for
    // its credential with 401, while the foreign origin gets 403 before the credential counts.
    for (auto [origin, status, allowed] :
         {Case{"pelunox-app://ui", 401, "pelunox-app://ui"}, Case{"http://evil.example", 403, ""}, Case{"", 401, ""}}) {
        SCOPED_TRACE(origin);
        std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", ""}};
        if (*origin)
            headers.emplace_back("Origin", origin);
        auto res = http_call(server.port, "GET", "/api/agents", headers);
        EXPECT_EQ(res.status, status);
        EXPECT_EQ(res.header("access-control-allow-origin"), allowed);
        if (std::string_view(allowed).empty())
            continue;
        EXPECT_EQ(res.header("www-authenticate"), "Bearer realm=\"PeluNox\"");
        // Across origins a browser lets a page's script read only a few basic response headers.
        // Without this field the page would see the 401 but not which credential it asks for.
        EXPECT_EQ(res.header("access-control-expose-headers"), "www-authenticate");
    }
}

// The page a browser without the credential gets speaks the browser's
// language, English or Persian.
TEST(Middleware, BookmarkPageSpeaksTheBrowsersLanguage)
{
    SecurityOptions sec;
    sec.token = std::string(64, 'e');
    PageCredentials pages;
    sec.pages = &pages;
    test::TestServer server(routing_fixture(), sec);
    struct Case {
        const char* accept_language;
        const char* lang;
    };
    // The language is chosen by weight: a missing q counts as 1, so "de, fa;q=0.5" gives fa once
    // the unsupported de is passed over, and "en;q=0.4, FA;q=0.6" gives fa as well. Equal weights
    // go to the one listed first. A weight of 0 or one that is not a number rules the entry out,
    // and with nothing left the page is English.
    const Case cases[] = {
        {"", "en"},
        {"fa", "fa"},
        {"fa-IR,fa;q=0.9,en-US;q=0.8,en;q=0.7", "fa"},
        {"en-US,en;q=0.9,fa;q=0.8", "en"},
        {"de-DE,de;q=0.9", "en"},
        {"de, fa;q=0.5", "fa"},
        {"en;q=0.4, FA;q=0.6", "fa"},
        {"fa;q=0", "en"},
        {"fa;q=x", "en"},
        {"fa, en", "fa"},
        {"en, fa", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept_language);
        std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", ""}};
        if (*c.accept_language)
            headers.emplace_back("Accept-Language", c.accept_language);
        // No code is minted in this test, so the one in the link is unknown to the store and the
        // refusal page comes back whatever the language.
        auto used = http_call(server.port, "GET", "/open?code=" + std::string(48, '0'), headers);
        EXPECT_EQ(used.status, 401u);
        EXPECT_NE(used.body.find(fmt::format("<html lang=\"{}\"", c.lang)), std::string::npos) << used.body;
        EXPECT_EQ(used.header("content-language"), c.lang);
        EXPECT_NE(used.body.find("<code>pelunox web</code>"), std::string::npos) << used.body;
        const bool fa = std::string_view(c.lang) == "fa";
        // Comparing "was found" with `fa` checks both ways at once: the text of the chosen
        // language must be there, and that of the other must not.
        EXPECT_EQ(used.body.find("PeluNox را از رایانهٔ خودتان باز کنید") != std::string::npos, fa) << used.body;
        EXPECT_EQ(used.body.find("dir=\"rtl\"") != std::string::npos, fa);
        EXPECT_EQ(used.body.find("Open PeluNox from your computer") != std::string::npos, !fa) << used.body;
        EXPECT_EQ(used.body.find("This link has been used") != std::string::npos, !fa);
    }
}

TEST(Sse, FramesHeartbeatAndKeepAlive)
{
    using namespace std::chrono_literals;
    Router r;
    // Three events 0.1 s apart, then silence. The heartbeat keeps its own
    // period, so on a slow machine one may fall between the events.
    ASSERT_TRUE(r.add(RouteMethod::Get, "/events", [](Request&) {
        sse::Stream s;
        // Longer than the three events take together, about 300 ms, so that they normally arrive
        // before the second heartbeat; the reading loop below allows for the other case.
        s.period = 600ms;
        s.source = [](sse::Sink& sink) -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor);
            for (int i = 0; i < 3; ++i) {
                t.expires_after(100ms);
                co_await t.async_wait(asio::use_awaitable);
                sink.push(sse::format_event("session.updated", "{\"i\":" + std::to_string(i) + "}",
                                            std::to_string(sse::now_ms())));
            }
            // Keeps the source alive but silent, since the test still wants heartbeats from this
            // stream. With as_tuple a cancelled wait comes back as an error code and not as an
            // exception, so the source simply returns when the stream is ended early.
            t.expires_after(10s);
            co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        };
        return sse::response(std::move(s));
    }));
    // With heartbeats off, the same period governs the keep-alive comments: one is due after 300
    // ms in which nothing was sent.
    ASSERT_TRUE(r.add(RouteMethod::Get, "/quiet", [](Request&) {
        sse::Stream s;
        s.period = 300ms;
        s.heartbeat = false;
        s.source = [](sse::Sink&) -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, 10s);
            co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        };
        return sse::response(std::move(s));
    }));
    test::TestServer server(std::move(r));

    test::SseClient client(server.port, "/events");
    EXPECT_EQ(client.status, 200);
    EXPECT_EQ(client.content_type, "text/event-stream");
    // The first frame is a heartbeat sent on connecting, ahead of any event, with neither data nor
    // id. A client thus learns at once that the stream is live.
    auto first = client.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, "__heartbeat");
    EXPECT_TRUE(first->data.empty());
    EXPECT_TRUE(first->id.empty());
    for (int i = 0; i < 3; ++i) {
        auto f = client.next();
        while (f && f->event == "__heartbeat")
            f = client.next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->event, "session.updated");
        EXPECT_EQ(f->data, "{\"i\":" + std::to_string(i) + "}");
        // The source used the time in milliseconds as the id, so the id must lie close to the
        // present. The five seconds leave room for a slow machine and still catch an id in other
        // units.
        auto id = std::stoll(f->id);
        EXPECT_NEAR(static_cast<double>(id), static_cast<double>(sse::now_ms()), 5000.0);
    }
    // Idle: heartbeats keep coming, no keep-alive comment between them.
    for (int i = 0; i < 2; ++i) {
        auto f = client.next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->event, "__heartbeat");
        EXPECT_TRUE(f->comment.empty());
    }

    // A stream without heartbeats gets keep-alive comments after each quiet period.
    // (The quiet period starts on the server once the client has connected.)
    auto t0 = std::chrono::steady_clock::now();
    test::SseClient quiet(server.port, "/quiet");
    auto c1 = quiet.next();
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->comment, "keep-alive");
    // The start time is taken before connecting, so the measured span includes the whole quiet
    // period of 300 ms. The bound is 250 ms to allow for timer rounding; there is no upper bound,
    // as a loaded machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
    auto c2 = quiet.next();
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->comment, "keep-alive");
}

// A manager answers its health check while its services still start; every
// other request (a layer's too) waits at the start gate and runs once it
// opens, never before.
TEST(StartGate, OnlyTheHealthCheckPassesAClosedGate)
{
    auto gate = std::make_shared<StartGate>();
    std::atomic<int> heads_seen = 0;
    std::atomic<int> ran_while_closed = 0;
    // Wraps the answers of the routes that must wait. It runs inside the handler, so it records
    // the state of the gate at the moment the handler runs, not when the request arrived; one
    // handler that started early leaves the counter above zero for good.
    auto note = [&](Response res) {
        if (!gate->is_open())
            ++ran_while_closed;
        return res;
    };
    Router r;
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/health", [](Request&) { return json_response(200, Json{{"role", "manager"}}); }));
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/plain", [&](Request&) { return note(json_response(200, Json{{"h", "plain"}})); }));
    ASSERT_TRUE(r.add(RouteMethod::Post, "/api/co", [&](Request&) -> asio::awaitable<Response> {
        co_return note(json_response(200, Json{{"h", "co"}}));
    }));
    // Sees each head before the gate; takes the diverted path's requests.
    Layer layer = [&](const Request& head) -> std::optional<Diversion> {
        // Counts before deciding, so the test can tell that a request has reached the server
        // although nothing has been answered. The count is the only outward sign of a waiting
        // request.
        ++heads_seen;
        if (head.path != "/api/diverted")
            return std::nullopt;
        return Diversion{[&](Request&) { return note(json_response(200, Json{{"h", "diverted"}})); }};
    };
    test::TestServer server(std::move(r), {}, 4, layer, gate);

    for (const char* method : {"GET", "HEAD"})
        EXPECT_EQ(http_call(server.port, method, "/api/health").status, 200u) << method;
    EXPECT_EQ(ran_while_closed.load(), 0);

    // Holds a request, its result and the thread that sends it. The threads keep references to the
    // elements, so the vector must be filled before the first one starts: a later push_back could
    // move them. A result may be read only after its thread has been joined.
    struct Waiting {
        std::string method, target, body;
        test::HttpResult res;
        std::thread client;
    };
    std::vector<Waiting> waiting;
    waiting.push_back({"GET", "/api/plain", "", {}, {}});
    waiting.push_back({"POST", "/api/co", "{}", {}, {}});
    waiting.push_back({"GET", "/api/diverted", "", {}, {}});
    waiting.push_back({"GET", "/nothing/here", "", {}, {}});
    // Taken after the health checks and before the threads start, so that the wait below counts
    // exactly the four new requests whatever was seen earlier.
    const int before = heads_seen.load();
    for (auto& w : waiting)
        w.client = std::thread([&w, port = server.port] { w.res = http_call(port, w.method, w.target, {}, w.body); });
    // Every request has reached the server; none has been answered.
    ASSERT_TRUE(test::eventually([&] { return heads_seen.load() == before + 4; }, std::chrono::seconds(30)));
    EXPECT_EQ(ran_while_closed.load(), 0);
    // Asked while four requests are waiting, which shows that they do not use up what the server
    // needs to answer the health check.
    EXPECT_EQ(http_call(server.port, "GET", "/api/health").status, 200u);

    gate->open();
    for (auto& w : waiting) {
        w.client.join();
        SCOPED_TRACE(w.target);
        // A path without a route waits like the others and gets its 404 only after the gate has
        // opened.
        EXPECT_EQ(w.res.status, w.target == "/nothing/here" ? 404u : 200u);
    }
    EXPECT_EQ(ran_while_closed.load(), 0);
    // Open for good: a later request goes straight through.
    EXPECT_EQ(http_call(server.port, "GET", "/api/plain").status, 200u);
}

// A role that serves before its state is built: the stand-in answers the
// health check at once; any other request, also one on a connection the
// stand-in took, waits until the built service is in place and is taken by
// it, and then at that service's own start gate.
TEST(StartGate, AStandInHandsEveryRequestButTheHealthCheckToTheBuiltService)
{
    auto built = std::make_shared<StartGate>();
    auto services = std::make_shared<StartGate>();
    auto slot = std::make_shared<ServiceSlot>();
    std::atomic<int> ran_early = 0;
    // The service is made by a callback because its security options need the port, which is known
    // only once the server has bound one.
    test::TestServer server(
        [&](unsigned short port) {
            Router health;
            EXPECT_TRUE(health.add(RouteMethod::Get, "/api/health", [](Request&) {
                return json_response(200, Json{{"by", "stand-in"}});
            }));
            SecurityOptions security;
            security.port = port;
            return ApiService::stand_in(std::move(health), security, built, slot);
        },
        4);
    auto full = [&] {
        Router r;
        EXPECT_TRUE(r.add(RouteMethod::Get, "/api/health", [](Request&) {
            return json_response(200, Json{{"by", "full"}});
        }));
        EXPECT_TRUE(r.add(RouteMethod::Get, "/api/plain", [&](Request&) {
            if (!services->is_open())
                ++ran_early;
            return json_response(200, Json{{"by", "full"}});
        }));
        SecurityOptions security;
        security.port = server.port;
        return std::make_shared<const ApiService>(std::move(r), security, Layer{}, services);
    };

    EXPECT_EQ(Json::parse(http_call(server.port, "GET", "/api/health").body)["by"], "stand-in");
    // One connection: its health check is the stand-in's, its next request
    // waits for the built service.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), server.port});
    boost::beast::flat_buffer buf;
    // Sends one request and reads its answer on the kept connection. Socket and buffer are shared
    // by the calls, so they must not overlap: the test thread uses them first, then the thread
    // on_kept, and the test thread does not touch them again.
    auto exchange = [&](const char* target) {
        boost::beast::http::request<boost::beast::http::empty_body> req{boost::beast::http::verb::get, target, 11};
        req.set(boost::beast::http::field::host, fmt::format("127.0.0.1:{}", server.port));
        boost::beast::http::write(sock, req);
        boost::beast::http::response<boost::beast::http::string_body> res;
        boost::beast::http::read(sock, buf, res);
        return std::pair{res.result_int(), res.body()};
    };
    EXPECT_EQ(Json::parse(exchange("/api/health").second)["by"], "stand-in");
    std::pair<unsigned, std::string> kept;
    test::HttpResult fresh;
    std::atomic<bool> answered = false;
    std::thread on_kept([&] {
        kept = exchange("/api/plain");
        answered = true;
    });
    std::thread on_fresh([&] { fresh = http_call(server.port, "GET", "/api/plain"); });
    // That nothing was answered can only be seen by waiting a while. A slow machine cannot make
    // this check fail wrongly, as the gate is still closed; the delay only gives a wrong early
    // answer time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(answered.load());

    // The slot is filled before the gate opens. Requests released by the gate take the service
    // from the slot, so the other order could let one through to an empty slot.
    slot->set(full());
    built->open();
    // Built, its services not started yet: the health check is answered,
    // other requests still wait.
    EXPECT_EQ(http_call(server.port, "GET", "/api/health").status, 200u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(answered.load());

    services->open();
    // Both threads are joined before `kept` and `fresh` are read; these are plain variables, and
    // the join is what makes the threads' writes visible here.
    on_kept.join();
    on_fresh.join();
    EXPECT_EQ(kept.first, 200u);
    EXPECT_EQ(Json::parse(kept.second)["by"], "full");
    EXPECT_EQ(fresh.status, 200u);
    EXPECT_EQ(Json::parse(fresh.body)["by"], "full");
    EXPECT_EQ(ran_early.load(), 0);
}

// What a stand-in answers early: a request that holds the user's credential
// and that its early answer gives, at once and on a connection that then
// moves on; anything else (no credential, or nothing early) waits for the
// built service, which is then the only one asked.
TEST(StartGate, AStandInAnswersEarlyOnlyWhatItsEarlyAnswerGivesWithTheCredential)
{
    const std::string token(64, 't');
    auto built = std::make_shared<StartGate>();
    auto slot = std::make_shared<ServiceSlot>();
    std::atomic<int> asked_early = 0;
    test::TestServer server(
        [&](unsigned short port) {
            Router health;
            EXPECT_TRUE(health.add(RouteMethod::Get, "/api/health", [](Request&) {
                return json_response(200, Json{{"by", "stand-in"}});
            }));
            SecurityOptions security;
            security.port = port;
            security.token = token;
            // The callback gives an answer only for /api/list without the query "none", and
            // nullopt sends the request on to wait. It counts each time it is asked, also when it
            // gives nothing, so that the end of the test can show it is not consulted any more.
            return ApiService::stand_in(std::move(health), security, built, slot, {},
                                        [&](const Request& req) -> std::optional<Response> {
                                            ++asked_early;
                                            if (req.path != "/api/list" || req.query == "none")
                                                return std::nullopt;
                                            return json_response(200, Json{{"by", "early"}});
                                        });
        },
        4);
    // From here on http_call sends this token by itself on calls to the port that name no
    // Authorization field. The cases with an empty header list below are therefore requests with
    // the credential, and only an explicit empty field goes without it.
    test::remember_api_token(server.port, token);
    const test::HttpResult early = http_call(server.port, "GET", "/api/list");
    EXPECT_EQ(early.status, 200u);
    EXPECT_EQ(Json::parse(early.body)["by"], "early");
    EXPECT_FALSE(early.header("vary").empty());

    struct Waiting {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
        std::string by;
        test::HttpResult res{};
        std::thread client{};
    };
    // The third request asks for the very path that has an early answer but carries no credential.
    // It must not be refused early either: it waits like the others and gets its 401 from the
    // built service. Its `by` is empty because a refusal has no such field to compare.
    std::vector<Waiting> waiting;
    waiting.push_back({"/api/list?none", {}, 200, "full"});
    waiting.push_back({"/api/other", {}, 200, "full"});
    waiting.push_back({"/api/list", {{"authorization", ""}}, 401, ""});
    std::atomic<int> answered = 0;
    for (auto& w : waiting)
        w.client = std::thread([&w, &answered, port = server.port] {
            w.res = http_call(port, "GET", w.target, w.headers);
            ++answered;
        });
    // A kept connection: its early answer, then a request that waits.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), server.port});
    boost::beast::flat_buffer buf;
    auto exchange = [&](const char* target) {
        boost::beast::http::request<boost::beast::http::empty_body> req{boost::beast::http::verb::get, target, 11};
        req.set(boost::beast::http::field::host, fmt::format("127.0.0.1:{}", server.port));
        // Set by hand, since this request is written straight to the socket and does not pass
        // through http_call.
        req.set(boost::beast::http::field::authorization, "Bearer " + token);
        boost::beast::http::write(sock, req);
        boost::beast::http::response<boost::beast::http::string_body> res;
        boost::beast::http::read(sock, buf, res);
        return std::pair{res.result_int(), res.body()};
    };
    EXPECT_EQ(Json::parse(exchange("/api/list").second)["by"], "early");
    std::pair<unsigned, std::string> kept;
    std::thread on_kept([&] { kept = exchange("/api/list?none"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Covers the three requests of the table; the one on the kept connection is not counted here
    // and is checked after its join.
    EXPECT_EQ(answered.load(), 0);

    Router r;
    for (const char* path : {"/api/list", "/api/other"})
        EXPECT_TRUE(r.add(RouteMethod::Get, path, [](Request&) { return json_response(200, Json{{"by", "full"}}); }));
    SecurityOptions security;
    security.port = server.port;
    security.token = token;
    slot->set(std::make_shared<const ApiService>(std::move(r), security));
    built->open();
    for (auto& w : waiting) {
        w.client.join();
        SCOPED_TRACE(w.target);
        EXPECT_EQ(w.res.status, w.status);
        if (!w.by.empty())
            EXPECT_EQ(Json::parse(w.res.body)["by"], w.by);
    }
    on_kept.join();
    EXPECT_EQ(kept.first, 200u);
    EXPECT_EQ(Json::parse(kept.second)["by"], "full");
    // Built: the early answer is asked no more.
    const int asked = asked_early.load();
    EXPECT_EQ(Json::parse(http_call(server.port, "GET", "/api/list").body)["by"], "full");
    EXPECT_EQ(asked_early.load(), asked);
    // Drops the token remembered for this port, so that a later server given the same port is not
    // sent it.
    test::forget_api_token(server.port);
}

// An answer whose body is a text followed by shared pieces (Response::
// body_rest) arrives byte for byte, in order, whatever way the client reads
// it: at once, or late through a receive buffer so small that the server's
// writes stop part way, and again on the same connection; HEAD gives its
// whole length and no body. The pieces are larger together than a socket's
// largest send buffer, each holding numbered lines so that a part sent
// twice, out of order or not at all shows.
TEST(ServerAnswers, ABodyOfSharedPiecesArrivesWholeInOrder)
{
    // Whole lines of ten bytes, a tag, eight digits and a line break, are added until the size is
    // reached, so the text may come out a little longer: 17 gives two lines and 20 bytes, 3 << 20
    // gives 314573 lines and 3145730 bytes. Tests take the length from the result, not from the
    // size asked for.
    auto numbered = [](char tag, std::size_t size) {
        std::string text;
        for (int k = 0; text.size() < size; ++k)
            text += fmt::format("{}{:08}\n", tag, k);
        return std::make_shared<const std::string>(std::move(text));
    };
    // Large, empty and tiny pieces are mixed: the empty one must not end the body or stall the
    // writing, and the last short one shows that the end is not lost. The strings are shared, so
    // an answer copies pointers and not megabytes, and the second request on a connection gets the
    // same strings again.
    const std::vector<std::shared_ptr<const std::string>> pieces = {
        numbered('a', 3 << 20), std::make_shared<const std::string>(), numbered('b', 17), numbered('c', 2 << 20),
        std::make_shared<const std::string>("]}")};
    std::string whole = "{\"list\":[";
    for (const auto& p : pieces)
        whole += *p;

    Router r;
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/pieces", [&](Request&) {
        Response res;
        res.headers.add("content-type", "application/json");
        res.body = "{\"list\":[";
        res.body_rest = pieces;
        return res;
    }));
    test::TestServer server(std::move(r));

    struct Case {
        const char* what;
        int receive_buffer;  // bytes; 0: the system's
        std::chrono::milliseconds read_after;
        int requests;  // on one connection
    };
    const Case cases[] = {
        {"read at once", 0, std::chrono::milliseconds(0), 1},
        {"read late through a small receive buffer", 4096, std::chrono::milliseconds(300), 1},
        {"twice on one connection, read late", 4096, std::chrono::milliseconds(100), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boost::asio::io_context io;
        auto sock = connect_reader(io, server.port, c.receive_buffer);
        boost::beast::flat_buffer buf;
        for (int i = 0; i < c.requests; ++i) {
            boost::beast::http::request<boost::beast::http::empty_body> req{boost::beast::http::verb::get,
                                                                            "/api/pieces", 11};
            req.set(boost::beast::http::field::host, "127.0.0.1");
            boost::beast::http::write(sock, req);
            // Sleeping between request and read lets the server fill its send buffer and the small
            // receive buffer, so its write stops part way and has to be taken up again at the
            // right place.
            std::this_thread::sleep_for(c.read_after);
            boost::beast::http::response_parser<boost::beast::http::string_body> parser;
            parser.body_limit(boost::none);
            boost::beast::http::read(sock, buf, parser);
            const auto& res = parser.get();
            EXPECT_EQ(res.result_int(), 200);
            // All pieces are known before the first byte is sent, so the answer carries its full
            // length, unlike the body given in parts in the next test.
            EXPECT_EQ(res[boost::beast::http::field::content_length], std::to_string(whole.size()));
            expect_whole_body(res.body(), whole);
        }
    }

    expect_head_of(server.port, "/api/pieces", whole.size());
}

// An answer whose body comes a part at a time (Response::body_parts), each
// part written on the blocking pool, arrives byte for byte and in order: at
// once, late through a small receive buffer, and twice on one connection;
// an empty part among them does not end the body. A client that takes the
// length first (HTTP/1.0, HEAD) gets the answer whole with its length. An
// answer that breaks off midway never reaches the client as a whole one.
TEST(ServerAnswers, ABodyGivenInPartsArrivesWholeInOrder)
{
    auto numbered = [](char tag, std::size_t size) {
        std::string text;
        for (int k = 0; text.size() < size; ++k)
            text += fmt::format("{}{:08}\n", tag, k);
        return text;
    };
    const std::vector<std::string> parts = {numbered('a', 2 << 20), "", numbered('b', 17), numbered('c', 3 << 20),
                                            "]}"};
    std::string whole = "{\"list\":[";
    for (const auto& p : parts)
        whole += p;

    // Answers whole, or breaks off after its first two parts.
    auto answer = [&parts](bool breaks) {
        Response res;
        res.headers.add("content-type", "application/json");
        res.body = "{\"list\":[";
        // Counts the parts given so far. It is made anew for each answer, so a second request
        // starts at the first part again, and it is held by pointer so that copies of the callback
        // go on with the same count.
        auto given = std::make_shared<std::size_t>(0);
        // Called again and again, each call appending one part to `into` and telling whether more
        // follow. With five parts the calls k = 0 to 3 return `some` and k = 4 returns `none`.
        // When it is to break, k = 0 and k = 1 still give their parts and k = 2 returns `broken`,
        // after megabytes may already have been sent.
        res.body_parts = [&parts, breaks, given](std::string& into) -> Awaitable<Response::PartsLeft> {
            const std::size_t k = (*given)++;
            if (breaks && k == 2)
                co_return Response::PartsLeft::broken;
            // The part is made on the blocking pool and the coroutine waits for it. `k` is copied
            // into the task, while `parts` is used by reference and has to outlive the server; it
            // is declared before it.
            into += co_await run_blocking([&parts, k] { return parts[k]; });
            co_return k + 1 < parts.size() ? Response::PartsLeft::some : Response::PartsLeft::none;
        };
        return res;
    };
    Router r;
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/parts", [&](Request&) { return answer(false); }));
    ASSERT_TRUE(r.add(RouteMethod::Get, "/api/broken", [&](Request&) { return answer(true); }));
    test::TestServer server(std::move(r));

    namespace bhttp = boost::beast::http;
    struct Case {
        const char* what;
        int receive_buffer;  // bytes; 0: the system's
        std::chrono::milliseconds read_after;
        int requests;  // on one connection
        unsigned version;
    };
    // The last field is the HTTP version as Beast writes it, 11 for 1.1 and 10 for 1.0. Reading
    // late matters more here than with shared pieces, as the server has to hold back the next part
    // until the client has taken the one before.
    const Case cases[] = {
        {"read at once", 0, std::chrono::milliseconds(0), 1, 11},
        {"read late through a small receive buffer", 4096, std::chrono::milliseconds(300), 1, 11},
        {"twice on one connection, read late", 4096, std::chrono::milliseconds(100), 2, 11},
        {"HTTP/1.0, read late", 4096, std::chrono::milliseconds(100), 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boost::asio::io_context io;
        auto sock = connect_reader(io, server.port, c.receive_buffer);
        boost::beast::flat_buffer buf;
        for (int i = 0; i < c.requests; ++i) {
            bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/parts", c.version};
            req.set(bhttp::field::host, "127.0.0.1");
            bhttp::write(sock, req);
            std::this_thread::sleep_for(c.read_after);
            bhttp::response_parser<bhttp::string_body> parser;
            parser.body_limit(boost::none);
            bhttp::read(sock, buf, parser);
            const auto& res = parser.get();
            EXPECT_EQ(res.result_int(), 200);
            EXPECT_EQ(res[bhttp::field::content_type], "application/json");
            // Chunked transfer does not exist in HTTP/1.0, so there the parts have to be gathered
            // first and sent with a length. HTTP/1.1 gets them as they are made, in chunks.
            if (c.version == 10)
                EXPECT_EQ(res[bhttp::field::content_length], std::to_string(whole.size()));
            else
                EXPECT_TRUE(res.chunked());
            expect_whole_body(res.body(), whole);
        }
    }

    expect_head_of(server.port, "/api/parts", whole.size());

    {
        // The status line and the first parts are already with the client when the body breaks
        // off, so the status can no longer tell of it. What remains is to leave out the closing
        // chunk: the read then ends in an error and the parser does not count the message as done.
        SCOPED_TRACE("broken off");
        boost::asio::io_context io;
        auto sock = connect_reader(io, server.port);
        bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/broken", 11};
        req.set(bhttp::field::host, "127.0.0.1");
        bhttp::write(sock, req);
        boost::beast::flat_buffer buf;
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(boost::none);
        // The overload with an error code is used because the failure is the expected result here;
        // the other one would throw.
        boost::system::error_code ec;
        bhttp::read(sock, buf, parser, ec);
        EXPECT_TRUE(ec) << "a broken-off answer read as a whole one";
        EXPECT_FALSE(parser.is_done());
        // Gathered whole first (HEAD): an error instead of a body cut short.
        auto gathered = http_call(server.port, "HEAD", "/api/broken");
        // HEAD needs the length, so the parts are gathered before anything is sent. The break is
        // then noticed in time to answer with a proper status.
        EXPECT_EQ(gathered.status, 500);
    }
}
