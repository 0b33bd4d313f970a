// The user's credential on a real manager: every route group and event
// stream answers only the user's token (or the page's cookie), a plugin's
// token reaches its own routes only, the interface without the credential
// says how to open it, a one-time link turns into the page's cookie, one
// credential serves every manager of the user, and the manager holds both
// loopback addresses of its port, so that "localhost" reaches it or nothing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/manager_exe.hpp"
#include "api/plugin_fixture.hpp"
#include "api/test_http_client.hpp"
#include "app/probe.hpp"
#include "core/json/json.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

namespace {

// The plugin's service as the echo one, which first writes down the token
// the manager gave it.
std::string token_writing_service(const fs::path& token_file)
{
    return fmt::format("import os\nopen({}, 'w').write(os.environ['PNX_PLUGIN_TOKEN'])\n",
                       Json(token_file.string()).dump()) +
           test::kEchoService;
}

// A manager of its own home (and so its own credential) with a plugin whose
// service writes its token down, and a small interface folder.
struct CredentialManager {
    test::TempDir home;
    fs::path data = home.path() / "data";
    fs::path dist = home.path() / "dist";
    unsigned short port = test::free_port();
    std::string log = (home.path() / "manager.log").string();
    pid_t pid = 0;

    CredentialManager()
    {
        auto plugin = test::write_plugin(data / "config" / "plugins", "echo");
        test::write_text(plugin / "service.py", token_writing_service(home.path() / "plugin.token"));
        test::write_text(dist / "index.html", "<!doctype html><script src=\"/app.js\"></script>");
        test::write_text(dist / "app.js", "console.log('interface')");
        pid = test::start_manager(home.path(), data, port, log, {}, {"PELUNOX_DIST=" + dist.string()});
        if (pid == 0 || !test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30)))
            throw std::runtime_error("the manager did not start:\n" + test::read_text(log));
    }
    ~CredentialManager()
    {
        if (pid != 0)
            test::stop_manager(pid);
        test::forget_api_token(port);
    }

    fs::path token_file() const { return home.path() / ".config" / "pelunox" / "api.token"; }
    std::string token() const
    {
        auto text = test::read_text(token_file());
        return text.substr(0, text.find('\n'));
    }

    // The plugin's token, once its service runs.
    std::string plugin_token()
    {
        auto started = test::http_call(port, "POST", "/api/plugins/echo/start");
        EXPECT_EQ(started.status, 200u) << started.body;
        const fs::path file = home.path() / "plugin.token";
        EXPECT_TRUE(test::eventually([&] { return fs::exists(file) && fs::file_size(file) > 0; }));
        return test::read_text(file);
    }

    test::HttpResult call(const std::string& method, const std::string& target, const std::string& authorization,
                          const std::string& body = {}, HeaderList more = {})
    {
        more.emplace_back("Authorization", authorization);
        if (!body.empty())
            more.emplace_back("Content-Type", "application/json");
        // A connection ended without an answer names the request and
        // brings the manager's log along.
        try {
            return test::http_call(port, method, target, more, body);
        } catch (const std::exception& e) {
            throw std::runtime_error(method + " " + target + ": " + e.what() + "\n--- manager log:\n" +
                                     test::read_text(log));
        }
    }
};

struct Row {
    std::string method, target, body;
};

// One route (or a few) of every group of the API.
std::vector<Row> route_groups(const std::string& sid)
{
    return {
        {"GET", "/api/sessions", ""},
        {"GET", "/api/sessions/" + sid, ""},
        {"POST", "/api/chat", "{}"},
        {"GET", "/api/settings/modules", ""},
        {"GET", "/api/providers", ""},
        {"GET", "/api/models", ""},
        {"GET", "/api/guard", ""},
        {"PUT", "/api/guard", "{}"},
        {"GET", "/api/guard/confinement", ""},
        {"GET", "/api/secrets", ""},
        {"PUT", "/api/secrets/planted", R"({"value":"x"})"},
        {"GET", "/api/mcp-configs", ""},
        {"POST", "/api/mcp-configs", R"({"name":"t","command":"/bin/true"})"},
        {"GET", "/api/mcp", ""},
        {"GET", "/api/fs/list?path=/tmp", ""},
        {"GET", "/api/paths/home", ""},
        {"GET", "/api/find/file?query=x", ""},
        {"GET", "/api/workspaces", ""},
        {"GET", "/api/companies", ""},
        {"GET", "/api/groups", ""},
        {"GET", "/api/agents", ""},
        {"GET", "/api/subagents", ""},
        {"GET", "/api/staff", ""},
        {"GET", "/api/routines", ""},
        {"GET", "/api/runs", ""},
        {"GET", "/api/skills", ""},
        {"GET", "/api/memories", ""},
        {"GET", "/api/memory/scopes", ""},
        {"GET", "/api/wisdom/proposals", ""},
        {"GET", "/api/plugins", ""},
        {"GET", "/api/plugins/echo/api/ping", ""},
        {"GET", "/api/connectors", ""},
        {"GET", "/api/input-entries", ""},
        {"GET", "/api/fs-inputs", ""},
        {"GET", "/api/email-accounts", ""},
        {"GET", "/api/secretary/status", ""},
        {"GET", "/api/bridge/shares", ""},
        {"GET", "/api/settings/bridge", ""},
        {"GET", "/api/remote/status", ""},
        {"GET", "/api/pelunox/status", ""},
        {"GET", "/api/tabs", ""},
        {"GET", "/api/addons", ""},
        {"GET", "/api/packs/installed", ""},
        {"GET", "/api/debug/stream-capture/stats", ""},
        {"GET", "/api/office/today", ""},
        {"POST", "/api/browser/handoff/end", "{}"},
        {"POST", "/api/sessions/" + sid + "/questions/q-1/reply", R"({"answers":["Allow"]})"},
        {"POST", "/api/open-link", ""},
        {"GET", "/api/no-such-route", ""},
    };
}

}  // namespace

TEST(Credential, EveryRouteGroupAndStreamAnswersOnlyTheUsersCredential)
{
    CredentialManager m;
    const std::string user = "Bearer " + m.token();
    const std::string plugin = "Bearer " + m.plugin_token();
    ASSERT_GT(plugin.size(), 7u + 32u);
    auto made = m.call("POST", "/api/sessions", user, "{}");
    ASSERT_EQ(made.status, 200u) << made.body;
    const std::string sid = Json::parse(made.body)["id"];
    auto planted = [&] { return m.call("GET", "/api/secrets", user).body.find("planted") != std::string::npos; };
    ASSERT_FALSE(planted());

    struct Credential {
        std::string name, authorization;
        unsigned expected;  // 0: answered by the route
    };
    const std::vector<Credential> credentials = {
        {"none", "", 401},
        {"a wrong one", "Bearer " + std::string(64, 'a'), 401},
        {"the user's as Basic", "Basic " + m.token(), 401},
        {"another plugin's token", plugin, 403},
        {"the user's", user, 0},
    };
    for (const auto& row : route_groups(sid)) {
        for (const auto& c : credentials) {
            SCOPED_TRACE(row.method + " " + row.target + " with " + c.name);
            // The refused writes changed nothing.
            if (c.expected == 0 && row.target == "/api/secrets/planted")
                EXPECT_FALSE(planted());
            auto r = m.call(row.method, row.target, c.authorization, row.body);
            if (c.expected != 0) {
                EXPECT_EQ(r.status, c.expected) << r.body;
                if (c.expected == 401) {
                    EXPECT_NE(r.body.find("pelunox web"), std::string::npos) << r.body;
                    EXPECT_EQ(r.header("www-authenticate"), "Bearer realm=\"PeluNox\"");
                }
                EXPECT_EQ(r.body.find(sid), std::string::npos) << r.body;
            } else {
                EXPECT_NE(r.status, 401u) << r.body;
                EXPECT_NE(r.status, 403u) << r.body;
            }
        }
    }
    // The user's own write did.
    EXPECT_TRUE(planted());

    // A shutdown asked for without the credential leaves the manager up.
    for (const auto& c : credentials)
        if (c.expected != 0)
            EXPECT_EQ(m.call("POST", "/api/shutdown", c.authorization).status, c.expected) << c.name;
    EXPECT_TRUE(test::health_ok(m.port));

    // The event streams.
    for (std::string stream : {std::string("/api/events"), "/api/sessions/" + sid + "/events"}) {
        for (const auto& c : credentials) {
            SCOPED_TRACE(stream + " with " + c.name);
            test::SseClient events(m.port, stream, {{"Authorization", c.authorization}});
            if (c.expected != 0) {
                EXPECT_EQ(events.status, c.expected);
                EXPECT_NE(events.content_type, "text/event-stream");
            } else {
                EXPECT_EQ(events.status, 200u);
                EXPECT_EQ(events.content_type, "text/event-stream");
            }
        }
    }

    // What goes without the user's credential: the health check, the
    // plugins' own routes with their token (the user's is not one), and an
    // inbound webhook, which its channel's secret guards.
    EXPECT_EQ(m.call("GET", "/api/health", "").status, 200u);
    EXPECT_EQ(m.call("GET", "/api/plugin-host/workspaces", plugin).status, 200u);
    auto host_with_user = m.call("GET", "/api/plugin-host/workspaces", user);
    EXPECT_EQ(host_with_user.status, 401u);
    EXPECT_NE(host_with_user.body.find("invalid plugin token"), std::string::npos) << host_with_user.body;
    auto hook = m.call("POST", "/hook/no-such-channel", "", "{}");
    EXPECT_NE(hook.status, 401u) << hook.body;
    EXPECT_LT(hook.status, 500u) << hook.body;
}

TEST(Credential, TheInterfaceOpensThroughAOneTimeLinkAndABookmarkSaysHow)
{
    CredentialManager m;
    const std::string user = "Bearer " + m.token();

    // Without the credential: the interface's files, but its page says how
    // to open it, and nothing else.
    EXPECT_EQ(m.call("GET", "/app.js", "").status, 200u);
    for (std::string page : {std::string("/"), std::string("/index.html"), std::string("/chat/some-session")}) {
        auto r = m.call("GET", page, "");
        EXPECT_EQ(r.status, 401u) << page;
        EXPECT_NE(r.header("content-type").find("text/html"), std::string::npos);
        EXPECT_NE(r.body.find("<code>pelunox web</code>"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("app.js"), std::string::npos) << r.body;
    }

    auto asked = m.call("POST", "/api/open-link", user);
    ASSERT_EQ(asked.status, 200u) << asked.body;
    const std::string link = Json::parse(asked.body)["url"];
    const std::string prefix = fmt::format("http://127.0.0.1:{}", m.port);
    ASSERT_TRUE(link.starts_with(prefix + "/open?code=")) << link;
    const std::string target = link.substr(prefix.size());

    auto opened = m.call("GET", target, "");
    EXPECT_EQ(opened.status, 200u) << opened.body;
    EXPECT_NE(opened.body.find("location.replace(\"/\")"), std::string::npos) << opened.body;
    const std::string cookie = opened.header("set-cookie");
    const std::string name = fmt::format("pelunox_page_{}", m.port);
    // The page's cookie is a key of its own, not the user's token, and a
    // session cookie (no Max-Age or Expires: the browser keeps it in memory).
    ASSERT_TRUE(cookie.starts_with(name + "=")) << cookie;
    const std::string key = cookie.substr(name.size() + 1, cookie.find(';') - name.size() - 1);
    EXPECT_EQ(key.size(), 64u) << cookie;
    EXPECT_NE(key, m.token());
    EXPECT_EQ(cookie.find(m.token()), std::string::npos) << cookie;
    const std::string page_cookie = cookie.substr(0, cookie.find(", "));
    for (std::string attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_NE(page_cookie.find(attribute), std::string::npos) << cookie;
    for (std::string attribute : {"max-age", "expires"}) {
        std::string lower = page_cookie;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(lower.find(attribute), std::string::npos) << cookie;
    }
    // The link works once.
    auto again = m.call("GET", target, "");
    EXPECT_EQ(again.status, 401u);
    EXPECT_EQ(again.header("set-cookie"), "");
    EXPECT_NE(again.body.find("pelunox web"), std::string::npos);
    EXPECT_EQ(m.call("GET", "/open?code=" + std::string(48, '0'), "").status, 401u);

    // The key stands for the credential: the page and the API answer.
    const HeaderList with_cookie = {{"Cookie", "other=1; " + name + "=" + key}};
    auto page = m.call("GET", "/", "", {}, with_cookie);
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("app.js"), std::string::npos);
    EXPECT_EQ(m.call("GET", "/api/sessions", "", {}, with_cookie).status, 200u);
    test::SseClient events(m.port, "/api/events", {{"Authorization", ""}, with_cookie[0]});
    EXPECT_EQ(events.status, 200u);
    // The key in the cookie of another port, a wrong value, or the user's
    // token as a cookie (what earlier versions set) do not.
    for (const auto& [what, value] : std::vector<std::pair<std::string, std::string>>{
             {"another port", fmt::format("pelunox_page_{}={}", m.port + 1, key)},
             {"a wrong key", name + "=" + std::string(64, 'b')},
             {"the token as the page's cookie", name + "=" + m.token()},
             {"the token in the cookie of earlier versions", fmt::format("pelunox_token_{}={}", m.port, m.token())},
         })
        EXPECT_EQ(m.call("GET", "/api/sessions", "", {}, {{"Cookie", value}}).status, 401u) << what;
}

// The page's key lives as long as the manager that made it: a manager
// started again (on the same port, with the same token) knows it no more,
// and a page with it gets the page that says how to open the interface.
TEST(Credential, APagesKeyEndsWithItsManager)
{
    auto key = [](CredentialManager& m) {
        auto asked = m.call("POST", "/api/open-link", "Bearer " + m.token());
        const std::string link = Json::parse(asked.body)["url"];
        auto opened = m.call("GET", link.substr(link.find("/open")), "");
        const std::string cookie = opened.header("set-cookie");
        return cookie.substr(0, cookie.find(';'));
    };
    CredentialManager m;
    const std::string cookie = key(m);
    ASSERT_EQ(m.call("GET", "/api/sessions", "", {}, {{"Cookie", cookie}}).status, 200u);
    test::stop_manager(m.pid);
    m.pid = test::start_manager(m.home.path(), m.data, m.port, m.log, {}, {"PELUNOX_DIST=" + m.dist.string()});
    ASSERT_NE(m.pid, 0);
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(m.port); }, std::chrono::seconds(30)))
        << test::read_text(m.log);
    EXPECT_EQ(m.call("GET", "/api/sessions", "", {}, {{"Cookie", cookie}}).status, 401u);
    auto page = m.call("GET", "/", "", {}, {{"Cookie", cookie}, {"Accept-Language", "fa-IR,fa;q=0.9"}});
    EXPECT_EQ(page.status, 401u);
    EXPECT_NE(page.body.find("lang=\"fa\""), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("app.js"), std::string::npos) << page.body;
    // The token itself is unchanged, for scripts.
    EXPECT_EQ(m.call("GET", "/api/sessions", "Bearer " + m.token()).status, 200u);
}

// The desktop window's page sends a key of its own as a header: what the
// window gets with the user's token, a new one each time, never the token.
TEST(Credential, TheDesktopWindowsPageGetsAKeyOfItsOwn)
{
    CredentialManager m;
    test::ScopedEnv config("XDG_CONFIG_HOME", (m.home.path() / ".config").string());
    auto first = app::request_page_key("127.0.0.1", m.port);
    auto second = app::request_page_key("127.0.0.1", m.port);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, m.token());
    EXPECT_NE(*first, *second);
    for (const auto& key : {*first, *second})
        EXPECT_EQ(m.call("GET", "/api/sessions", "Bearer " + key).status, 200u);
    // Nothing to be had where no manager answers.
    EXPECT_FALSE(app::request_page_key("127.0.0.1", test::free_port()));
    // Without the user's token there is none to be had.
    config.set((m.home.path() / "elsewhere").string());
    EXPECT_FALSE(app::request_page_key("127.0.0.1", m.port));
}

TEST(Credential, OneCredentialFileServesEveryManagerOfTheUser)
{
    CredentialManager m;
    struct stat st {};
    ASSERT_EQ(::stat(m.token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = test::read_text(m.token_file());
    ASSERT_EQ(text.size(), 65u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);

    // A second manager of the same user, on another data folder and port,
    // keeps the credential as it is and answers it.
    const fs::path other_data = m.home.path() / "other-data";
    const unsigned short other_port = test::free_port();
    pid_t other = test::start_manager(m.home.path(), other_data, other_port, m.log);
    ASSERT_NE(other, 0);
    test::ManagerStop stop{other};
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(other_port); }, std::chrono::seconds(30)));
    EXPECT_EQ(test::read_text(m.token_file()), text);
    EXPECT_EQ(test::http_call(other_port, "GET", "/api/sessions", {{"Authorization", "Bearer " + m.token()}}).status,
              200u);
    EXPECT_EQ(test::http_call(other_port, "GET", "/api/sessions", {{"Authorization", ""}}).status, 401u);
    test::forget_api_token(other_port);
}

namespace {

// A listening socket of this test on [::1]:port; -1 when it cannot bind.
int listen_v6_loopback(unsigned short port)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The health answer through [::1].
std::string health_over_v6(unsigned short port)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        test::set_socket_timeout(fd, std::chrono::seconds(5));
        std::string req =
            fmt::format("GET /api/health HTTP/1.1\r\nHost: localhost:{}\r\nConnection: close\r\n\r\n", port);
        (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

}  // namespace

TEST(Credential, LocalhostReachesTheManagerOrNothing)
{
    {
        // While the manager runs, no other program takes [::1] on its port.
        CredentialManager m;
        int taken = listen_v6_loopback(m.port);
        EXPECT_LT(taken, 0) << "[::1]:" << m.port << " was free beside the manager";
        if (taken >= 0)
            ::close(taken);
        EXPECT_NE(health_over_v6(m.port).find("\"manager\""), std::string::npos);
    }
    // A program on [::1]:port first: the manager does not start there and
    // says which program holds it.
    const unsigned short port = test::free_port();
    int impostor = listen_v6_loopback(port);
    if (impostor < 0)
        GTEST_SKIP() << "no [::1] on this machine";
    test::TempDir home;
    const std::string log = (home.path() / "manager.log").string();
    pid_t pid = test::start_manager(home.path(), home.path() / "data", port, log);
    ASSERT_NE(pid, 0);
    int status = 0;
    ASSERT_TRUE(test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30)))
        << test::read_text(log);
    ::close(impostor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << test::read_text(log);
    const std::string said = test::read_text(log);
    // Named by the start's check of the port's holders on every address, or
    // by the server when the holder comes between that check and its bind.
    EXPECT_TRUE(said.find(fmt::format("port {} is held by", port)) != std::string::npos ||
                said.find(fmt::format("listens on [::1]:{}", port)) != std::string::npos)
        << said;
    EXPECT_NE(said.find(fmt::format("(pid {})", ::getpid())), std::string::npos) << said;
    EXPECT_FALSE(test::health_ok(port));
    test::forget_api_token(port);
}
