// The origin serialiser against node's WHATWG URL parser over a list of
// inputs in the spirit of the web-platform-tests URL data, and the
// normalisation of allowed-origin entries.

#include <gtest/gtest.h>

#include <cstdio>

#include "skills/server/origin.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills::server {
namespace {

const char* kCases = SKILLS_SERVER_DATA_DIR "/origin_cases.json";

// node's origin of each input: null for a text it cannot parse.
Json node_origins()
{
    std::string command = std::string("node -e '") +
        "const cases = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
        "console.log(JSON.stringify(cases.map((c) => { try { return new URL(c).origin; } catch { return null; } })));"
        "' " + kCases;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe))
        out += buf;
    if (pipe)
        ::pclose(pipe);
    return Json::parse(out);
}

TEST(Origin, MatchesTheUrlStandardAsNodeParsesIt)
{
    Json inputs = Json::parse(test::read_text(kCases));
    Json expected = node_origins();
    ASSERT_EQ(inputs.size(), expected.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string input = inputs[i];
        SCOPED_TRACE(input);
        auto ours = serialize_origin(input);
        std::string want = expected[i].is_null() ? "<invalid>" : expected[i].get<std::string>();
        // node gives file: URLs the opaque origin too; ws and wss are
        // special schemes with tuple origins in both.
        EXPECT_EQ(ours.value_or("<invalid>"), want);
    }
}

TEST(Origin, AllowedEntriesAreNormalised)
{
    EXPECT_EQ(normalize_origin("HTTPS://Example.COM:443"), "https://example.com");
    EXPECT_EQ(normalize_origin("ws://[0:0::1]:9000"), "ws://[::1]:9000");
    EXPECT_EQ(normalize_origin("not an origin"), "not an origin");
    ParsedUrl p = parse_url("wss://H.example:8443/socket?x=1#frag");
    ASSERT_EQ(p.kind, UrlKind::Tuple);
    EXPECT_EQ(p.origin.target, "/socket?x=1");
    EXPECT_EQ(p.origin.effective_port(), 8443);
}

}  // namespace
}  // namespace pelunox::skills::server
