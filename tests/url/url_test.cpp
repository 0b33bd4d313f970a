// The URL reader: hosts, authorities and paths as the callers meet them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

using namespace pelunox;

namespace {

struct HostCase {
    const char* in;
    bool special;
    std::optional<std::string> out;
};

}  // namespace

// The host parser: IPv4 in its number forms, IPv6 compressed as the
// standard writes it, international names in ASCII, forbidden bytes
// refused, escapes decoded in special hosts only.
TEST(Url, HostParser)
{
    const HostCase cases[] = {
        {"Example.COM", true, "example.com"},
        {"127.0.0.1", true, "127.0.0.1"},
        {"0x7f.1", true, "127.0.0.1"},
        {"2130706433", true, "127.0.0.1"},
        {"0177.0.0.1", true, "127.0.0.1"},
        {"127.0.0.1.", true, "127.0.0.1"},
        {"1.2.3.256", true, std::nullopt},
        {"1.2.3.4.5", true, std::nullopt},
        {"foo.09", true, std::nullopt},
        {"foo.bar", true, "foo.bar"},
        {"%31%32%37.0.0.1", true, "127.0.0.1"},
        {"exa%20mple.com", true, std::nullopt},
        {"a%2Fb", true, std::nullopt},
        {"[::1]", true, "[::1]"},
        {"[0:0:0:0:0:0:0:1]", true, "[::1]"},
        {"[::ffff:127.0.0.1]", true, "[::ffff:7f00:1]"},
        {"[1:0:0:2:0:0:0:3]", true, "[1:0:0:2::3]"},
        {"[::1", true, std::nullopt},
        {"[1::2::3]", true, std::nullopt},
        {"[fe80::1%25eth0]", true, std::nullopt},
        {"b\xC3\xBC" "cher.de", true, "xn--bcher-kva.de"},
        {"B\xC3\x9C" "CHER.de", true, "xn--bcher-kva.de"},
        {"xn--bcher-kva.de", true, "xn--bcher-kva.de"},
        {"\xEF\xBC\xA1.com", true, "a.com"},  // fullwidth A
        {"xn--a.com", true, std::nullopt},
        {"a b", true, std::nullopt},
        {"a<b", true, std::nullopt},
        {"Ex%41mple", false, "Ex%41mple"},
        {"1.2.3.256", false, "1.2.3.256"},
        {"a b", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url::parse_host(c.in, c.special), c.out) << c.in << (c.special ? " special" : "");
}

namespace {

struct UrlCase {
    const char* in;
    const char* href;  // nullptr: refused
    const char* host;
    const char* user;
    int port;             // effective
    const char* rfc = nullptr;  // Boost.URL's form, when it is not the href
};

}  // namespace

// Whole URLs: where the authority ends (a backslash, "?", "#"), whose
// "@" starts the host, which ":" the port, what a path keeps.
TEST(Url, ReadsAsBrowsersDo)
{
    const UrlCase cases[] = {
        {"HTTP://EXAMPLE.com", "http://example.com/", "example.com", "", 80},
        {"  https://example.com:443/a  ", "https://example.com/a", "example.com", "", 443},
        {"http://ex\tam\nple.com/", "http://example.com/", "example.com", "", 80},
        {"http://example.com:8080", "http://example.com:8080/", "example.com", "", 8080},
        {"http://example.com:", "http://example.com/", "example.com", "", 80},
        {"http://example.com:65536/", nullptr, "", "", 0},
        {"http://example.com:8o/", nullptr, "", "", 0},
        {"http://u:p@example.com/", "http://u:p@example.com/", "example.com", "u", 80},
        {"http://a@b@example.com/", "http://a%40b@example.com/", "example.com", "a%40b", 80},
        {"http://a.example\\@127.0.0.1/", "http://a.example/@127.0.0.1/", "a.example", "", 80},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com", "", 80},
        {"http:////example.com/", "http://example.com/", "example.com", "", 80},
        {"http://example.com#@127.0.0.1/", "http://example.com/#@127.0.0.1/", "example.com", "", 80},
        {"http://example.com?@127.0.0.1/", "http://example.com/?@127.0.0.1/", "example.com", "", 80},
        {"http://@example.com/", "http://example.com/", "example.com", "", 80},
        {"http://user@/", nullptr, "", "", 0},
        {"http:///", nullptr, "", "", 0},
        {"http://[::1]:8090/x", "http://[::1]:8090/x", "[::1]", "", 8090},
        {"http://[::1/", nullptr, "", "", 0},
        {"http://0x7f.1:8090/", "http://127.0.0.1:8090/", "127.0.0.1", "", 8090},
        {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de", "", 80},
        {"http://example.com/a/./b/../c", "http://example.com/a/c", "example.com", "", 80},
        {"http://example.com/a/%2e%2E/b", "http://example.com/b", "example.com", "", 80},
        {"http://example.com/a%2Fb/c", "http://example.com/a%2Fb/c", "example.com", "", 80},
        {"http://example.com/a b|c^", "http://example.com/a%20b|c^", "example.com", "", 80,
         "http://example.com/a%20b%7Cc%5E"},
        {"http://example.com/?q=a b&r=%zz&s[]={1}", "http://example.com/?q=a%20b&r=%zz&s[]={1}", "example.com", "",
         80, "http://example.com/?q=a%20b&r=%25zz&s%5B%5D=%7B1%7D"},
        {"http://example.com/#a#b c", "http://example.com/#a#b%20c", "example.com", "", 80,
         "http://example.com/#a%23b%20c"},
        {"http://example.com/\xC3\xA9?\xC3\xA9", "http://example.com/%C3%A9?%C3%A9", "example.com", "", 80},
        {"http://u%zz:p@example.com/", "http://u%zz:p@example.com/", "example.com", "u%zz", 80,
         "http://u%25zz:p@example.com/"},
        {"http://a b:c@example.com/", "http://a%20b:c@example.com/", "example.com", "a%20b", 80},
        {"http://a:b@c@example.com/", "http://a:b%40c@example.com/", "example.com", "a", 80},
        {"https://example.com/'?'", "https://example.com/'?%27", "example.com", "", 443},
        {"foo://example.com/'?'", "foo://example.com/'?'", "example.com", "", 0},
        {"https://example.com/a+b?c+d", "https://example.com/a+b?c+d", "example.com", "", 443},
        {"ws://Host:80/", "ws://host/", "host", "", 80},
        {"foo://Ex%41mple/p", "foo://Ex%41mple/p", "Ex%41mple", "", 0},
        {"mailto:a@example.com", "mailto:a@example.com", "", "", 0},
        {"file:///etc/passwd", "file:///etc/passwd", "", "", 0},
        {"file://localhost/x", "file:///x", "", "", 0},
        {"example.com/a", nullptr, "", "", 0},
        {"/a/b", nullptr, "", "", 0},
        {"", nullptr, "", "", 0},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.in);
        if (!c.href) {
            EXPECT_FALSE(u) << c.in << " -> " << (u ? u->href() : "");
            continue;
        }
        ASSERT_TRUE(u) << c.in << ": " << u.error().message();
        EXPECT_EQ(u->href(), c.href) << c.in;
        EXPECT_EQ(u->host, c.host) << c.in;
        EXPECT_EQ(u->user, c.user) << c.in;
        EXPECT_EQ(u->effective_port(), c.port) << c.in;
        // Boost.URL reads the RFC 3986 form to the same authority.
        auto rfc = u->rfc();
        EXPECT_EQ(rfc.buffer(), c.rfc ? c.rfc : c.href) << c.in;
        EXPECT_EQ(std::string(rfc.encoded_host()), u->host) << c.in;
        EXPECT_EQ(rfc.port_number(), u->port.value_or(0)) << c.in;
    }
}

TEST(Url, HostKindsAndNames)
{
    auto v6 = url::parse("http://[2001:db8::1]/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host_kind, url::HostKind::ipv6);
    EXPECT_EQ(v6->host_name(), "2001:db8::1");
    auto v4 = url::parse("http://2130706433/");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->host_kind, url::HostKind::ipv4);
    auto name = url::parse("http://example.com/");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->host_kind, url::HostKind::domain);
    EXPECT_EQ(name->origin(), "http://example.com");
    auto port = url::parse("https://example.com:8443/");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->origin(), "https://example.com:8443");
}

// References resolved against a base as the URL Standard's test data has
// them: where the authority of a reference with backslashes ends, which
// "@" starts its host, when a same-scheme "http:x" stays relative, and
// what an opaque base refuses.
TEST(Url, ResolvesReferencesAsBrowsersDo)
{
    struct Case {
        const char* base;
        const char* in;
        const char* href;  // nullptr: refused
    };
    const Case cases[] = {
        {"http://example.org/foo/bar", "http://example\t.\norg", "http://example.org/"},
        {"http://example.org/foo/bar", "  :foo.com   \n", "http://example.org/foo/:foo.com"},
        {"http://example.org/foo/bar", " foo.com  ", "http://example.org/foo/foo.com"},
        {"http://example.org/foo/bar", "http:foo.com", "http://example.org/foo/foo.com"},
        {"http://example.org/foo/bar", ":", "http://example.org/foo/:"},
        {"http://example.org/foo/bar", "::", "http://example.org/foo/::"},
        {"http://example.org/foo/bar", "#", "http://example.org/foo/bar#"},
        {"http://example.org/foo/bar", "#/", "http://example.org/foo/bar#/"},
        {"http://example.org/foo/bar", "?", "http://example.org/foo/bar?"},
        {"http://example.org/foo/bar", "?x#y", "http://example.org/foo/bar?x#y"},
        {"http://example.org/foo/bar?q#f", "", "http://example.org/foo/bar?q"},
        {"http://example.org/foo/bar?q", "#x", "http://example.org/foo/bar?q#x"},
        {"http://example.org/foo/bar", "/", "http://example.org/"},
        {"http://example.org/foo/bar", "\\x\\hello", "http://example.org/x/hello"},
        {"http://example.org/foo/bar", "..", "http://example.org/"},
        {"http://example.org/foo/bar", "../../../x", "http://example.org/x"},
        {"http://example.org/foo/bar", "%2e%2E/x", "http://example.org/x"},
        {"http://example.org/foo/bar", "http:/example.com/", "http://example.org/example.com/"},
        {"http://example.org/foo/bar", "ftp:/example.com/", "ftp://example.com/"},
        {"http://example.org/foo/bar", "https:x", "https://x/"},
        {"http://example.org/foo/bar", "http:\\\\www.google.com\\foo", "http://www.google.com/foo"},
        {"http://example.org/foo/bar", "\\\\server\\file", "http://server/file"},
        {"http://example.org/foo/bar", "/\\server/file", "http://server/file"},
        {"http://example.org/foo/bar", "//server/file", "http://server/file"},
        {"http://example.org/foo/bar", "//%31%32%37.0.0.1:9/", "http://127.0.0.1:9/"},
        {"http://example.org/foo/bar", "//[::1]:99/x", "http://[::1]:99/x"},
        {"http://example.org/foo/bar", "//0x7f.1/", "http://127.0.0.1/"},
        {"http://example.org/foo/bar", "//a@b@c/", "http://a%40b@c/"},
        {"http://example.org/foo/bar", "//u:p@h:65536/", nullptr},
        {"http://example.org/foo/bar", "http://user:pass@foo:21/bar;par?b#c", "http://user:pass@foo:21/bar;par?b#c"},
        {"http://example.org:81/a/b", "/c", "http://example.org:81/c"},
        {"http://u:p@h/a", "b", "http://u:p@h/b"},
        {"http://[::1]:8090/a/b", "c", "http://[::1]:8090/a/c"},
        // The user information ends at the last "@" before the first "/" or
        // "\": the host of this one is 127.0.0.2, whatever reads it next.
        {"http://127.0.0.1:80/a", "http://127.0.0.2:81\\@127.0.0.1:80/file", "http://127.0.0.2:81/@127.0.0.1:80/file"},
        {"http://127.0.0.1:80/a", "//127.0.0.2:81\\@127.0.0.1:80/file", "http://127.0.0.2:81/@127.0.0.1:80/file"},
        {"http://127.0.0.1:80/a", "/\\127.0.0.2:81\\@127.0.0.1/", "http://127.0.0.2:81/@127.0.0.1/"},
        {"foo://host/a/b", "../c", "foo://host/c"},
        {"foo://host/a/b", "//x/y", "foo://x/y"},
        {"foo://host/a/b", "\\x", "foo://host/a/\\x"},
        {"foo://host", "x", "foo://host/x"},
        {"sc:sd", "#x", "sc:sd#x"},
        {"sc:sd", "x", nullptr},
        {"sc:sd", "?x", nullptr},
        {"http://example.org/foo/bar", "mailto:a@b", "mailto:a@b"},
        {"http://example.org/foo/bar", "http://user@/", nullptr},
    };
    for (const auto& c : cases) {
        auto base = url::parse(c.base);
        ASSERT_TRUE(base) << c.base;
        auto u = url::parse(c.in, *base);
        if (!c.href) {
            EXPECT_FALSE(u) << c.base << " + " << c.in << " -> " << (u ? u->href() : "");
            continue;
        }
        ASSERT_TRUE(u) << c.base << " + " << c.in << ": " << u.error().message();
        EXPECT_EQ(u->href(), c.href) << c.base << " + " << c.in;
    }
}

// What a user writes in a field that names a site: a URL as it is read, a
// bare address as an http one; the backslash ends the authority either way.
TEST(Url, AddressesWithOrWithoutAScheme)
{
    struct Case {
        const char* in;
        const char* host;  // nullptr: no address
        const char* href;
    };
    const Case cases[] = {
        {"https://A.b:8/x", "a.b", "https://a.b:8/x"},
        {"a.b/x", "a.b", "http://a.b/x"},
        {"  Shop.Example.org ", "shop.example.org", "http://shop.example.org/"},
        {"localhost:3000/path", "localhost", "http://localhost:3000/path"},
        {"[::1]:8/x", "[::1]", "http://[::1]:8/x"},
        {"user@mail.acme.com:8443", "mail.acme.com", "http://user@mail.acme.com:8443/"},
        {"http://evil.example\\@gateway.host/a", "evil.example", "http://evil.example/@gateway.host/a"},
        {"evil.example\\@gateway.host/a", "evil.example", "http://evil.example/@gateway.host/a"},
        {"custom://Opaque.Host/x", "Opaque.Host", "custom://Opaque.Host/x"},
        {"", nullptr, nullptr},
        {"/v1/chat", nullptr, nullptr},
        {"file:///etc/passwd", nullptr, nullptr},
        {"exa mple.com", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto u = url::parse_address(c.in);
        if (!c.host) {
            EXPECT_FALSE(u) << '"' << c.in << "\" -> " << (u ? u->href() : "");
            continue;
        }
        ASSERT_TRUE(u) << '"' << c.in << "\": " << u.error().message();
        EXPECT_EQ(u->host, c.host) << c.in;
        EXPECT_EQ(u->href(), c.href) << c.in;
    }
}

// The authority of a text that may be no URL, as written: for names only.
TEST(Url, LooseAuthorityAsWritten)
{
    const std::pair<const char*, const char*> cases[] = {
        {"localhost:11434/v1", "localhost:11434"},
        {"http://exa mple.com/", "exa mple.com"},
        {"http://h:99999/", "h:99999"},
        {"a@b@c/d", "c"},
        {"  spaced.host/x  ", "spaced.host"},
        {"x://y://z/w", "y:"},
        {"?q", ""},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(url::loose_authority(in), want) << '"' << in << '"';
}
