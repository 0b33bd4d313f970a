// The base system prompt: template, placeholders, environment block and the
// fixed sections.

#include <gtest/gtest.h>

#include "agent/prompt/prompt_system.hpp"
#include "agent/prompt/prompt_texts.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::prompt {
namespace {

// Pins the base system prompt at three levels: the raw template, the whole prompt built from it
// under different options, and the environment and browser blocks on their own. The template tests
// establish that each placeholder occurs once; the build tests then look for the text that takes
// its place, together with its neighbours, so that stray or lost blank lines show up. This counter
// moves on by one character after a match, so overlapping matches count too.
size_t count(std::string_view text, std::string_view what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(SystemPrompt, TemplateShape)
{
    std::string_view t = texts::kTemplate;
    // Line breaks plus one equals the number of lines only because the text does not end in a line
    // break, which the next check confirms.
    EXPECT_EQ(count(t, "\n") + 1, 57u);
    EXPECT_FALSE(t.ends_with("\n"));
    // The quoted lines give 6,389 bytes besides the dev-server address.
    EXPECT_EQ(t.size(), 6389u + std::string_view("http://localhost:<port>").size());
    // Each placeholder must occur exactly once: none would lose its block, and two would leave the
    // expected text ambiguous.
    for (auto p : {"__BROWSER_PY_BLOCK__", "__MEMORY_RULE__", "__BROWSING_RULES__", "__PERSIAN_PY_BLOCK__"})
        EXPECT_EQ(count(t, p), 1u) << p;
    EXPECT_TRUE(t.ends_with("<code>\nfinal_answer(\"your answer\")\n</code>"));
}

TEST(SystemPrompt, PlaceholdersBySwitch)
{
    // The prompt prints the home directory, so HOME is fixed to keep the result independent of the
    // machine.
    test::ScopedEnv home("HOME", "/home/tester");
    SystemPromptOptions o;
    // With thinking on, the reasoning section stays out, which is why the version control text can
    // be the prompt's last line below.
    o.thinking = true;

    const std::string desktop = build_system_prompt(o, "build");
    EXPECT_NE(desktop.find("\n         def browser(operation: string"), std::string::npos);
    EXPECT_NE(desktop.find("handoff(reason)"), std::string::npos);
    // With memory off the rule names guard_check right after the self-verify clause; the cli case
    // below turns memory on and expects the memory call in that same place.
    EXPECT_NE(desktop.find("self-verify after edits; guard_check to ask the policy"), std::string::npos);
    EXPECT_NE(desktop.find(std::string(texts::kDesktopBrowsing) + std::string(texts::kConnectedApps) + "\n"),
              std::string::npos);
    // The Persian stub is off here, and its empty placeholder leaves one blank line before skill.
    // With the stub on, as in the cli case, skill follows directly.
    EXPECT_NE(desktop.find("\"\"\"Get the current date and time in Gregorian and Jalali (Persian) — authoritative, "
                           "use it instead of guessing from training data.\"\"\"\n\ndef skill("),
              std::string::npos);
    EXPECT_NE(desktop.find("\n  UI surface: desktop (browser visible in the app sidebar)\n\n\n=== VERSION CONTROL"),
              std::string::npos);
    // The first double underscore in the prompt must be the one in __pycache__. A placeholder left
    // unfilled ahead of it would be found earlier and make the two positions differ.
    EXPECT_EQ(desktop.find("__"), desktop.find("__pycache__"));
    EXPECT_TRUE(desktop.ends_with("commit per coherent unit; log+restore to rollback or stash push/pop."));

    // The Secretary gets no interactive browser; the name is case-sensitive.
    const std::string secretary = build_system_prompt(o, "secretary");
    EXPECT_EQ(secretary.find("def browser("), std::string::npos);
    // Dropping the browser block empties its line, so a single blank line separates the
    // neighbouring stubs.
    EXPECT_NE(secretary.find("your final answer.\"\"\"\n\ndef datetime()"), std::string::npos);
    EXPECT_EQ(secretary.find("__BROWSING_RULES__"), std::string::npos);
    EXPECT_NE(secretary.find(std::string("so do NOT call search_web for the same query. ") +
                             std::string(texts::kSecretaryBrowsing) + "\n"),
              std::string::npos);
    EXPECT_EQ(secretary.find("CONNECTED SOCIAL/MESSAGING APPS"), std::string::npos);
    EXPECT_NE(build_system_prompt(o, "Secretary").find("def browser("), std::string::npos);

    // Copied from the desktop options, so that only the surface, memory and Persian switches
    // differ.
    SystemPromptOptions cli = o;
    cli.surface = models::Surface::cli;
    cli.memory = true;
    cli.persian = true;
    const std::string headless = build_system_prompt(cli, "build");
    EXPECT_NE(headless.find("\n  UI surface: cli (browser is headless)\n"), std::string::npos);
    // Headless mode swaps the browsing rules but keeps the connected-apps text after them, unlike
    // the secretary prompt, which has neither desktop rules nor that text.
    EXPECT_NE(headless.find(std::string(texts::kHeadlessBrowsing) + std::string(texts::kConnectedApps)),
              std::string::npos);
    EXPECT_EQ(headless.find("handoff(reason)"), std::string::npos);
    EXPECT_NE(headless.find("self-verify after edits; memory(operation='search'|'recall')"), std::string::npos);
    EXPECT_NE(headless.find("def persian_validators(value: string"), std::string::npos);
    EXPECT_NE(headless.find("Gregorian (direction: to_jalali, to_gregorian, auto).\"\"\"\ndef skill("),
              std::string::npos);
}

TEST(SystemPrompt, Sections)
{
    test::ScopedEnv home("HOME", "/home/tester");
    SystemPromptOptions o;
    o.thinking = false;
    // The padding around the directives must be trimmed: the search below expects the text
    // directly between its heading and the closing marker.
    o.directives = "  Be brief.\n ";
    o.auto_mode = true;
    const std::string p = build_system_prompt(o, "build");
    const size_t vcs = p.find("\n\n=== VERSION CONTROL (EMBEDDED GIT) ===\n");
    const size_t reasoning = p.find("\n\n=== REASONING DISABLED ===\n");
    const size_t directives = p.find("\n\n=== AGENT DIRECTIVES ===\nBe brief.\n===");
    const size_t auto_mode = p.find("\n\n=== AUTO MODE (switch_persona) ===\n");
    // These must be fatal checks. npos is the largest size_t, so a missing last section would
    // otherwise still pass the "less than" comparisons.
    ASSERT_NE(vcs, std::string::npos);
    ASSERT_NE(reasoning, std::string::npos);
    ASSERT_NE(directives, std::string::npos);
    ASSERT_NE(auto_mode, std::string::npos);
    EXPECT_LT(vcs, reasoning);
    EXPECT_LT(reasoning, directives);
    EXPECT_LT(directives, auto_mode);
    EXPECT_TRUE(p.ends_with("After switching, continue the task under the new persona."));

    // Directives made only of whitespace count as none, so the heading goes too.
    o.directives = " \n\t ";
    EXPECT_EQ(build_system_prompt(o, "build").find("AGENT DIRECTIVES"), std::string::npos);
}

TEST(SystemPrompt, EnvironmentBlock)
{
    test::ScopedEnv home("HOME", "/home/tester");
    // The variable holds a full path, but the block shows just its last part, zsh.
    test::ScopedEnv shell("PELUNOX_SHELL", "/usr/bin/zsh");
    EXPECT_EQ(env_block("/work/project"),
              "Here is some useful information about the environment you are running in:\n<env>\n"
              "  Platform: linux\n  Shell: zsh\n  Working directory: /work/project\n"
              "  Home directory: /home/tester\n</env>");
    // Without a working directory the whole line is left out, not printed empty.
    EXPECT_EQ(env_block(std::nullopt).find("Working directory"), std::string::npos);
    SystemPromptOptions o;
    o.working_dir = "/w";
    // Built under the same HOME and shell values, so the block inside the prompt must match a
    // direct call byte for byte, with a blank line on either side.
    EXPECT_NE(build_system_prompt(o, "x").find("\n\n" + env_block("/w") + "\n\n  UI surface: "), std::string::npos);
}

TEST(SystemPrompt, BrowserStubs)
{
    const std::string visible = browser_python_block(false);
    EXPECT_TRUE(visible.starts_with("         def browser(operation: string, url: string = ''"));
    EXPECT_NE(visible.find("\n  - tab_list(): List the open browser tabs (id, title, URL, active marker)."),
              std::string::npos);
    // The closing quotes follow this entry directly, so handoff is the last operation listed for a
    // visible browser.
    EXPECT_NE(visible.find("\n  - handoff(reason): Give the browser to the user for steps only a human can do "
                           "(login, captcha, 2FA, payment).\"\"\"\n"),
              std::string::npos);
    EXPECT_TRUE(visible.ends_with("         def web_fetch(url: string) -> string:\n    \"\"\"Fetch a URL over HTTP and "
                                  "return its visible text as plain text.\"\"\""));
    EXPECT_NE(visible.find("\"\"\"Search the web (free, no API key — Bing with automatic fallbacks incl.\"\"\""),
              std::string::npos);
    const std::string headless = browser_python_block(true);
    EXPECT_EQ(headless.find("- handoff("), std::string::npos);
    // Headless mode removes only the handoff entry from the description; the reason parameter
    // stays in the signature.
    EXPECT_NE(headless.find("reason: string = '') -> string:"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::agent::prompt
