// The policy file: compiling it, loading it (and keeping the last good one),
// copies of a guard, policy words and the agent-to-agent switch.

#include <gtest/gtest.h>

#include <fstream>

#include "guard/guard.hpp"
#include "guard_test_util.hpp"
#include "platform/backend_error.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::guard;
using namespace pelunox::test;

namespace {

// The initialiser runs with the other globals, before main starts the tests, so the environment is
// in place when the first of them runs. GoogleTest takes ownership of the object; nothing here may
// delete it.
[[maybe_unused]] auto* const data_dir_env = ::testing::AddGlobalTestEnvironment(new DataDirEnvironment);

// The stream is a temporary, so the file is flushed and closed at the end of the statement and the
// next load reads the whole text. An existing file is cut to nothing first, which lets a test
// overwrite one policy with another.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The field order matters: the tables below fill this by position. The defaulted comparison checks
// all seven numbers at once.
struct Counts {
    size_t deny, confirm, allow, deny_paths, read_only, secrets, notes;
    bool operator==(const Counts&) const = default;
};

// Must stay in the same namespace as Counts, or GoogleTest does not find it and prints a failed
// comparison as raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << "{deny " << c.deny << ", confirm " << c.confirm << ", allow " << c.allow << ", deny_paths "
              << c.deny_paths << ", read_only " << c.read_only << ", secrets " << c.secrets << ", notes " << c.notes
              << "}";
}

}  // namespace

TEST(PolicyFile, CompilesRuleWordsIntoTheirLists)
{
    struct Case {
        const char* json;
        Counts counts;
    };
    // In the nine-command case a, d, f and i deny (4), b, c and h confirm (3) and g allows (1); e
    // lands in no list and leaves no note. A rule that is not a string, like 7, counts as an
    // unlisted word. Among paths, "allow" keeps nothing, while a missing or empty rule denies. In
    // the last case two sections of the wrong type cost one note apiece, and the secrets still
    // load.
    const Case cases[] = {
        {R"({})", {0, 0, 0, 0, 0, 0, 0}},
        // The sections may sit inside "guard"; the result is the same.
        {R"({"guard":{"commands":[{"pattern":"x"}]}})", {1, 0, 0, 0, 0, 0, 0}},
        {R"({"commands":[{"pattern":"x"}]})", {1, 0, 0, 0, 0, 0, 0}},
        // No rule, "BLOCK" and an unlisted word deny; " Confirm ", "CONFIRM"
        // and "ask" confirm; "auto" keeps nothing.
        {R"({"commands":[{"pattern":"a"},{"pattern":"b","rule":" Confirm "},{"pattern":"c","rule":"CONFIRM"},
             {"pattern":"d","rule":"BLOCK"},{"pattern":"e","rule":"auto"},{"pattern":"f","rule":"permit"},
             {"pattern":"g","rule":"allow"},{"pattern":"h","rule":"ask"},{"pattern":"i","rule":7}]})",
         {4, 3, 1, 0, 0, 0, 0}},
        {R"({"paths":[{"pattern":"a","rule":"Read_Only"},{"pattern":"b","rule":"allow"},{"pattern":"c"},
             {"pattern":"d","rule":""},{"pattern":"e","rule":"read-only"}]})",
         {0, 0, 0, 2, 2, 0, 0}},
        // Elements without a usable pattern are left out and noted; the rest count.
        {R"({"commands":[{"pattern":""},{"pattern":5},"x",{"rule":"deny"},{"pattern":"ok"}]})", {1, 0, 0, 0, 0, 0, 4}},
        {R"({"commands":{"pattern":"x"},"paths":"p","secrets":[{"pattern":"s"}]})", {0, 0, 0, 0, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> notes;
        auto g = Guard::compile_from_json(c.json, {}, &notes);
        // The notes describe elements that were passed over, so a policy with notes still
        // compiles. A failed result is something else and has no guard to count.
        ASSERT_TRUE(g) << c.json << ": " << g.error().to_string();
        Counts got{g->deny().size(),      g->confirm().size(),   g->allow().size(), g->deny_paths().size(),
                   g->read_only().size(), g->secrets().size(), notes.size()};
        EXPECT_EQ(got, c.counts) << c.json;
    }
}

// The line between a note and a refusal: an element with no usable pattern is passed over, but a
// pattern that is there and does not compile fails the whole text, even next to good ones. A
// "guard" that is not an object also fails, unlike a "commands" of the wrong type.
TEST(PolicyFile, RefusesTextThatWouldSilentlyDropRules)
{
    const char* cases[] = {
        "not json",
        "",
        "[]",
        R"({"guard": 5})",
        R"({"commands":[{"pattern":"ok"}],"commands":[]})",  // a key given twice
        R"({"commands":[{"pattern":"ok"},{"pattern":"a["}]})",
        R"({"paths":[{"pattern":"(x"}]})",
        R"({"secrets":[{"pattern":"*x"}]})",
    };
    for (const char* text : cases)
        EXPECT_FALSE(Guard::compile_from_json(text, {})) << text;
    // The index in the message counts from zero over the array as written, so the second element
    // is commands[1].
    auto err = Guard::compile_from_json(R"({"commands":[{"pattern":"ok"},{"pattern":"a["}]})", {});
    EXPECT_NE(err.error().message().find("commands[1]: pattern /a[/ does not compile"), std::string::npos)
        << err.error().message();
}

// The rules run on RE2, in time linear in the text: a pattern it cannot run
// (lookaround, a back-reference, one over its memory budget) is refused with
// its own words, as any pattern that does not compile.
TEST(PolicyFile, RefusesPatternsItCannotRunInLinearTime)
{
    // The first text needs the j delimiter because its pattern contains a bracket followed by a
    // quote, which would end a plain raw string. Backslashes are doubled for JSON inside the raw
    // strings and for C++ in the wanted messages; both come out as one. In the last pattern the
    // repetitions parse, and it is their compiled size that is refused.
    const std::pair<const char*, const char*> cases[] = {
        {R"j({"commands":[{"pattern":"^rm(?= )"}]})j",
         "commands[0]: pattern /^rm(?= )/ does not compile: invalid perl operator: (?="},
        {R"({"paths":[{"pattern":"(a)\\1"}]})",
         "paths[0]: pattern /(a)\\1/ does not compile: invalid escape sequence: \\1"},
        {R"({"secrets":[{"pattern":"\\pL{1000}\\pL{1000}\\pL{1000}"}]})",
         "secrets[0]: pattern /\\pL{1000}\\pL{1000}\\pL{1000}/ does not compile: pattern too large - compile failed"},
    };
    for (const auto& [text, want] : cases) {
        auto g = Guard::compile_from_json(text, {});
        ASSERT_FALSE(g) << text;
        EXPECT_NE(g.error().message().find(want), std::string::npos) << g.error().message();
    }
}

TEST(PolicyFile, ReadsSecretRules)
{
    // "literal" counts when it is the JSON value true; the string "true" leaves the entry a
    // regular expression. A missing or empty scope means Ai, but an unknown word such as
    // "everywhere" widens to Both, so a misspelt scope hides in more places, not fewer.
    Guard g = compile(R"({"secrets":[
        {"pattern":"abc","literal":true},
        {"pattern":"abc","literal":"true"},
        {"pattern":"k","name":"  My API key! ","scope":"TERM"},
        {"pattern":"k","name":"!!!","scope":"both"},
        {"pattern":"k","name":"","scope":"everywhere"},
        {"pattern":"k","name":7,"scope":""},
        {"pattern":"k","name":"GitHub Token","scope":" Terminal "}]})");
    const auto& s = g.secrets();
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0].literal, "abc");
    EXPECT_FALSE(s[0].pattern);
    EXPECT_EQ(s[0].name, "secret");
    EXPECT_EQ(s[0].scope, SecretScope::Ai);
    EXPECT_FALSE(s[1].literal);
    ASSERT_TRUE(s[1].pattern);
    EXPECT_EQ(s[1].pattern->pattern(), "abc");
    EXPECT_EQ(s[2].name, "my-api-key");
    EXPECT_EQ(s[2].scope, SecretScope::Terminal);
    EXPECT_EQ(s[3].name, "secret");
    EXPECT_EQ(s[3].scope, SecretScope::Both);
    EXPECT_EQ(s[4].name, "secret");
    EXPECT_EQ(s[4].scope, SecretScope::Both);
    EXPECT_EQ(s[5].name, "secret");
    EXPECT_EQ(s[5].scope, SecretScope::Ai);
    EXPECT_EQ(s[6].name, "github-token");
    EXPECT_EQ(s[6].scope, SecretScope::Terminal);
}

TEST(PolicyFile, TidiesNames)
{
    // A character outside the kept set becomes one dash, runs are not merged, and dashes at the
    // ends go. So "clé privée" gives "cl", a dash for é, a dash for the space, "priv", a dash,
    // "e". When nothing is left, as with "---", the name falls back to "secret".
    const std::pair<const char*, const char*> cases[] = {
        {"GitHub Token", "github-token"}, {"  My API key! ", "my-api-key"}, {"a_b-C9", "a_b-c9"},
        {"---", "secret"},                {"", "secret"},                   {"clé privée", "cl--priv-e"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(tidy_name(in), out) << in;
}

// Unlike the rule words of a command, where an unlisted word denies, an unlisted policy word asks.
// Case and surrounding blanks do not count.
TEST(PolicyFile, PolicyWordsFailClosed)
{
    const std::pair<const char*, Policy::Value> cases[] = {
        {"allow", Policy::Allow}, {" ALLOW ", Policy::Allow}, {"Ask", Policy::Confirm},
        {"confirm", Policy::Confirm}, {" block", Policy::Deny}, {"DENY", Policy::Deny},
        // Unknown and empty words ask first instead of letting everything through.
        {"", Policy::Confirm}, {"yes", Policy::Confirm}, {"confim", Policy::Confirm},
    };
    for (auto [word, want] : cases)
        EXPECT_EQ(Policy::parse(word), want) << word;
}

TEST(PolicyFile, CopiesShareTheVaultButNotTheirRules)
{
    Guard base = compile(R"({"commands":[{"pattern":"^a","rule":"confirm"}],"secrets":[{"pattern":"s3cr3t","literal":true}]})");
    // "c[" does not compile and is passed over without failing the call: one inherited rule and
    // two new ones make three, and "^d" sits at index 2.
    Guard more = base.with_confirms({"^b", "c[", "^d"});
    EXPECT_EQ(base.confirm().size(), 1u);
    ASSERT_EQ(more.confirm().size(), 3u);
    EXPECT_EQ(more.confirm()[2]->pattern(), "^d");
    Guard scoped = more.scoped(std::vector<fs::path>{"/w"}).with_cwd("/w");
    EXPECT_TRUE(base.shares_vault_with(scoped));
    EXPECT_EQ(scoped.cwd(), fs::path("/w"));
    EXPECT_FALSE(base.scope());
    // Passing nullopt takes the scope off the new copy again; the guard it is called on keeps its
    // own.
    EXPECT_FALSE(scoped.scoped(std::nullopt).scope());

    // Hidden through one guard and restored through a copy of a copy: this works because the vault
    // is common to them and the session is the same.
    std::string shown = base.hide("key s3cr3t", "s1");
    EXPECT_EQ(scoped.restore(shown, "s1").value(), "key s3cr3t");
    EXPECT_FALSE(Guard().shares_vault_with(base));
}

// Members are built in the order they are declared, so tmp must come first: both paths start from
// it. Neither path exists until a test or a load creates it.
class PolicyLoad : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path file = tmp.path() / "guard.json";
    fs::path state = tmp.path() / "state";
};

TEST_F(PolicyLoad, MissingFileGivesNoRules)
{
    Guard g = Guard::load_from(file, state);
    EXPECT_TRUE(g.deny().empty());
    EXPECT_FALSE(g.lockdown());
    EXPECT_TRUE(g.judge(Act::run("ls -la")).allowed());
    EXPECT_EQ(g.cwd(), here().cwd);

    // An empty PELUNOX_GUARD names no file.
    ScopedEnv env("PELUNOX_GUARD", "");
    EXPECT_EQ(policy_path(), fs::path(""));
    // A path that is empty is treated like a missing file: no rules, and no lockdown.
    Guard loaded = Guard::load();
    EXPECT_TRUE(loaded.deny().empty());
    EXPECT_FALSE(loaded.lockdown());
}

TEST_F(PolicyLoad, BrokenFileKeepsTheLastGoodRules)
{
    write(file, R"({"commands":[{"pattern":"^rm "},{"pattern":"^git push","rule":"confirm"}]})");
    Guard good = Guard::load_from(file, state);
    ASSERT_EQ(good.deny().size(), 1u);
    EXPECT_TRUE(fs::exists(state / "guard.last-good.json"));

    // The first text is valid JSON with one good rule. It must be refused whole, not loaded as far
    // as it goes. Both passes find "^rm " again, so a failed load does not overwrite the kept
    // copy.
    for (const char* broken : {R"({"commands":[{"pattern":"^rm "},{"pattern":"(unclosed"}]})", "{oops"}) {
        write(file, broken);
        Guard g = Guard::load_from(file, state);
        EXPECT_FALSE(g.lockdown()) << broken;
        ASSERT_EQ(g.deny().size(), 1u) << broken;
        EXPECT_EQ(g.deny()[0]->pattern(), "^rm ");
        EXPECT_EQ(g.judge(Act::run("rm -rf x")).kind(), Verdict::Kind::Deny);
        // The load still returns a working guard, so the trouble is reported through the backend
        // error instead.
        auto last = platform::last_backend_error();
        ASSERT_TRUE(last);
        EXPECT_NE(last->find("the last good rules stay in force"), std::string::npos) << *last;
    }
    // A good file again replaces the kept copy.
    write(file, R"({"commands":[{"pattern":"^curl"}]})");
    EXPECT_EQ(Guard::load_from(file, state).deny()[0]->pattern(), "^curl");
    // Falling back to "^curl" and not to "^rm " shows that the good load in between renewed the
    // kept copy.
    write(file, "[");
    EXPECT_EQ(Guard::load_from(file, state).deny()[0]->pattern(), "^curl");
}

TEST_F(PolicyLoad, BrokenFileWithoutAGoodOneRefusesEveryAct)
{
    for (bool folder : {false, true}) {
        // A new state folder for each pass, so there is no last good copy to fall back on.
        TempDir state_dir;
        if (folder) {
            // The first pass left a regular file at this path, and a folder cannot be created over
            // it.
            fs::remove(file);
            fs::create_directory(file);
        } else {
            write(file, R"({"commands":[{"pattern":"[z-a]"}]})");
        }
        Guard g = Guard::load_from(file, state_dir.path());
        ASSERT_TRUE(g.lockdown());
        // Even the most open policy does not lift the lockdown.
        Verdict run = g.decide(Act::run("ls"), Policy::Allow);
        EXPECT_EQ(run.kind(), Verdict::Kind::Deny);
        EXPECT_NE(run.reason().find("could not be loaded"), std::string::npos) << run.reason();
        EXPECT_EQ(g.judge(Act::write("notes.txt")).kind(), Verdict::Kind::Deny);
        EXPECT_EQ(g.judge(Act::read("notes.txt")).kind(), Verdict::Kind::Deny);
        // A blank command runs nothing, so it passes even now.
        EXPECT_TRUE(g.judge(Act::run("  ")).allowed());
        EXPECT_FALSE(fs::exists(state_dir.path() / "guard.last-good.json"));
    }
}

TEST_F(PolicyLoad, AgentToAgentIsReadFromTheTopLevelOnly)
{
    // Rules may sit inside "guard", but this switch is ignored there, and it must be a JSON
    // boolean. A section of the wrong type elsewhere does not turn it off; text that does not
    // parse does.
    const std::pair<const char*, bool> cases[] = {
        {R"({"allow_agent_to_agent": true})", true},
        {R"({"allow_agent_to_agent": false})", false},
        {R"({"guard": {"allow_agent_to_agent": true}})", false},
        {R"({"allow_agent_to_agent": "true"})", false},
        {R"({"allow_agent_to_agent": true, "commands": 3})", true},
        {"not json", false},
    };
    for (auto [text, want] : cases) {
        write(file, text);
        EXPECT_EQ(allow_agent_to_agent_in(file), want) << text;
    }
    fs::remove(file);
    EXPECT_FALSE(allow_agent_to_agent_in(file));
    write(file, R"({"allow_agent_to_agent": true})");
    ScopedEnv env("PELUNOX_GUARD", file.string());
    EXPECT_TRUE(allow_agent_to_agent());
}
