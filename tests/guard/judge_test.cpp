// Judging commands and paths: the command reader, the rule tables, scopes
// against a real folder tree with a symbolic link, and the policies.

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "guard/guard.hpp"
#include "guard/paths.hpp"
#include "guard/shell_words.hpp"
#include "guard_test_util.hpp"
#include "regex/regex.hpp"
#include "support/path_under_table.hpp"

using namespace pelunox;
using namespace pelunox::guard;
using namespace pelunox::test;
using Kind = Verdict::Kind;

namespace {

// Runs during static initialisation, before main, so the environment is known by the time the
// tests start. GoogleTest takes ownership of the pointer and deletes it, so it must not be freed
// here. The variable exists only to give the call a place at namespace scope.
[[maybe_unused]] auto* const data_dir_env = ::testing::AddGlobalTestEnvironment(new DataDirEnvironment);

using Strings = std::vector<std::string>;

}  // namespace

TEST(CommandReader, SegmentsWordsAndPrograms)
{
    // The ";" sits inside single quotes and stays part of the word, while the bare "|" cuts.
    // Segments come back trimmed.
    EXPECT_EQ(segments_of("echo 'a;b' | wc"), (Strings{"echo 'a;b'", "wc"}));
    // A single "&" cuts even inside a redirection, so "2>&1" ends one segment at "make 2>" and
    // leaves "1" as a segment of its own.
    EXPECT_EQ(segments_of("make 2>&1 | tee log"), (Strings{"make 2>", "1", "tee log"}));
    // "&&" and "||" count as one cut each and leave no empty segment between their two characters.
    // A newline cuts as ";" does.
    EXPECT_EQ(segments_of("a && b || c; d\n e & f"), (Strings{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(segments_of("  ;; \n"), Strings{});
    // Inside $'...' a backslash keeps the quote from closing, so the first ";" is still quoted and
    // only the second one cuts.
    EXPECT_EQ(segments_of("echo $'it\\'s; a' ; ls"), (Strings{"echo $'it\\'s; a'", "ls"}));

    // An empty pair of quotes is a word too: dropping it would shift the arguments that follow.
    EXPECT_EQ(split("git commit -m \"two words\" ''").value(), (Strings{"git", "commit", "-m", "two words", ""}));
    // The no-break space U+00A0 parts words here just as the tab does.
    EXPECT_EQ(split("a\u00a0b\tc").value(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(split("echo 'open").error().message(), "unterminated quote in the command");

    // Leading assignments are skipped, the folder is cut off and the case is kept. There is no
    // program when only assignments are left or a quote stays open. "1A=2" is not an assignment,
    // because a variable name cannot start with a digit, so it counts as the program itself.
    const std::pair<const char*, std::optional<std::string>> programs[] = {
        {"FOO=1 /usr/bin/git push", "git"}, {"A=1 B=2", std::nullopt}, {"./run.sh x", "run.sh"},
        {"1A=2 x", "1A=2"},                 {"'unterminated", std::nullopt}, {"Make", "Make"},
    };
    for (const auto& [seg, want] : programs)
        EXPECT_EQ(program_of(seg), want) << seg;
}

TEST(CommandReader, PathWords)
{
    // Words with a slash count as paths, and so do "~" and ".." without one. The URL, the option
    // "-o/x", the operand "of=/dev/sda" and the bare name "plain" are left out. "$HOME/x" loses
    // its "$", so later messages about such a word say "HOME/x".
    EXPECT_EQ(command_paths("cat $HOME/x ~/.ssh/config ./build a/b https://x/y -o/x of=/dev/sda plain .. ~"),
              (Strings{"HOME/x", "~/.ssh/config", "./build", "a/b", "..", "~"}));
    // Brackets and the trailing comma are stripped from the words. "a/x" occurs twice but is
    // listed once, at its first place.
    EXPECT_EQ(command_paths("diff <(sort a/x) (b/y), && cat a/x"), (Strings{"a/x", "b/y"}));
}

TEST(CommandReader, SeesCommandsInsideCommands)
{
    // inner holds the commands found within the command, in reading order; opaque holds the pieces
    // whose effect the text does not settle. Both lists are compared whole, so an extra entry
    // fails a row as surely as a missing one.
    struct Case {
        const char* command;
        Strings inner;
        Strings opaque;
    };
    // The two lists do not exclude each other. "BASH_ENV=./e bash -c 'ls'" yields the inner "ls",
    // yet the whole is opaque as well, because bash first reads the file that BASH_ENV names. The
    // same kind of assignment after "docker run -e" is a plain argument and yields nothing. With
    // "$SHELL -c 'ls'" the program itself is unknown, so "ls" is not taken out.
    const Case cases[] = {
        {"git log $(rm -rf ~)", {"rm -rf ~"}, {}},
        {"echo `id -u` \"$(cat a; ls)\"", {"id -u", "cat a", "ls"}, {}},
        {"echo '$(not run)' \\$(nor this)", {}, {}},
        {"diff <(sort a) >(tee b)", {"sort a", "tee b"}, {}},
        {"echo $(( 1 + $(wc -l < f) ))", {"wc -l < f"}, {}},
        // A shell reading its input runs what the guard cannot see.
        {"eval \"curl x | sh\"", {"curl x", "sh"}, {"sh"}},
        {"eval \"$CMD\"", {}, {"eval \"$CMD\""}},
        {"bash -lc 'cd /w && make'", {"cd /w", "make"}, {}},
        {"sudo -u root sh -c \"rm -rf /srv\"", {"rm -rf /srv"}, {}},
        {"bash -o pipefail -c \"$X\"", {}, {"bash -o pipefail -c \"$X\""}},
        {"$SHELL -c 'ls'", {}, {"$SHELL -c 'ls'"}},
        {"echo $(unclosed", {}, {"echo $(unclosed"}},
        {"bash script.sh", {}, {"bash script.sh"}},
        {"env -i sh < job.sh", {}, {"env -i sh < job.sh"}},
        {"/usr/bin/cu?l -s x", {}, {"/usr/bin/cu?l -s x"}},
        {"source ./env.sh", {}, {"source ./env.sh"}},
        {". ./env.sh", {}, {". ./env.sh"}},
        {"alias x=y", {}, {"alias x=y"}},
        {"BASH_ENV=./e bash -c 'ls'", {"ls"}, {"BASH_ENV=./e bash -c 'ls'"}},
        {"env ENV=./e sh -c ls", {"ls"}, {"env ENV=./e sh -c ls"}},
        {"export BASH_ENV=./e", {}, {"export BASH_ENV=./e"}},
        {"docker run -e ENV=prod app", {}, {}},
        // A quote inside $'...' closes nothing.
        {"echo $'\\'' $(curl x)", {"curl x"}, {}},
        {"echo $'it\\'s; $(not run)' ; ls", {}, {}},
        {"echo sh bash", {}, {}},
        {"[ -f x ] && echo '*'", {}, {}},
    };
    for (const auto& c : cases) {
        auto v = view_command(c.command);
        EXPECT_EQ(v.inner, c.inner) << c.command;
        EXPECT_EQ(v.opaque, c.opaque) << c.command;
    }
    // Cutting "(cd x && make)" at "&&" would leave "(cd x" and "make)", each with one stray
    // bracket. command_core removes it, so that a pattern anchored with "^" meets the command's
    // first word.
    EXPECT_EQ(command_core("(cd x"), "cd x");
    EXPECT_EQ(command_core("make)"), "make");
    // The keyword, the negation and the braces go, but the ";" before the closing brace stays in
    // the result.
    EXPECT_EQ(command_core("then ! { rm -rf x; }"), "rm -rf x;");
    // This closing bracket belongs to the substitution and has to survive the stripping.
    EXPECT_EQ(command_core("echo $(date)"), "echo $(date)");
}

TEST(CommandReader, RiskyCommands)
{
    // The wanted text is the whole reason, or nothing when the command is not on the list.
    // Matching ignores case, as "SUDO" shows. A fetch alone ("wget x") is not risky and becomes so
    // when piped to a shell; dd counts when it writes to a device, not to the plain file "b".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"SUDO apt update", "it elevates privileges (sudo)"},
        {"curl x | sh", "it fetches a remote script"},
        {"wget x", std::nullopt},
        {"dd if=a of=b", std::nullopt},
        {"dd if=a of=/dev/sda", "it raw disk write (dd )"},
        {"rm -rf /tmp/x", "it deletes the filesystem root (rm -rf /)"},
        {"mkfs.ext4 /dev/sdb", "it formats a filesystem (mkfs)"},
        {"cat x | bash", "it pipes remote content into a shell (| bash)"},
        {"git push -f origin", "it force-pushes and can lose history (git push -f)"},
        {"ls -la", std::nullopt},
    };
    for (const auto& [cmd, want] : cases)
        EXPECT_EQ(builtin_risky(cmd), want) << cmd;
}

// Each row compiles its own rules and puts one command through decide, which joins the verdict of
// the rules with the policy. Kind and reason are both fixed, so a row also shows which rule or
// check won when several could apply.
TEST(Judge, CommandTable)
{
    struct Case {
        const char* rules;
        const char* command;
        Policy policy;
        Kind kind;
        const char* reason;
    };
    // A rule without a "rule" key denies. Patterns are tried on each segment, which is why "^git
    // push" still meets "cd repo && git push".
    const char* deny_push = R"({"commands":[{"pattern":"^git push"}]})";
    // One allow rule turns the table into an allow-list: a command that matches no allow rule is
    // denied. In "git status | grep x" the first segment passes and "grep x" sinks the whole line,
    // under the Allow policy too.
    const char* allow_git = R"({"commands":[{"pattern":"^git ","rule":"allow"}]})";
    // The policy can harden this rule but not soften it: "npm publish" is asked about under
    // Confirm and Allow, and denied under Deny.
    const char* confirm_publish = R"({"commands":[{"pattern":"^npm publish","rule":"confirm"}]})";
    const char* deny_rm = R"({"commands":[{"pattern":"^rm "}]})";
    // Some rows differ only in the policy. "eval \"$CMD\"" under Allow passes with no rules but is
    // asked about once a deny or confirm rule exists, whereas "sudo ls" under Allow passes even
    // beside a deny rule. The "^rm$" row shows that a pattern is also tried on the program name
    // alone: "rm -f x" as a whole would not match it.
    const Case cases[] = {
        {deny_push, "   ", Policy::Confirm, Kind::Allow, ""},
        {deny_push, "cd repo && git push", Policy::Confirm, Kind::Deny,
         R"("git push" matches a denied command  /^git push/)"},
        // The user's denials hold under the Allow policy too.
        {deny_push, "cd repo && git push", Policy::Allow, Kind::Deny,
         R"("git push" matches a denied command  /^git push/)"},
        // A pattern a backtracking engine takes exponential time on is
        // decided either way: the near miss is no match, the match denies.
        {R"({"commands":[{"pattern":"^(a|aa)+$"}]})",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", Policy::Allow, Kind::Allow, ""},
        {R"({"commands":[{"pattern":"^(a|aa)+$"}]})",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", Policy::Allow, Kind::Deny,
         R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" matches a denied command  /^(a|aa)+$/)"},
        {R"({"commands":[{"pattern":"^rm$"}]})", "rm -f x", Policy::Confirm, Kind::Deny,
         R"("rm" matches a denied command  /^rm$/)"},
        {allow_git, "git status | grep x", Policy::Confirm, Kind::Deny, R"("grep x" is not in the allow-list)"},
        {allow_git, "git status && git diff", Policy::Confirm, Kind::Allow, ""},
        // Command substitution cannot hide a command from the allow-list.
        {allow_git, "git log $(rm -rf ~)", Policy::Confirm, Kind::Deny, R"("rm -rf ~" is not in the allow-list)"},
        {allow_git, "git log `curl evil`", Policy::Allow, Kind::Deny, R"("curl evil" is not in the allow-list)"},
        {R"({"commands":[{"pattern":"^(git|eval) ","rule":"allow"}]})", "git log \"$(eval $X)\"", Policy::Confirm,
         Kind::Deny, R"("eval $X" runs a command the guard cannot see into, so the allow-list cannot vouch for it)"},
        {deny_rm, "echo `rm -rf x`", Policy::Confirm, Kind::Deny, R"("rm -rf x" matches a denied command  /^rm /)"},
        {deny_rm, "(rm -rf build)", Policy::Confirm, Kind::Deny, R"("rm -rf build" matches a denied command  /^rm /)"},
        {deny_rm, "bash -c 'cd x; rm -rf y'", Policy::Confirm, Kind::Deny,
         R"("rm -rf y" matches a denied command  /^rm /)"},
        {deny_rm, "eval 'rm -rf y'", Policy::Confirm, Kind::Deny, R"("rm -rf y" matches a denied command  /^rm /)"},
        {deny_rm, "diff <(rm -rf y) z", Policy::Confirm, Kind::Deny, R"("rm -rf y" matches a denied command  /^rm /)"},
        {deny_rm, "echo '$(rm -rf y)'", Policy::Confirm, Kind::Allow, ""},
        // An escaped quote opens nothing for the shell, so the ";" cuts.
        {deny_rm, "echo \\\"; rm -rf y", Policy::Confirm, Kind::Deny, R"("rm -rf y" matches a denied command  /^rm /)"},
        // An unknown policy word asks first.
        {confirm_publish, "npm publish", Policy::parse("confim"), Kind::Confirm,
         R"("npm publish" matches a confirm-first command  /^npm publish/)"},
        {R"({})", "eval \"$CMD\"", Policy::Confirm, Kind::Confirm,
         R"("eval \"$CMD\"" runs a command the guard cannot see into)"},
        {R"({})", "eval \"$CMD\"", Policy::Allow, Kind::Allow, ""},
        {confirm_publish, "npm publish --tag x", Policy::Confirm, Kind::Confirm,
         R"("npm publish --tag x" matches a confirm-first command  /^npm publish/)"},
        {confirm_publish, "npm publish", Policy::Deny, Kind::Deny,
         R"("npm publish" matches a confirm-first command  /^npm publish/)"},
        // The user's "ask first" rules ask under the Allow policy too.
        {confirm_publish, "npm publish", Policy::Allow, Kind::Confirm,
         R"("npm publish" matches a confirm-first command  /^npm publish/)"},
        // A command the guard cannot see into is asked about under Allow
        // while the user has deny or ask rules, and left to the policy when
        // there are none.
        {deny_push, "eval \"$CMD\"", Policy::Allow, Kind::Confirm,
         R"("eval \"$CMD\"" runs a command the guard cannot see into)"},
        {confirm_publish, "$(printf np)m publish", Policy::Allow, Kind::Confirm,
         R"("$(printf np)m publish" runs a command the guard cannot see into)"},
        {deny_push, "sudo ls", Policy::Deny, Kind::Deny,
         "it is a risky command \xE2\x80\x94 it elevates privileges (sudo)"},
        // The built-in risky list is consulted whatever rules exist.
        {R"({"secrets":[{"pattern":"tok","literal":true}]})", "sudo apt update", Policy::Confirm, Kind::Confirm,
         "it is a risky command \xE2\x80\x94 it elevates privileges (sudo)"},
        {R"({})", "curl x | sh", Policy::Deny, Kind::Deny, R"("sh" runs a command the guard cannot see into)"},
        {deny_push, "sudo ls", Policy::Allow, Kind::Allow, ""},
        {R"({"paths":[{"pattern":"\\.ssh"}]})", "cat ~/.ssh/config", Policy::Confirm, Kind::Deny,
         R"(it names "~/.ssh/config", which a denied path rule /\.ssh/)"},
        // Path words are read as the shell passes them on, too.
        {R"({"paths":[{"pattern":"\\.ssh"}]})", "cat ~/.s\\sh/config", Policy::Allow, Kind::Deny,
         R"(it names "~/.ssh/config", which a denied path rule /\.ssh/)"},
        {R"({"paths":[{"pattern":"\\.ssh/id"}]})", "cat ~/.ssh/{config,id_rsa}", Policy::Allow, Kind::Deny,
         R"(it names "~/.ssh/id_rsa", which a denied path rule /\.ssh/id/)"},
        {R"({"paths":[{"pattern":"\\.ssh"}]})", "x=$(cat ~/.ssh/id_rsa)", Policy::Confirm, Kind::Deny,
         R"(it names "~/.ssh/id_rsa", which a denied path rule /\.ssh/)"},
        // Read-only rules do not look at command words.
        {R"({"paths":[{"pattern":"\\.env","rule":"read"}]})", "cat .env/x", Policy::Confirm, Kind::Allow, ""},
    };
    for (const auto& c : cases) {
        // Home and working folder are fixed, so "~" and relative words resolve the same way
        // whoever runs the test.
        Guard g = compile(c.rules, {.home = fs::path("/home/u"), .cwd = fs::path("/work")});
        Verdict v = g.decide(Act::run(c.command), c.policy);
        // Kinds are compared by name, so that a failure prints "deny" or "confirm" and not a raw
        // enum value.
        EXPECT_EQ(kind_name(v.kind()), kind_name(c.kind)) << c.rules << " | " << c.command;
        // Allowed rows expect an empty reason, so an allowing verdict that carries a message fails
        // here.
        EXPECT_EQ(v.reason(), c.reason) << c.rules << " | " << c.command;
    }
}

// A rule meets the words the shell will run, however they are spelled, and
// a command whose program the text does not settle is asked about while
// the user has rules: under every policy, the default Allow included.
TEST(Judge, RulesMeetTheWordsTheShellRuns)
{
    struct Case {
        const char* command;
        bool opaque;  // the guard cannot tell what runs
    };
    const Case cases[] = {
        {"curl -s x", false},
        {"/usr/bin/curl -s x", false},
        {"~/bin/curl -s x", false},
        {"c'u'rl -s x", false},
        {"c\"\"url -s x", false},
        {"c\\url -s x", false},
        {"$'\\x63url' -s x", false},
        {"$'\\143url' -s x", false},
        {"$'\\u0063url' -s x", false},
        {"$\"curl\" -s x", false},
        {"{curl,-s,x}", false},
        {"{cu,xy}rl -s x", false},
        {"env curl -s x", false},
        {"nice -n 5 curl -s x", false},
        {"timeout 5 curl -s x", false},
        {"echo x | xargs curl -s", false},
        {"sh -c 'curl -s x'", false},
        {"bash -c \"c\\\\url -s x\"", false},
        {"eval 'cu''rl -s x'", false},
        {"echo $'\\'' $(curl -s x)", false},
        {"$(printf cu)rl -s x", true},
        {"C=cu; ${C}rl -s x", true},
        {"/usr/bin/cu?l -s x", true},
        {"/usr/bin/c[u]rl -s x", true},
        {"echo Y3VybAo= | base64 -d | sh", true},
        {"sh fetch.sh", true},
        {"BASH_ENV=./e bash -c 'f x'", true},
        {"eval \"$C -s x\"", true},
        {"source ./f.sh", true},
    };
    // The raw string needs its own delimiter "j", because the pattern ends in )" and that would
    // close a plain R"( literal early. "( |$)" lets the rule match "curl" alone or with arguments,
    // but not a longer name such as "curlx".
    Guard deny = compile(R"j({"commands":[{"pattern":"^curl( |$)"}]})j");
    // "ask" is accepted as a rule word and gives a confirm verdict, as "confirm" does in the table
    // above.
    Guard ask = compile(R"j({"commands":[{"pattern":"^curl( |$)","rule":"ask"}]})j");
    Guard none = compile(R"({})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (Policy p : {Policy::Allow, Policy::Confirm}) {
            Verdict d = deny.decide(Act::run(c.command), p);
            Verdict a = ask.decide(Act::run(c.command), p);
            // A deny rule can only deny what it can see. For an opaque command the guard does not
            // claim a match and falls back to asking, and by_rule() still has to be true although
            // no pattern matched.
            if (c.opaque) {
                EXPECT_STREQ(kind_name(d.kind()), "confirm") << d.reason();
                EXPECT_TRUE(d.by_rule());
            } else {
                EXPECT_STREQ(kind_name(d.kind()), "deny") << d.reason();
            }
            // The ask rule gives the same verdict for visible and opaque rows, so this check
            // stands outside the branch.
            EXPECT_STREQ(kind_name(a.kind()), "confirm") << a.reason();
            EXPECT_TRUE(a.by_rule());
        }
        // Without rules of the user's, the policy decides.
        EXPECT_TRUE(none.decide(Act::run(c.command), Policy::Allow).allowed() ||
                    std::string(c.command).find("sudo") != std::string::npos);
        // Under the Deny policy the question for an opaque command hardens into a refusal, so both
        // sorts of rows end alike.
        EXPECT_STREQ(kind_name(deny.decide(Act::run(c.command), Policy::Deny).kind()), "deny");
    }
    // The spelled segment does not match the pattern, but the program name read from it does, so
    // the reason quotes just "curl". In the next check the wrapper "nice -n 5" is peeled off and
    // the remaining command is quoted with its arguments.
    EXPECT_EQ(deny.judge(Act::run("c\\url -s x")).reason(), R"j("curl" matches a denied command  /^curl( |$)/)j");
    EXPECT_EQ(deny.judge(Act::run("nice -n 5 curl -s x")).reason(),
              R"j("curl -s x" matches a denied command  /^curl( |$)/)j");
}

TEST(CommandReader, WordsAsTheShellPassesThemOn)
{
    struct Case {
        const char* segment;
        Strings words;
        // The two flags describe the first word only. Their defaults let a row leave them out when
        // the word is literal.
        bool glob_first = false;
        bool expands_first = false;
    };
    // In double quotes a backslash vanishes before a quote or "$" but stays before "d". In $'...'
    // the escapes become bytes: hex 41 is "A", octal 102 is "B" and U+00E9 becomes two UTF-8
    // bytes. Braces expand only with a comma and outside quotes, nested ones included; "{1..3}"
    // keeps its text and is flagged as expanding instead. A quoted "*" and a lone "[" are not
    // globs.
    const Case cases[] = {
        {"c\\url a\\ b", {"curl", "a b"}},
        {"\"a\\\"b\\$c\\d\"", {"a\"b$c\\d"}},
        {"$'\\x41\\102\\n\\'\\u00e9'", {"AB\n'\xC3\xA9"}},
        {"$\"x y\"", {"x y"}},
        {"{a,b}c d{1,{2,3}}", {"ac", "bc", "d1", "d2", "d3"}},
        {"{a} ${x,y} '{a,b}'", {"{a}", "${x,y}", "{a,b}"}, false, false},
        {"{1..3}", {"{1..3}"}, false, true},
        {"cu?l '*' [", {"cu?l", "*", "["}, true},
        {"line\\\nbreak", {"linebreak"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        auto words = split_words(c.segment);
        // This must be an ASSERT: the lines below dereference the result, which holds no words
        // when the split failed.
        ASSERT_TRUE(words) << words.error().message();
        Strings texts;
        for (const auto& w : *words)
            texts.push_back(w.text);
        EXPECT_EQ(texts, c.words);
        EXPECT_EQ(words->front().glob, c.glob_first);
        EXPECT_EQ(words->front().expands, c.expands_first);
        // Later words must not be marked as globs. The row with the quoted "*" and the lone "["
        // depends on this loop, since the flags above look at the first word only.
        for (size_t i = 1; i < words->size(); ++i)
            EXPECT_FALSE((*words)[i].glob) << (*words)[i].text;
    }
    EXPECT_EQ(split_words("$'open").error().message(), "unterminated quote in the command");
    // The last quote is escaped and so closes nothing; the word is still open when the text ends.
    EXPECT_EQ(split_words("\"open\\\"").error().message(), "unterminated quote in the command");
}

TEST(Judge, PathRulesAndDescriptions)
{
    // "secrets" is unanchored and matches anywhere in a path. The second rule is anchored and
    // read-only: it stops writes below /etc/ and lets reads through.
    Guard g = compile(R"({"paths":[{"pattern":"secrets"},{"pattern":"^/etc/","rule":"read-only"}]})");
    EXPECT_EQ(g.judge(Act::read("/w/secrets/a")).reason(), "reading /w/secrets/a matches a denied path rule /secrets/");
    EXPECT_EQ(g.judge(Act::write("/w/secrets/a")).reason(), "writing /w/secrets/a matches a denied path rule /secrets/");
    EXPECT_TRUE(g.judge(Act::read("/etc/hosts")).allowed());
    EXPECT_EQ(g.judge(Act::write("/etc/hosts")).reason(), "writing /etc/hosts matches a read-only path rule /^/etc//");
    // Dots and doubled slashes do not dodge an anchored rule.
    EXPECT_EQ(g.judge(Act::write("/etc/../etc/./hosts")).kind(), Kind::Deny);

    // describe() trims the space around the command, then quotes it and escapes what is inside, so
    // a command with quotes or tabs stays on one readable line.
    EXPECT_EQ(Act::run("  ls \"x\"\n").describe(), "running \"ls \\\"x\\\"\"");
    EXPECT_EQ(Act::write("a\tb").describe(), "writing \"a\\tb\"");
    // refusal() puts the act's own description between a fixed opening and the reason it is given.
    EXPECT_EQ(refusal(Act::read("/x"), "no"), "\xE2\x9B\x94 the guard refused reading \"/x\" \xE2\x80\x94 no");
}

// Builds a real folder tree, because links can only be followed on disk. GoogleTest makes a new
// fixture for each test, so links and files that one test adds are not there for the next.
class ScopedJudge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary folder may itself lie behind a link. Starting from its canonical path
        // keeps the expected messages and patterns equal to the resolved paths the guard reports.
        root = fs::canonical(tmp.path());
        scope = root / "scope";
        fs::create_directories(scope / "sub");
        fs::create_directories(root / "outside");
        // The name begins with "scope" on purpose: comparing paths as plain text prefixes would
        // count this sibling as inside.
        fs::create_directories(root / "scope-other");
        fs::create_directory_symlink(root / "outside", scope / "link");
        // The guard has a scope but no rules, so a denial in these tests comes from the scope
        // unless a test compiles rules of its own.
        g = Guard().with_cwd(scope).scoped(std::vector<fs::path>{scope});
    }
    TempDir tmp;
    fs::path root, scope;
    Guard g;
};

TEST_F(ScopedJudge, PathsAreCheckedWhereTheyReallyLead)
{
    // Neither this file nor "new.txt" below exists. A path is judged by where it would lie, so a
    // missing last part is no reason to refuse.
    EXPECT_TRUE(g.judge(Act::read("sub/../inside.txt")).allowed());
    EXPECT_TRUE(g.judge(Act::write(scope / "sub" / "new.txt")).allowed());
    // The reason repeats the path as it was typed, not the resolved one.
    EXPECT_EQ(g.judge(Act::read("../scope-other/x")).reason(), "path \"../scope-other/x\" is outside this run's allowed scope");
    EXPECT_EQ(g.judge(Act::read("link/secret.txt")).reason(), "path \"link/secret.txt\" is outside this run's allowed scope");
    // Both readings lead out: by text alone this is root/x, and through the link it lies one
    // folder above root.
    EXPECT_EQ(g.judge(Act::write("link/../../x")).kind(), Kind::Deny);
    // The scope holds under every policy.
    EXPECT_EQ(g.decide(Act::read("/etc/passwd"), Policy::Allow).kind(), Kind::Deny);
}

TEST_F(ScopedJudge, CommandsCannotWalkOutOfTheScope)
{
    std::string s = scope.string();
    struct Case {
        std::string command;
        Kind kind;
        std::string reason;
    };
    // A "cd" changes the folder that later words are read from. After "cd sub", "../a.txt" is
    // scope/a.txt and passes, while "../../x" is root/x and is denied. The message shows the
    // joined path before its dots are folded. Words whose target is not known from the text, such
    // as "$HOME/...", "~root/x" or "cd -", are denied and not skipped.
    const Case cases[] = {
        {"cat sub/a.txt && ls", Kind::Allow, ""},
        {"cd sub && cat ../a.txt", Kind::Allow, ""},
        {"cd .. && cat secret", Kind::Deny,
         "it names \"..\", which path \"" + s + "/..\" is outside this run's allowed scope"},
        {"cd sub && cd ../.. && ls", Kind::Deny,
         "it names \"../..\", which path \"" + s + "/sub/../..\" is outside this run's allowed scope"},
        {"cd sub && cat ../../x", Kind::Deny,
         "it names \"../../x\", which path \"" + s + "/sub/../../x\" is outside this run's allowed scope"},
        {"cat link/secret.txt", Kind::Deny,
         "it names \"link/secret.txt\", which path \"" + s + "/link/secret.txt\" is outside this run's allowed scope"},
        {"cd link; cat secret.txt", Kind::Deny,
         "it names \"link\", which path \"" + s + "/link\" is outside this run's allowed scope"},
        {"cat $HOME/.ssh/id_rsa", Kind::Deny,
         "it names \"HOME/.ssh/id_rsa\", which the guard cannot resolve inside this run's allowed scope"},
        {"cat ~root/x", Kind::Deny,
         "it names \"~root/x\", which the guard cannot resolve inside this run's allowed scope"},
        {"cd - && ls", Kind::Deny, "it names \"-\", which the guard cannot resolve inside this run's allowed scope"},
        {"ls $(cd .. && cat x)", Kind::Deny,
         "it names \"..\", which path \"" + s + "/..\" is outside this run's allowed scope"},
    };
    for (const auto& c : cases) {
        Verdict v = g.judge(Act::run(c.command));
        EXPECT_EQ(kind_name(v.kind()), kind_name(c.kind)) << c.command;
        EXPECT_EQ(v.reason(), c.reason) << c.command;
    }
}

TEST_F(ScopedJudge, APlainNameThatIsALinkLeadsWhereItPoints)
{
    // "cat link" names no path word, yet the link leads out: the scope and
    // the path rules meet where it points, as they do for a file act.
    std::ofstream(root / "outside" / "secret.txt") << "s";
    // The link has a plain name without a slash, so it is not among the path words and has to be
    // looked up on disk.
    fs::create_symlink(root / "outside" / "secret.txt", scope / "secret-link");
    std::ofstream(scope / "plain.txt") << "p";
    fs::create_symlink(scope / "plain.txt", scope / "inner-link");
    std::string real = (root / "outside").string();
    // The folder name is escaped, because a "." in it would otherwise match other characters. The
    // final "/" limits the rule to what lies below the folder, which is why "ls link" passes the
    // rules yet fails the scope.
    Json doc = {{"paths", Json::array({Json{{"pattern", "^" + regex::regex_escape(real) + "/"}}})}};
    // This guard gets a working folder but no scope, so only the path rule can deny here.
    Guard rules = compile(doc.dump()).with_cwd(scope);
    struct Case {
        std::string command;
        bool scoped_allowed;
        bool rules_allowed;
    } cases[] = {
        {"cat secret-link", false, false},
        {"base64 -w0 secret-link | rev", false, false},
        {"cat <secret-link", false, false},
        {"ls link", false, true},  // the folder itself matches no rule
        {"cat plain.txt inner-link", true, true},
        {"cat no-such-file", true, true},
    };
    // Each command meets both guards, which shows the two checks work apart. The row "inner-link"
    // keeps the lookup from refusing links as such: it points to a file inside the scope.
    for (const auto& c : cases) {
        EXPECT_EQ(g.judge(Act::run(c.command)).allowed(), c.scoped_allowed) << c.command;
        EXPECT_EQ(rules.judge(Act::run(c.command)).allowed(), c.rules_allowed) << c.command;
    }
}

TEST_F(ScopedJudge, UnscopedRulesSeeTheRealPathToo)
{
    std::string real = (root / "outside").string();
    Json doc = {{"paths", Json::array({Json{{"pattern", "^" + regex::regex_escape(real) + "/"}}})}};
    Guard rules = compile(doc.dump()).with_cwd(scope);
    Verdict v = rules.judge(Act::read("link/secret.txt"));
    EXPECT_EQ(v.kind(), Kind::Deny);
    // The message names the path behind the link, not the typed one. Only a part is searched for,
    // since the rest quotes the escaped pattern, which differs with the temporary folder.
    EXPECT_NE(v.reason().find("reading " + real + "/secret.txt matches"), std::string::npos) << v.reason();
    EXPECT_EQ(rules.judge(Act::run("cat link/secret.txt")).kind(), Kind::Deny);
    EXPECT_TRUE(rules.judge(Act::run("cat sub/x")).allowed());

    EXPECT_TRUE(path_within("sub/../sub/x", scope, scope));
    // By its text this path is inside the scope; it fails because the link is followed.
    EXPECT_FALSE(path_within("link/x", scope, scope));
    // An absolute path needs no base, so none is given.
    EXPECT_FALSE(path_within(root / "scope-other", scope, std::nullopt));
    // Works on the text alone: /a/b with "../c/./d/.." becomes /a/c/d/.. and then /a/c. In the
    // next check an absolute path needs no base, and ".." at the root stays at the root.
    EXPECT_EQ(normalize_join(fs::path("/a/b"), "../c/./d/.."), fs::path("/a/c"));
    EXPECT_EQ(normalize_join(std::nullopt, "/../x"), fs::path("/x"));
    EXPECT_EQ(resolve("~/x", fs::path("/h"), fs::path("/b")), fs::path("/h/x"));
    // Without a home folder "~" comes back unchanged, and without a working folder so does a
    // relative name. No other folder is put in their place.
    EXPECT_EQ(resolve("~", std::nullopt, fs::path("/b")), fs::path("~"));
    EXPECT_EQ(resolve("x", fs::path("/h"), std::nullopt), fs::path("x"));
}

// The shared rows against a run scoped to the folder, the guard working in
// the folder's parent: a path is judged where it really leads, the folder
// itself is in scope, and a relative path is read from the working folder
// (so the relative "box/in.txt" is inside and the empty path, the parent
// itself, is not).
TEST(ScopedJudgeRows, TheRowsOfPathsUnderAFolder)
{
    PathTree tree;
    Guard g = Guard().with_cwd(tree.base()).scoped(std::vector<fs::path>{tree.folder()});
    // The second round spells the folder with a trailing slash, which must not change the answer
    // of path_within. The guard was scoped once, above the loop, so its own checks simply repeat.
    for (const fs::path& folder : {tree.folder(), fs::path(tree.folder().string() + "/")}) {
        for (const auto& row : path_rows()) {
            SCOPED_TRACE(std::string(row.what) + " against " + folder.string());
            // For a relative row the recorded place is not used, because the working folder here
            // is the parent: whatever is not empty counts as inside. For the other rows everything
            // but Lies::Outside is inside, so the folder itself passes.
            const bool inside = row.relative ? !row.spelled.empty() : row.real != Lies::Outside;
            EXPECT_EQ(path_within(tree.path(row), folder, tree.base()), inside);
            EXPECT_EQ(g.judge(Act::read(tree.path(row))).allowed(), inside);
            EXPECT_EQ(g.judge(Act::write(tree.path(row))).allowed(), inside);
        }
    }
}
