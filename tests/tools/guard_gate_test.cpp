/*
 * Checks how the tools consult the guard before they read, write or run a command, and what they
 * answer when the guard or the user says no. A guard compiled from JSON is shared by tools with
 * different policies, and a recorder stands in for the user: it notes the questions and gives a
 * preset answer. The tests change that answer between calls and clear the questions before
 * counting anew. A refusal comes back as the tool's ordinary text, so the checks compare strings,
 * the recorded questions and the files on disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "guard/guard.hpp"
#include "support/temp_dir.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace sfs = std::filesystem;

// The guard is shared and const, so one compiled guard can serve several Tools. "{}" holds no
// rules, yet still confines the tools to their workspace.
std::shared_ptr<const guard::Guard> compile(const std::string& json, const sfs::path& cwd)
{
    auto g = guard::Guard::compile_from_json(json, guard::Here{std::nullopt, cwd});
    EXPECT_TRUE(g) << (g ? "" : g.error().to_string());
    return std::make_shared<const guard::Guard>(std::move(*g));
}

// Shared by a test and the callback in make_tools. The answer is read anew at each question, so a
// test can change it without building new tools.
struct Asked {
    std::vector<std::string> questions;
    std::optional<std::vector<std::string>> answer;
};

// A null asked stands for a session with no user to ask. Pass the same folder here as to compile,
// so that guard and tools agree on the workspace.
Tools make_tools(const sfs::path& wd, std::shared_ptr<const guard::Guard> g, guard::Policy policy,
                 std::shared_ptr<Asked> asked)
{
    Tools t = Tools::make({wd, std::nullopt}, nullptr, "s", "m").with_guard(std::move(g));
    t.guard_policy = policy;
    if (asked)
        t.questions = std::make_shared<AskUser>(
            [asked](const std::string& q, const std::vector<std::string>& options, const std::string& kind) {
                // Checked inside the callback, so a question with other choices, another order or
                // another kind fails the test that caused it.
                EXPECT_EQ(options, (std::vector<std::string>{"Allow", "Deny"}));
                EXPECT_EQ(kind, "guard");
                asked->questions.push_back(q);
                return asked->answer;
            });
    return t;
}

TEST(GuardGate, NoGuardAllowsEverything)
{
    test::TempDir dir;
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    // A false result means that the act may go ahead.
    EXPECT_FALSE(t.guard_gate(guard::Act::read("/etc/passwd")));
    EXPECT_EQ(t.guard_check("read", "/x"), "verdict: allow\nreason: (no guard configured \u2014 everything is allowed)");
    EXPECT_EQ(t.guard_mask("abc"), "abc");
}

TEST(GuardGate, ConfinementAsksOrRefuses)
{
    test::TempDir dir;
    auto g = compile("{}", dir.path());
    auto asked = std::make_shared<Asked>();
    asked->answer = std::vector<std::string>{"Deny"};
    Tools ask = make_tools(dir.path(), g, guard::Policy::Confirm, asked);
    // This folder must not lie under the temporary folder, which does not count as outside and
    // would raise no question.
    test::TempDir far(test::outside_the_temp_folder());
    // The file is never created. The refusal is expected all the same, so the guard has to answer
    // before the tool finds the file missing.
    std::string outside = far.path() / "elsewhere.txt";
    auto r = ask.read_file(outside, 0, 0, false);
    EXPECT_EQ(r, "\u26d4 the guard refused reading \"" + outside + "\" \u2014 not approved");
    ASSERT_EQ(asked->questions.size(), 1u);
    EXPECT_NE(asked->questions[0].find("is outside this workspace (" + dir.path().string() + ")"), std::string::npos);

    asked->answer = std::vector<std::string>{"Allow"};
    std::ofstream(dir.path() / "in.txt") << "ok\n";
    EXPECT_EQ(ask.read_file("in.txt", 0, 0, false), "1: ok\n\n(End of file - total 1 lines)");

    Tools deny = make_tools(dir.path(), g, guard::Policy::Deny, nullptr);
    auto out = deny.run_bash_sync("cat /etc/hostname", std::nullopt);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix; the
    // rest of the message is left open.
    EXPECT_EQ(out.rfind("\u26d4 the guard refused running \"cat /etc/hostname\" \u2014 it touches \"/etc/hostname\" "
                        "outside this workspace",
                        0),
              0u)
        << out;
    // Without anyone to ask, a confirmation is refused.
    Tools nobody = make_tools(dir.path(), g, guard::Policy::Confirm, nullptr);
    // The reason tells the two cases apart: "no user to ask" here, "not approved" when a user said
    // no.
    EXPECT_EQ(nobody.fs_glob("*", std::string("/")), "\u26d4 the guard refused reading \"/\" \u2014 no user to ask");
    // With no working directory the confinement step is skipped.
    Tools no_wd = Tools::make({}, nullptr, "s", "m").with_guard(g);
    no_wd.guard_policy = guard::Policy::Deny;
    // The guard was compiled for dir and the policy is Deny, yet the act passes: the gate goes by
    // the tools' own working directory, and here there is none.
    EXPECT_FALSE(no_wd.guard_gate(guard::Act::read("/etc/hostname")));
}

TEST(GuardGate, AShellCommandOnALinkLeadingOutAsksAsReadFileDoes)
{
    // A link in the workspace to a file outside: read_file of it asks, and
    // so does any command that names it; denied, nothing of the file is
    // read. Names that stay inside the workspace are not asked about.
    test::TempDir outside(test::outside_the_temp_folder()), dir;
    std::ofstream(outside.path() / "target.txt") << "far-away-content\n";
    std::ofstream(dir.path() / "near.txt") << "near-content\n";
    sfs::create_symlink(outside.path() / "target.txt", dir.path() / "link");
    // This second link stays inside the workspace. It shows that where a link leads decides, not
    // that it is a link.
    sfs::create_symlink(dir.path() / "near.txt", dir.path() / "near-link");
    auto g = compile("{}", dir.path());
    auto asked = std::make_shared<Asked>();
    asked->answer = std::vector<std::string>{"Deny"};
    Tools ask = make_tools(dir.path(), g, guard::Policy::Confirm, asked);

    EXPECT_EQ(ask.read_file("link", 0, 0, false).find("far-away-content"), std::string::npos);
    ASSERT_EQ(asked->questions.size(), 1u);
    // The link is reached as an argument, by another program, through a redirection, in a pipeline
    // and inside a nested shell. Each form must raise exactly one question.
    for (std::string command : {"cat link", "base64 link", "cat < link", "head -n 1 link | tr a-z A-Z",
                                "sh -c 'cat link'"}) {
        // Cleared in each round, so the count of one below belongs to this command alone.
        asked->questions.clear();
        auto out = ask.run_bash_sync(command, std::nullopt);
        EXPECT_EQ(out.find("far-away-content"), std::string::npos) << command << ": " << out;
        // The pipeline with tr would turn a leak into capitals, which the search above would miss.
        EXPECT_EQ(out.find("FAR-AWAY"), std::string::npos) << command << ": " << out;
        EXPECT_TRUE(out.ends_with("\u2014 not approved")) << command << ": " << out;
        ASSERT_EQ(asked->questions.size(), 1u) << command;
        // The question shows the name as the command wrote it, not the file the link leads to.
        EXPECT_NE(asked->questions[0].find("it touches \"link\" outside this workspace"), std::string::npos)
            << asked->questions[0];
    }
    asked->questions.clear();
    // Both names lead to near.txt, so its line is printed twice, and no question is asked although
    // the preset answer is still Deny.
    EXPECT_EQ(ask.run_bash_sync("cat near.txt near-link", std::nullopt), "near-content\nnear-content\n");
    EXPECT_TRUE(asked->questions.empty());
    // Allowed, the command runs as asked.
    asked->answer = std::vector<std::string>{"Allow"};
    EXPECT_EQ(ask.run_bash_sync("cat link", std::nullopt), "far-away-content\n");
}

TEST(GuardGate, OnAskTheNullDeviceAndTheTemporaryFolderAreNotOutsideAndACdIsFollowed)
{
    // home is kept out of the temporary folder so that writes there count as outside. scratch is
    // an ordinary temporary folder and stands for the allowed case.
    test::TempDir home(test::outside_the_temp_folder()), dir, scratch;
    test::write_text(home.path() / ".bashrc", "the user's own\n");
    sfs::create_directories(dir.path() / "sub");
    // Compiled here and not through compile(), because the guard needs a home folder to know where
    // a bare cd leads.
    auto parsed = guard::Guard::compile_from_json("{}", guard::Here{home.path(), dir.path()});
    ASSERT_TRUE(parsed);
    auto g = std::make_shared<const guard::Guard>(std::move(*parsed));
    auto asked = std::make_shared<Asked>();
    asked->answer = std::vector<std::string>{"Deny"};
    Tools ask = make_tools(dir.path(), g, guard::Policy::Confirm, asked);
    const std::string tmp_file = (scratch.path() / "out.txt").string();
    const std::string home_text = home.path().string();
    // For commands that must be asked about, the second field is a piece of the question. It also
    // tells a cd the guard followed, where the folder is named, from one it could not follow, such
    // as cd - or cd "$HOME".
    struct Row {
        std::string command;
        std::string asked;  // in the question; empty: runs unasked
    } rows[] = {
        {"echo hi > /dev/null", ""},
        {"echo hi > /dev/stdout", ""},
        {"echo hi 2>/dev/stderr >&2", ""},
        {"echo hi > " + tmp_file + " && cat " + tmp_file, ""},
        {"cd sub && echo hi > here.txt", ""},
        {"cd && echo planted >> .bashrc", " in " + home_text + ", outside this workspace"},
        {"cd; cat .bashrc", "\".bashrc\" in " + home_text + ", outside this workspace"},
        {"cd sub && cd ../.. && echo planted >> x.txt", "outside this workspace"},
        {"cd - && echo planted >> .bashrc", "after a cd the guard cannot follow"},
        {"cd \"$HOME\" && echo planted >> .bashrc", "after a cd the guard cannot follow"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        asked->questions.clear();
        auto out = ask.run_bash_sync(row.command, std::nullopt);
        if (row.asked.empty()) {
            // The streamed part is evaluated only when the check fails, and then there is at least
            // one question to print.
            EXPECT_TRUE(asked->questions.empty()) << asked->questions[0];
            EXPECT_EQ(out.find("the guard refused"), std::string::npos) << out;
        } else {
            ASSERT_EQ(asked->questions.size(), 1u) << out;
            EXPECT_NE(asked->questions[0].find(row.asked), std::string::npos) << asked->questions[0];
            EXPECT_TRUE(out.ends_with("\u2014 not approved")) << out;
        }
    }
    // Denied commands must not have run even in part: none of the lines meant for .bashrc arrived.
    EXPECT_EQ(test::read_text(home.path() / ".bashrc"), "the user's own\n");
    // The cd into sub was followed by the guard and really carried out: the file is in sub, not in
    // the workspace root.
    EXPECT_EQ(test::read_text(dir.path() / "sub" / "here.txt"), "hi\n");
    // The file tools alike: the temporary folder is everyone's.
    asked->questions.clear();
    EXPECT_EQ(ask.write_file(tmp_file, "tool").find("the guard refused"), std::string::npos);
    EXPECT_TRUE(asked->questions.empty());
    // The file tools judge the home folder as the shell commands do: one question, and the preset
    // Deny refuses the read.
    EXPECT_NE(ask.read_file((home.path() / ".bashrc").string(), 0, 0, false).find("not approved"), std::string::npos);
    EXPECT_EQ(asked->questions.size(), 1u);
    // A link that leads nowhere yet is judged where it points: writing
    // through it would make that file.
    sfs::create_symlink(home.path() / "planted.txt", dir.path() / "dangling");
    asked->questions.clear();
    // The link itself is in the workspace, but its missing target is in home, so the write is
    // asked about and denied.
    EXPECT_NE(ask.write_file("dangling", "x").find("not approved"), std::string::npos);
    EXPECT_EQ(asked->questions.size(), 1u);
    EXPECT_FALSE(sfs::exists(home.path() / "planted.txt"));
}

TEST(GuardGate, RulesAndSecrets)
{
    test::TempDir dir;
    // The JSON needs the doubled backslash to give the pattern \b, which keeps the deny rule to
    // the word rm: "rm -f x" matches, "rmdir x" would not.
    auto g = compile(R"({"commands":[{"pattern":"^rm\\b","rule":"deny"},{"pattern":"^git push","rule":"ask"}],
                         "secrets":[{"name":"token","pattern":"tok-[a-z0-9]+"}]})",
                     dir.path());
    Tools t = make_tools(dir.path(), g, guard::Policy::Deny, nullptr);
    EXPECT_EQ(t.run_bash_sync("rm -f x", std::nullopt).rfind("\u26d4 the guard refused running \"rm -f x\"", 0), 0u);
    // An "ask" rule also ends in a refusal here, as these tools have nobody to ask.
    EXPECT_EQ(t.run_bash_sync("git push", std::nullopt).rfind("\u26d4 the guard refused running \"git push\"", 0), 0u);
    // The kind of act is trimmed and matched without regard to case. a.txt does not exist in this
    // test, so the verdict needs no file.
    EXPECT_EQ(t.guard_check("  READ ", "a.txt"), "verdict: allow");
    EXPECT_EQ(t.guard_check("exec", "rm -rf x").rfind("verdict: deny\nreason: ", 0), 0u);
    // Deny rules hold under the allowing policy too.
    Tools lax = make_tools(dir.path(), g, guard::Policy::Allow, nullptr);
    EXPECT_EQ(lax.run_bash_sync("rm -f x", std::nullopt).rfind("\u26d4 the guard refused", 0), 0u);
    EXPECT_EQ(lax.run_bash_sync("echo fine", std::nullopt), "fine\n");
    // So do "ask first" rules: the user is asked, and without anyone to ask
    // the command is refused.
    auto asked = std::make_shared<Asked>();
    asked->answer = std::vector<std::string>{"Deny"};
    Tools lax_asking = make_tools(dir.path(), g, guard::Policy::Allow, asked);
    EXPECT_EQ(lax_asking.run_bash_sync("git push", std::nullopt),
              "\u26d4 the guard refused running \"git push\" \u2014 not approved");
    ASSERT_EQ(asked->questions.size(), 1u);
    // The question names the act first and gives the reason after the dash.
    EXPECT_TRUE(asked->questions[0].starts_with("running \"git push\" \u2014 ")) << asked->questions[0];
    EXPECT_EQ(lax.run_bash_sync("git push", std::nullopt),
              "\u26d4 the guard refused running \"git push\" \u2014 no user to ask");

    // Secrets are hidden from reads and put back on writes and edits.
    std::ofstream(dir.path() / "cfg.txt") << "key=tok-abc123\n";
    auto shown = t.read_file("cfg.txt", 0, 0, false);
    EXPECT_EQ(shown.find("tok-abc123"), std::string::npos) << shown;
    // The 4 is the length of "key=". The placeholder runs from there to the end of the line, and
    // is taken from the output so that the test does not depend on its form.
    auto start = shown.find("key=") + 4;
    std::string placeholder = shown.substr(start, shown.find('\n') - start);
    // The file holds the real token, not the placeholder, so the old text can match only if the
    // placeholder is turned back first. The same must happen to the new text.
    EXPECT_EQ(t.edit_file("cfg.txt", "key=" + placeholder, "key=" + placeholder + "\nmore=1"),
              "Edited cfg.txt successfully");
    std::ifstream in(dir.path() / "cfg.txt");
    // Reads the file past the tools, so the text is what is really on disk, with nothing masked.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "key=tok-abc123\nmore=1\n");
    auto box = DiffBox::make();
    // Attached only after the edit above, so the first record drained is the write of cfg2.txt.
    t.diffs = box;
    t.write_file("cfg2.txt", "x=" + placeholder + "\n");
    auto rec = box->drain().at(0);
    // The record of a write is shown to others than the file, so it must carry no token either.
    EXPECT_EQ(rec["after"].get<std::string>().find("tok-abc123"), std::string::npos);
    EXPECT_EQ(t.run_bash_sync("cat cfg2.txt", std::nullopt).find("tok-abc123"), std::string::npos);
    // The search hits the line in cfg.txt that holds the token, so a result without masking would
    // show it.
    EXPECT_EQ(t.fs_search("key", false, std::nullopt).find("tok-abc123"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::tools
