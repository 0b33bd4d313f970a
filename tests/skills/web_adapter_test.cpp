// "adapter.json": the strict reader, validation with its messages, allowed
// origins and the confinement of the scripts a manifest names.

#include <gtest/gtest.h>

#include "skills/web_adapter.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills {
namespace {

using pelunox::test::TempDir;
using pelunox::test::write_text;

TEST(WebAdapterReader, Rows)
{
    struct Case {
        const char* text;
        bool reads;
    };
    const Case cases[] = {
        {"{}", true},
        {R"({"format": 1, "Format": "x"})", true},  // other capitals: skipped
        {R"({"format": "1"})", false},
        {R"({"format": -1})", false},
        {R"({"format": 1.5})", false},
        {R"({"format": 4294967296})", false},
        {R"({"format": 4294967295})", true},
        {R"({"format": 1, "format": 1})", false},  // twice in one record
        {R"({"platform": {"slug": "a", "slug": "b"}})", false},
        {R"({"platform": {"routes": {"r": "1", "r": "2"}}})", true},  // inside a map: later wins
        {R"({"interfaces": {"x": {"title": "a"}, "x": {"title": "b"}}})", true},
        {R"({"interfaces": {"x": {"title": "a", "title": "b"}}})", false},
        {R"({"interfaces": {"routes": {"title": "a", "title": "b"}}})", false},
        {R"({"observer": null, "network": null, "identity": {"self": null, "peer_id": null}})", true},
        {R"({"platform": null})", false},
        {R"({"identity": {"outgoing_markers": null}})", false},
        {R"({"platform": {"slug": null}})", false},
        {R"({"interfaces": {"x": {"api": {"expected_status": 65536}}}})", false},
        {R"({"interfaces": {"x": {"api": null, "server": null, "adapter": null}}})", true},
        {R"({"interfaces": {"x": {"args": [{"name": "a", "name": "b"}]}}})", false},
        {"\xEF\xBB\xBF{}", false},
        {"{} x", false},
        {"[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebAdapter::parse(c.text).has_value(), c.reads) << c.text;

    auto later = WebAdapter::parse(R"({"interfaces": {"x": {"title": "a"}, "x": {"title": "b"}}})");
    EXPECT_EQ(later->interfaces.at("x").title, "b");
    auto sorted = WebAdapter::parse(R"({"interfaces": {"b": {}, "a": {}, "B": {}}})");
    EXPECT_EQ(sorted->interface_names(), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(to_compact_json(OutgoingMarkers{}.to_json()),
              R"({"classes":[],"aria_labels":[],"data_testids":[],"note":""})");
}

TEST(WebAdapterValidate, Messages)
{
    TempDir t;
    const auto dir = t.path();
    write_text(dir / "adapters" / "self.js", "x");
    write_text(dir / "adapters" / "big.js", std::string(65537, 'x'));
    write_text(dir / "adapters" / "edge.js", std::string(65536, 'x'));
    write_text(dir / "server" / "endpoints" / "connect.js", "x");
    std::filesystem::create_directories(dir / "adapters" / "folder");
    write_text(t.path().parent_path() / (t.path().filename().string() + "-outside.js"), "x");
    std::filesystem::create_symlink(t.path().parent_path() / (t.path().filename().string() + "-outside.js"),
                                    dir / "adapters" / "link.js");

    const std::string base = R"("format": 1, "platform": {"slug": "chat", "home": "https://h.example/app"})";
    struct Case {
        std::string body;
        std::string skill;
        std::string message;  // empty: valid
    };
    const Case cases[] = {
        {"{}", "webapp-chat", "adapter.json: unsupported format 0"},
        {R"({"format": 2})", "webapp-chat", "adapter.json: unsupported format 2"},
        {R"({"format": 1})", "webapp-chat", "adapter.json: platform.slug is required"},
        {R"({"format": 1, "platform": {"slug": "   "}})", "webapp-chat", "adapter.json: platform.slug is required"},
        {R"({"format": 1, "platform": {"slug": " chat "}})", "webapp-other",
         "adapter.json: platform.slug ' chat ' does not match skill name 'webapp-other' (expected 'webapp-chat')"},
        {"{" + base + "}", "WebApp-CHAT", ""},
        {"{" + base + R"(, "identity": {"self": {"adapter": ""}}})", "webapp-chat", ""},
        {"{" + base + R"(, "identity": {"self": {"adapter": "  "}}})", "webapp-chat",
         "adapter.json: identity.self adapter '  ' escapes the skill dir"},
        {"{" + base + R"(, "identity": {"self": {"adapter": "adapters/self.js"}}})", "webapp-chat", ""},
        {"{" + base + R"(, "monitors": {"inbox": {"adapter": "../x.js"}}})", "webapp-chat",
         "adapter.json: monitors.inbox adapter '../x.js' escapes the skill dir"},
        {"{" + base + R"(, "observer": {"adapter": "/etc/passwd"}})", "webapp-chat",
         "adapter.json: observer adapter '/etc/passwd' escapes the skill dir"},
        {"{" + base + R"(, "observer": {"adapter": "adapters/none.js"}})", "webapp-chat",
         "adapter.json: observer adapter 'adapters/none.js' not found"},
        {"{" + base + R"(, "observer": {"adapter": "adapters/folder"}})", "webapp-chat",
         "adapter.json: observer adapter 'adapters/folder' not found"},
        {"{" + base + R"(, "observer": {"adapter": "adapters/link.js"}})", "webapp-chat",
         "adapter.json: observer adapter 'adapters/link.js' escapes the skill dir"},
        {"{" + base + R"(, "observer": {"adapter": "adapters/big.js"}})", "webapp-chat",
         "adapter.json: observer adapter 'adapters/big.js' exceeds 64 KB"},
        {"{" + base + R"(, "observer": {"adapter": "adapters/edge.js"}})", "webapp-chat", ""},
        {"{" + base + R"(, "interfaces": {"b": {"adapter": ""}, "B": {"adapter": "x/../y"}}})", "webapp-chat",
         "adapter.json: interface 'B' adapter 'x/../y' escapes the skill dir"},
        {"{" + base + R"(, "interfaces": {"s": {"api": {"url_template": ""}}}})", "webapp-chat", ""},
        {"{" + base + R"(, "interfaces": {"s": {"api": {"url_template": "https://h.example?q"}}}})", "webapp-chat",
         ""},
        {"{" + base + R"(, "interfaces": {"s": {"api": {"url_template": "https://h.example.evil/x"}}}})",
         "webapp-chat", "adapter.json: interface 's' api.url_template host not in platform.home/api_hosts"},
        {"{" + base + R"(, "interfaces": {"s": {"api": {"url_template": "http://h.example/x"}}}})", "webapp-chat",
         "adapter.json: interface 's' api.url_template host not in platform.home/api_hosts"},
        {"{" + base + R"(, "network": {"transport": "Socket"}})", "webapp-chat", ""},
        {"{" + base + R"(, "network": {"transport": "socket"}})", "webapp-chat", ""},
        {"{" + base + R"(, "network": {"transport": "socket", "connect": " rt "}})", "webapp-chat",
         "adapter.json: network.connect endpoint 'server/endpoints/rt.js' not found"},
        {"{" + base + R"(, "network": {"login": {"kind": ""}}})", "webapp-chat", ""},
        {"{" + base + R"(, "network": {"login": {"kind": "otp"}}})", "webapp-chat",
         "adapter.json: network.login.start endpoint 'server/endpoints/login_start.js' not found"},
    };
    for (const auto& c : cases) {
        auto adapter = WebAdapter::parse(c.body);
        ASSERT_TRUE(adapter) << c.body;
        auto valid = adapter->validate(dir, c.skill);
        if (c.message.empty())
            EXPECT_TRUE(valid) << c.body << ": " << valid.error().message();
        else
            EXPECT_EQ(valid ? std::string("valid") : valid.error().message(), c.message) << c.body;
    }
}

TEST(WebAdapterOrigins, Table)
{
    struct Case {
        std::string home;
        std::vector<std::string> hosts;
        std::vector<std::string> origins;
    };
    const Case cases[] = {
        {"  https://H/ ", {"H", "wss://W/s", ""}, {"https://H", "wss://W"}},
        {"https://H/app/", {}, {"https://H"}},
        {"H", {}, {"https://H"}},
        {"http://H:8080/x", {}, {"http://H:8080"}},
        {"", {}, {}},
        {"https:///x", {}, {}},
    };
    for (const auto& c : cases) {
        WebAdapter a;
        a.platform.home = c.home;
        a.platform.api_hosts = c.hosts;
        EXPECT_EQ(a.allowed_origins(), c.origins) << c.home;
    }
}

TEST(WebAdapterScripts, ResolveAndRead)
{
    TempDir t;
    const auto dir = t.path() / "webapp-x";
    const auto sibling = t.path() / "webapp-x2";
    write_text(dir / "a.js", "ok");
    write_text(sibling / "b.js", "secret");
    write_text(dir / "big.js", std::string(65537, 'x'));
    std::filesystem::create_symlink(sibling / "b.js", dir / "out.js");
    EXPECT_EQ(read_adapter_script(dir, " a.js "), "ok");
    EXPECT_FALSE(read_adapter_script(dir, "../webapp-x2/b.js"));
    EXPECT_FALSE(read_adapter_script(dir, "out.js"));
    EXPECT_FALSE(read_adapter_script(dir, "big.js"));
    EXPECT_FALSE(resolve_adapter_script(dir, "missing.js"));
    EXPECT_TRUE(resolve_adapter_script(dir, "a.js"));
}

TEST(WebAdapterLoad, FolderWithoutOrWithBadManifest)
{
    TempDir t;
    EXPECT_FALSE(WebAdapter::load(t.path()));
    write_text(t.path() / "adapter.json", R"({"format": 1, "format": 1})");
    EXPECT_FALSE(WebAdapter::load(t.path()));
    write_text(t.path() / "adapter.json", R"({"format": 1, "platform": {"slug": "x"}})");
    EXPECT_TRUE(WebAdapter::load(t.path()));
}

}  // namespace
}  // namespace pelunox::skills
