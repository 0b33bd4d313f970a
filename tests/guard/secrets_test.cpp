// Hiding, masking and restoring secrets, the vault's limits, and readying a
// command whose placeholders are put back.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "guard/guard.hpp"
#include "guard_test_util.hpp"

using namespace pelunox;
using namespace pelunox::guard;
using namespace pelunox::test;

namespace {

[[maybe_unused]] auto* const data_dir_env = ::testing::AddGlobalTestEnvironment(new DataDirEnvironment);

// «name-N»
std::string ph(const std::string& name, int n) { return "\xC2\xAB" + name + "-" + std::to_string(n) + "\xC2\xBB"; }
const std::string R = std::string(kRedacted);

}  // namespace

TEST(Secrets, HideAndMaskTable)
{
    struct Case {
        const char* rules;
        std::string text;
        std::string hidden;
        std::string masked;
    };
    const char* key_pattern = R"({"secrets":[{"pattern":"sk-[a-z0-9]+","name":"API Key"}]})";
    const Case cases[] = {
        {key_pattern, "a sk-abc1 b sk-abc1", "a " + ph("api-key", 1) + " b " + ph("api-key", 1), "a sk-abc1 b sk-abc1"},
        {key_pattern, "sk-one sk-two sk-one", ph("api-key", 1) + " " + ph("api-key", 2) + " " + ph("api-key", 1),
         "sk-one sk-two sk-one"},
        {R"({"secrets":[{"pattern":"hunter2","literal":true,"scope":"terminal"}]})", "pw hunter2", "pw hunter2",
         "pw " + R},
        {R"({"secrets":[{"pattern":"hunter2","literal":true,"scope":"both"}]})", "pw hunter2!hunter2",
         "pw " + ph("secret", 1) + "!" + ph("secret", 1), "pw " + R + "!" + R},
        // A pattern that can match nothing hides only what it really matches.
        {R"({"secrets":[{"pattern":"[A-Z0-9]*","name":"tok","scope":"both"}]})", "ab XY12 cé",
         "ab " + ph("tok", 1) + " cé", "ab " + R + " cé"},
        {R"({"secrets":[{"pattern":"[0-9]+","name":"n"}]})", "no digits", "no digits", "no digits"},
        // Each later search sees the text before it: "^" holds at the start
        // only, and "\b" looks at the character before.
        {R"({"secrets":[{"pattern":"^k[0-9]","name":"k","scope":"both"}]})", "k1 k2", ph("k", 1) + " k2", R + " k2"},
        {R"({"secrets":[{"pattern":"\\bk[0-9]","name":"k","scope":"both"}]})", "k1 xk2 k3",
         ph("k", 1) + " xk2 " + ph("k", 2), R + " xk2 " + R},
    };
    for (const auto& c : cases) {
        Guard g = compile(c.rules);
        EXPECT_EQ(g.hide(c.text, "s1"), c.hidden) << c.rules << " | " << c.text;
        EXPECT_EQ(g.mask(c.text), c.masked) << c.rules << " | " << c.text;
    }
}

TEST(Secrets, AValueKeepsItsFirstPlaceholder)
{
    Guard g = compile(R"({"secrets":[{"pattern":"^abc[0-9]+$","name":"first"},
                                      {"pattern":"abc[0-9]+","name":"second"}]})");
    EXPECT_EQ(g.hide("abc123", "s1"), ph("first", 1));
    // Later only the second rule finds the value; it keeps its placeholder,
    // and the second rule's numbering starts with its first new value.
    EXPECT_EQ(g.hide("x abc123 abc9", "s1"), "x " + ph("first", 1) + " " + ph("second", 1));
    auto held = g.held();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].value, "abc123");
    EXPECT_EQ(held[1].value, "abc9");
}

TEST(Secrets, VaultLimits)
{
    Guard g = compile(R"({"secrets":[{"pattern":"v[0-9]+x*","name":"v"}]})");
    std::string big = "v1" + std::string(kMaxSecretBytes - 1, 'x');  // 8193 bytes
    EXPECT_EQ(g.hide(big, "s"), R);
    EXPECT_TRUE(g.held().empty());
    EXPECT_EQ(g.hide("v1" + std::string(kMaxSecretBytes - 2, 'x'), "s"), ph("v", 1));

    for (int i = 2; i <= static_cast<int>(kMaxHeld); ++i)
        EXPECT_EQ(g.hide("v" + std::to_string(i), "s"), ph("v", i));
    EXPECT_EQ(g.held().size(), kMaxHeld);
    EXPECT_EQ(g.hide("v99999", "s"), R);
    EXPECT_EQ(g.hide("v7", "s"), ph("v", 7));
    EXPECT_EQ(g.held().size(), kMaxHeld);
}

TEST(Secrets, RestoreTable)
{
    Guard g = compile(R"({"secrets":[{"pattern":"sk-[a-z0-9]+","name":"api-key"}]})");
    ASSERT_EQ(g.hide("sk-abc", "s1"), ph("api-key", 1));
    ASSERT_EQ(g.hide("sk-def", "s2"), ph("api-key", 2));

    struct Case {
        std::string text;
        std::optional<std::string> restored;  // nothing: a failure
        std::string failure_part;
    };
    const Case cases[] = {
        {"no marks sk-zzz", "no marks sk-zzz", ""},
        {"curl -H " + ph("api-key", 1) + " x " + ph("api-key", 1), "curl -H sk-abc x sk-abc", ""},
        // Shown to another conversation only.
        {"use " + ph("api-key", 2), std::nullopt, ph("api-key", 2) + " is a secret placeholder from another conversation"},
        // Never made in this process: a placeholder from an earlier run.
        {"use " + ph("api-key", 9), std::nullopt, ph("api-key", 9) + " is a secret placeholder from another run"},
        {"\xC2\xAB" "api-key-\xC2\xBB and \xC2\xAB" "api-key-x\xC2\xBB", "\xC2\xAB" "api-key-\xC2\xBB and \xC2\xAB" "api-key-x\xC2\xBB", ""},
        {ph("other-rule", 1), ph("other-rule", 1), ""},
        {"\xC2\xAB \xC2\xAB" "api-key-1\xC2\xBB", "\xC2\xAB sk-abc", ""},
    };
    for (const auto& c : cases) {
        auto r = g.restore(c.text, "s1");
        if (c.restored) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().message();
            EXPECT_EQ(*r, *c.restored);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message().rfind(c.failure_part, 0), 0u) << r.error().message();
        }
    }
    // Once shown to s1 as well, s2's placeholder restores there too.
    EXPECT_EQ(g.hide("again sk-def", "s1"), "again " + ph("api-key", 2));
    EXPECT_EQ(g.restore(ph("api-key", 2), "s1").value(), "sk-def");
    // After a restart (a new vault) the placeholder is one from another run.
    Guard restarted = compile(R"({"secrets":[{"pattern":"sk-[a-z0-9]+","name":"api-key"}]})");
    EXPECT_FALSE(restarted.restore(ph("api-key", 1), "s1"));
}

TEST(Secrets, ReadyCommand)
{
    Guard g = compile(R"({"commands":[{"pattern":"prod-db","rule":"confirm"}],
                          "secrets":[{"pattern":"prod-db-[0-9]+","name":"host"},{"pattern":"tok[0-9]+","name":"tok"}]})");
    std::string host = g.hide("prod-db-01", "s1");
    std::string tok = g.hide("tok42", "s1");
    EXPECT_EQ(g.ready_command("ls -la", "s1").value(), "ls -la");
    EXPECT_EQ(g.ready_command("curl -H " + tok + " api", "s1").value(), "curl -H tok42 api");

    auto refused = g.ready_command("ssh " + host, "s1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "\xE2\x9B\x94 the guard refused running \"ssh " + host +
                  "\" \xE2\x80\x94 with its secrets put back it is a different command, and that one is not allowed");
    EXPECT_EQ(refused.error().message().find("prod-db-01"), std::string::npos);
    // A placeholder the session was never shown is not put back.
    EXPECT_FALSE(g.ready_command("curl -H " + tok + " api", "s2"));

    // Never into a command that pipes it or reshapes it: the output would
    // carry the value in a form the hiding does not know.
    for (std::string c : {"echo " + tok + " | base64", "echo " + tok + "|rev", "base64 <<< " + tok,
                          "printf %s " + tok + " > f", "echo " + tok + " > f; /usr/bin/xxd f", "ba''se64 -w0 <(echo " + tok + ")",
                          "python3 -c 'print(\"" + tok + "\"[::-1])'", "cut -c2- <<EOF\n" + tok + "\nEOF",
                          "x=$(echo " + tok + "); echo $x"}) {
        auto r = g.ready_command(c, "s1");
        ASSERT_FALSE(r) << c;
        EXPECT_NE(r.error().message().find("a secret is never put back into a command that pipes or reshapes it"),
                  std::string::npos)
            << r.error().message();
        EXPECT_EQ(r.error().message().find("tok42"), std::string::npos);
    }
    // Without a placeholder, the same commands are the guard's rules' to judge.
    EXPECT_EQ(g.ready_command("echo hi | base64", "s1").value(), "echo hi | base64");
    EXPECT_EQ(g.ready_command("test -n " + tok + " || echo none", "s1").value(), "test -n tok42 || echo none");
}

TEST(Secrets, ConcurrentHidingGivesEachValueOnePlaceholder)
{
    Guard g = compile(R"({"secrets":[{"pattern":"id[0-9]+","name":"id"}]})");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&g, t] {
            for (int i = 0; i < 50; ++i)
                g.hide("id" + std::to_string(i) + " id" + std::to_string(1000 + t), "s" + std::to_string(t));
        });
    for (auto& th : threads)
        th.join();
    auto held = g.held();
    EXPECT_EQ(held.size(), 58u);
    std::set<std::string> placeholders;
    for (const auto& h : held)
        placeholders.insert(h.placeholder);
    EXPECT_EQ(placeholders.size(), held.size());
    EXPECT_EQ(placeholders.count(ph("id", 58)), 1u);
}
