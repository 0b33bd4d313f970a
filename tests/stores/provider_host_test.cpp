// Provider names from base URLs. The host rule follows the WHATWG URL
// Standard; node's URL class serves as the reference when node is present.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "stores/provider_host.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores::providers;

TEST(ProviderHost, NameFromBaseUrl)
{
    struct Case {
        const char* url;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"https://API.OpenAI.com/v1///", "api.openai.com"},
        {"http://user:pw@example.com:8080/path?q#f", "example.com"},
        {"http://[0:0::1]:11434/v1", "[::1]"},
        {"http://127.1:8000", "127.0.0.1"},
        {"http://0x7f.0.0.1/", "127.0.0.1"},
        {"https://bücher.example/api", "xn--bcher-kva.example"},
        {"localhost:11434/v1", "localhost:11434"},
        {"127.0.0.1:8080/v1", "127.0.0.1:8080"},
        {"my-host", "my-host"},
        {"  spaced.host/x  ", "spaced.host"},
        {"http://exa mple.com/", "exa mple.com"},
        {"http://h:99999/", "h:99999"},
        {"ftp://user@/x", std::nullopt},
        {"file:///C:/models", std::nullopt},
        {"foo://", std::nullopt},
        {"custom://Opaque.Host:1/x", "Opaque.Host"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"/v1/chat", std::nullopt},
        {"a@b@c/d", "c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_from_base_url(c.url), c.want) << '"' << c.url << '"';
}

namespace {

bool node_installed()
{
    // The result is zero only when the shell ran and node exited with 0; a shell that cannot find
    // node exits with 127.
    return std::system("node --version > /dev/null 2>&1") == 0;
}

// node's view of each text: null when it is not a URL, else {"host": ...}
// with null for a URL without a host. A node that fails is an error.
Result<Json> node_hosts(const std::vector<std::string>& inputs, const std::filesystem::path& dir)
{
    auto in_file = dir / "in.json";
    // The texts travel in a file, so the shell never sees their quotes, tabs and backslashes. The
    // temporary stream is closed at the end of this statement, before node reads the file.
    std::ofstream(in_file) << to_compact_json(Json(inputs));
    std::string script =
        "const xs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "console.log(JSON.stringify(xs.map(x => { try { const u = new URL(x);"
        " return {host: u.href.startsWith(u.protocol + '//') ? u.hostname : null}; }"
        " catch (e) { return null; } })));";
    // Standard error joins the output so that a failure can show node's own message.
    std::string cmd = "node -e \"" + script + "\" " + in_file.string() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return fail("node could not be started");
    std::string out;
    char buf[4096];
    size_t n;
    // Reads until node closes its end; calling pclose sooner would cut the output off.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is a wait status, not the exit code: an exit with 1 shows as 256 on Linux.
    if (int status = pclose(p); status != 0)
        return fail("node failed (wait status " + std::to_string(status) + "): " + out);
    auto v = parse_json(out);
    if (!v)
        return fail("node printed no JSON: " + out);
    return *v;
}

}  // namespace

TEST(ProviderHost, UrlHostAgreesWithNode)
{
    // One literal is split before "b.com" because b is a hex digit and would be taken into the
    // escape in front of it.
    const std::vector<std::string> inputs = {
        "http://example.com", "HTTPS://Example.COM:443/x", "http://a.b.c.", "http:example.com/x",
        "http:\\\\example.com\\x", "https://user:p@ss@host.tld/", "http://@host", "http://user@",
        "http://:80/", "http://host:/", "http://host:8a/", "http://host:65536", "http://host:65535",
        "  http://trim.me  ", "http://tab\there.com", "http://ex%41mple.com", "http://ex%2Fample.com",
        "http://ex%zzample.com", "http://ex ample.com", "http://ex<ample.com", "http://ex_ample.com",
        "http://-lead.com", "http://xn--bcher-kva.example", "http://xn--zz.example", "http://Bücher.Example",
        "http://faß.de", "http://☃.net", "http://\xEF\xBC\xA1.com", "http://a\xE3\x80\x82" "b.com",
        "http://1.2.3.4", "http://1.2.3.4.", "http://1.2.3.4.5", "http://256.1.1.1", "http://1.256",
        "http://0x100000000", "http://4294967295", "http://4294967296", "http://0300.0250.0.1",
        "http://09.1.1.1", "http://1..2", "http://0x", "http://foo.0x", "http://foo.09", "http://foo.1a",
        "http://[::1]", "http://[::]", "http://[1:2:3:4:5:6:7:8]", "http://[1:0:0:2:0:0:0:3]",
        "http://[1:0:0:0:2:0:0:3]", "http://[::ffff:1.2.3.4]", "http://[1::2::3]", "http://[1:2:3:4:5:6:7:8:9]",
        "http://[::1.2.3]", "http://[::1.2.3.04]", "http://[G::1]", "http://[::1", "http://[0:0:0:0:0:0:0:0]",
        "http://[1:2:3:4:5:6:1.2.3.4]", "http://[::1]:8080", "ws://h/x", "wss://H.h", "ftp://h",
        "file:///x", "file://localhost/x", "file://Host/x", "file://C:/x", "file://h:1/x", "file:x",
        "foo:bar", "foo://", "foo://Host.COM/x", "foo://h%C3%A9", "foo://hé", "foo://h:1", "foo://:1",
        "foo://u@", "foo://h\\x", "foo:/x", "foo://[::1]/", "foo://a b", "mailto:x@y.com",
        "localhost:8080/v1", "127.0.0.1:8080", "1abc://h", "a+b.c-d://H", "no scheme", "", "://x",
        "javascript:alert(1)", "http://a/b@c", "http://a?b@c", "http://a#b@c",
    };
    if (!node_installed())
        GTEST_SKIP() << "node is not installed (Debian package nodejs)";
    test::TempDir tmp;
    auto oracle = node_hosts(inputs, tmp.path());
    ASSERT_TRUE(oracle) << oracle.error().message();
    // Answers are matched to inputs by position alone, so the counts must agree first.
    ASSERT_EQ(oracle->size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Json& o = (*oracle)[i];
        std::optional<std::string> want;
        // Both kinds of null, not a URL and a URL without a host, mean no host here, while an
        // empty host stays a present, empty string. The outer null is tested first, so the key is
        // looked up only in an object.
        if (!o.is_null() && !o["host"].is_null())
            want = o["host"].get<std::string>();
        EXPECT_EQ(url_host(inputs[i]), want) << '"' << inputs[i] << '"';
    }
}
