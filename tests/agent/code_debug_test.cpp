// Debug-mode turns on a small Python project with a failing test: the
// baseline reaches the model, a real fix is verified, and a wrong one is
// rejected with the workspace put back, until the attempts run out.

#include <gtest/gtest.h>

#include <cstdlib>

#include "code_fixture_test.hpp"
#include "debug/store.hpp"

namespace pelunox::agent::testing {
namespace {

struct DebugTurn : CodeTurnFixture {
    DebugTurn()
    {
        using pelunox::test::write_text;
        write_text(work() / "pyproject.toml", "[project]\nname = \"calc\"\nversion = \"0.1\"\n\n"
                                              "[tool.pytest.ini_options]\npythonpath = [\".\"]\n");
        write_text(work() / "calc.py", "def add(a, b):\n    return a - b\n");
        write_text(work() / "tests" / "test_calc.py",
                   "from calc import add\n\n\ndef test_add():\n    assert add(2, 3) == 5\n\n\n"
                   "def test_zero():\n    assert add(0, 0) == 0\n");
    }

    AgentRunContext debug_context()
    {
        AgentRunContext c = code_context();
        c.config.debug_mode = true;
        return c;
    }

    // The episode records of the workspace's debug store.
    std::vector<Json> episodes() const
    {
        auto store = debug::DebugStore::for_workspace(state->data_dir, work());
        std::vector<Json> out;
        std::ifstream in(store.episodes_path());
        std::string line;
        while (std::getline(in, line))
            out.push_back(Json::parse(line));
        return out;
    }
};

// The newest message of a request that holds the text, as JSON text.
std::string last_message_with(const Json& request, const std::string& text)
{
    const Json& messages = messages_of(request);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->dump().find(text) != std::string::npos)
            return it->dump();
    return {};
}

TEST(DebugTurn, AFixThatMakesTheTestsPassIsVerified)
{
    DebugTurn f;
    f.provider.step(code_reply("print(edit_file('calc.py', 'a - b', 'a + b'))"));
    f.provider.step(code_reply("final_answer('Fixed add().')"));
    AgentRun turn(f.debug_context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;

    // The first step already knew what failed.
    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(request_mentions(steps[0], "DEBUG MODE"));
    EXPECT_TRUE(request_mentions(steps[0], "test_add"));

    EXPECT_TRUE(r->starts_with("Fixed add().\n\n[VERIFIED \u2014 VERIFY: PASS \u2014 1 fixed, 0 regressed")) << *r;
    EXPECT_NE(r->find("changed files:\ncalc.py"), std::string::npos) << *r;
    auto verify = f.parts_of("text");
    ASSERT_FALSE(verify.empty());
    EXPECT_EQ(verify.back()["id"], "verify-2");
    EXPECT_TRUE(verify.back()["text"].get<std::string>().starts_with("[VERIFIED"));

    auto episodes = f.episodes();
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0]["verified"], true);
    EXPECT_EQ(episodes[0]["attempts"], 1);
    // The failing test, and the checker when it is not installed (that is
    // said as a diagnostic of its own).
    const int missing_checker = std::system("command -v ruff >/dev/null 2>&1") == 0 ? 0 : 1;
    EXPECT_EQ(episodes[0]["issues_before"], 1 + missing_checker) << episodes[0].dump();
}

TEST(DebugTurn, AWrongFixIsRevertedAndTheUnprovedAnswerSaysSo)
{
    DebugTurn f;
    f.provider.step(code_reply("edit_file('calc.py', 'a - b', 'a * b')\nfinal_answer('Fixed it.')"));
    f.provider.step(code_reply("final_answer('Fixed it, really.')"));
    f.provider.step(code_reply("final_answer('I could not fix it.')"));
    AgentRun turn(f.debug_context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;

    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 3u);
    // First rejection: the wrong edit was undone, and the model is told so.
    EXPECT_TRUE(request_mentions(steps[1], "VERIFIER (attempt 1/3)"));
    EXPECT_TRUE(request_mentions(steps[1], "The workspace was reverted to the pre-fix snapshot."));
    // Second: nothing had changed, so nothing is claimed to be reverted.
    std::string second = last_message_with(steps[2], "VERIFIER (attempt ");
    EXPECT_NE(second.find("VERIFIER (attempt 2/3)"), std::string::npos) << second;
    EXPECT_NE(second.find("nothing was reverted"), std::string::npos) << second;
    EXPECT_EQ(second.find("The workspace was reverted"), std::string::npos) << second;
    EXPECT_EQ(pelunox::test::read_text(f.work() / "calc.py"), "def add(a, b):\n    return a - b\n");

    EXPECT_TRUE(r->starts_with("I could not fix it.\n\n[VERIFICATION EXHAUSTED after 3 attempts \u2014 the fix could "
                               "not be proved. VERIFY: FAIL"))
        << *r;
    // The note is stored with the answer.
    auto texts = f.parts_of("text");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back()["id"], "verify-3");
    EXPECT_NE(texts.back()["text"].get<std::string>().find("the fix could not be proved"), std::string::npos);

    auto episodes = f.episodes();
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0]["verified"], false);
    EXPECT_EQ(episodes[0]["attempts"], 3);
}

TEST(DebugTurn, ARustProjectIsFixedAndProved)
{
    CodeTurnFixture f;
    using pelunox::test::write_text;
    write_text(f.work() / "Cargo.toml", "[package]\nname = \"calc\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    write_text(f.work() / "src/lib.rs", "pub fn add(a: i32, b: i32) -> i32 {\n    a - b\n}\n\n#[cfg(test)]\nmod tests {\n"
                                        "    use super::*;\n\n    #[test]\n    fn adds() {\n"
                                        "        assert_eq!(add(2, 3), 5);\n    }\n}\n");
    f.provider.step(code_reply("print(edit_file('src/lib.rs', 'a - b', 'a + b'))"));
    f.provider.step(code_reply("final_answer('Fixed add().')"));
    AgentRunContext c = f.code_context();
    c.config.debug_mode = true;
    AgentRun turn(std::move(c), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(request_mentions(f.provider.step_requests()[0], "tests::adds"));
    EXPECT_TRUE(r->starts_with("Fixed add().\n\n[VERIFIED \u2014 VERIFY: PASS \u2014 1 fixed")) << *r;
}

TEST(DebugTurn, WithoutAKnownToolchainTheTurnRunsNormally)
{
    CodeTurnFixture f;
    f.provider.step(code_reply("final_answer('plain')"));
    AgentRunContext c = f.code_context();
    c.config.debug_mode = true;
    AgentRun turn(std::move(c), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "plain");
    EXPECT_FALSE(request_mentions(f.provider.step_requests()[0], "DEBUG MODE"));
}

}  // namespace
}  // namespace pelunox::agent::testing
