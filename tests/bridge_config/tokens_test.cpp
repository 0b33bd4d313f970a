/*
 * Checks how bridge tokens are made and compared, and how the system id is created, stored and
 * joined with the service name. The token and name checks are plain calls, while the system id
 * goes through config/system.json in a temporary folder: an id that can be read is returned as it
 * is, otherwise a new one is written and the next call returns it.
 */
#include <gtest/gtest.h>

#include "bridge_config/config.hpp"
#include "core/text/sha256.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::bridge_config {
namespace {

// True for an empty string as well, so the callers check the length separately.
bool lower_hex(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(BridgeTokens, GeneratedTokensAreFreshLowerHex)
{
    std::string a = generate_token(), b = generate_token();
    EXPECT_EQ(a.size(), 48u);
    EXPECT_TRUE(lower_hex(a)) << a;
    EXPECT_NE(a, b);
}

TEST(BridgeTokens, CompareTable)
{
    std::string digest = sha256_hex("secret");
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        std::string presented, expected;
        bool match;
    };
    // Spaces around either side are ignored in the plain form, and around the digest in the
    // prefixed form. The digest must be in lower-case hex, and a prefix with nothing after it does
    // not match even the empty secret, which a plain empty token does match.
    const std::vector<Case> cases = {
        {"secret", "secret", true},
        {" secret\t", "\nsecret ", true},
        {"secret", "secreT", false},
        {"secre", "secret", false},
        {"secrets", "secret", false},
        {"", "", true},
        {"sha256:" + digest, "secret", true},
        {"  sha256: " + digest + " ", "secret", true},
        {"sha256:" + upper, "secret", false},
        // The digest form hashes the secret exactly as stored.
        {"sha256:" + digest, " secret", false},
        {"sha256:" + sha256_hex(" secret"), " secret", true},
        {"sha256:", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(token_compare(c.presented, c.expected), c.match) << "'" << c.presented << "' vs '" << c.expected << "'";
}

TEST(BridgeIdentity, InstanceId)
{
    EXPECT_EQ(app_instance_id("pelunox_u1", "s0000abcd"), "pelunox_u1@s0000abcd");
    EXPECT_EQ(app_instance_id("", "s0000abcd"), "system:s0000abcd");
}

TEST(BridgeIdentity, SystemIdCreatedOnceAndKeptWhenPresent)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> kept;  // the id expected unchanged
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, std::nullopt},
        {"empty id", R"({"system_id":""})", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"system_id\":\"x\"}", std::nullopt},
        {"not JSON", "x", std::nullopt},
        {"any other form kept", R"({"system_id":"my-box","other":1})", "my-box"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::path file = dir.path() / "config" / "system.json";
        if (c.file)
            test::write_text(file, *c.file);
        std::string id = load_or_create_system_id(dir.path());
        if (c.kept) {
            EXPECT_EQ(id, *c.kept);
            continue;
        }
        // The 9 is the letter s and eight hex digits. The length is asserted first so that id[0]
        // and substr(1) have something to read.
        ASSERT_EQ(id.size(), 9u);
        EXPECT_EQ(id[0], 's');
        EXPECT_TRUE(lower_hex(id.substr(1))) << id;
        EXPECT_EQ(test::read_text(file), R"({"system_id":")" + id + "\"}");
        EXPECT_EQ(load_or_create_system_id(dir.path()), id);
    }
}

}  // namespace
}  // namespace pelunox::bridge_config
