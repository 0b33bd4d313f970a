// Tee files and the two gates of the condenser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "condense/src/core/tee.hpp"
#include "condense/src/gates.hpp"
#include "condense/support.hpp"
#include "support/path_under_table.hpp"

namespace cc = pelunox::condense;
using condense_test::EnvVar;
using condense_test::TempDir;
using condense_test::read_file;
using condense_test::write_file;

TEST(Tee, WritesRotatesAndHints)
{
    TempDir dir;
    // The folder does not exist yet, so the first write has to create it. The blank in its name is
    // there for the quoting check further down.
    EnvVar teedir("CONDENSE_TEE_DIR", (dir.path() / "tee dir").string());
    auto path = cc::tee::force_tee_path("full list", "pytest failures/x");
    ASSERT_TRUE(path);
    EXPECT_EQ(read_file(*path), "full list");
    // Both the blank and the slash of the slug become underscores, so the slug cannot add a folder
    // level to the file name.
    EXPECT_TRUE(path->filename().string().ends_with("_pytest_failures_x.log"));
    struct stat st{};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // Full tool output may hold private data, so just the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A path with a blank is quoted for the shell.
    auto hint = cc::tee::force_tee_hint("x", "s");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->starts_with("[full output: \"")) << *hint;

    // Empty text gives no file and therefore no path.
    EXPECT_FALSE(cc::tee::force_tee_path("", "s"));
    {
        EnvVar off("CONDENSE_TEE", "0");
        EXPECT_FALSE(cc::tee::force_tee_hint("x", "s"));
    }
    // Only "0" turns tee files off; "false" and the empty string do not.
    for (const char* v : {"1", "false", ""}) {
        EnvVar on("CONDENSE_TEE", v);
        EXPECT_TRUE(cc::tee::force_tee_hint("x", "s")) << v;
    }
    // Slugs are cut at 40 characters.
    EXPECT_EQ(cc::tee::sanitize_slug(std::string(50, 'a')), std::string(40, 'a'));

    // Rotation keeps max_files tee files and leaves other files alone.
    TempDir rot;
    // Creates 1010_old.log to 1029_old.log, exactly as many tee files as the limit used below
    // allows.
    for (int i = 0; i < 20; ++i)
        write_file(rot.path() / ("10" + std::to_string(i + 10) + "_old.log"), "x");
    // Neither this file nor the next counts as a tee file: one has no leading number, the other an
    // upper-case ending. Counted, they would push out more of the old files.
    write_file(rot.path() / "notes.log", "x");
    write_file(rot.path() / "1_x.LOG", "x");
    // The last two arguments are the size limit in bytes and the number of files to keep. Of the
    // 30 characters 10 are written, followed by a line that names the limit.
    auto fresh = cc::tee::write_tee_file(std::string(30, 'c'), "new", rot.path(), 10, 20);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(read_file(*fresh), std::string(10, 'c') + "\n\n--- truncated at 10 bytes ---");
    // The new file makes 21, one more than allowed, so the one with the lowest number goes and
    // 1011 stays.
    EXPECT_FALSE(std::filesystem::exists(rot.path() / "1010_old.log"));
    EXPECT_TRUE(std::filesystem::exists(rot.path() / "1011_old.log"));
    EXPECT_TRUE(std::filesystem::exists(rot.path() / "notes.log"));
    EXPECT_TRUE(std::filesystem::exists(rot.path() / "1_x.LOG"));
    // A multi-byte character across the size limit stays whole.
    auto utf = cc::tee::write_tee_file("ab\u00e9", "u", rot.path(), 3, 100);
    // The text has 4 bytes, and byte 3 is the first half of the last character. The cut moves to
    // the end of that character, so 4 bytes are kept while the note still names the limit of 3.
    EXPECT_EQ(read_file(*utf), "ab\u00e9\n\n--- truncated at 3 bytes ---");
}

TEST(Tee, NeverFollowsALinkAndHidesSecrets)
{
    TempDir dir;
    auto victim = dir.path() / "victim.txt";
    write_file(victim, "keep");
    // Tee file names begin with the time in seconds, so the name that the writer is about to
    // choose can be predicted.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    // Links are placed for this second and the next two, so the test still meets one when the
    // clock ticks on before the write.
    for (long s = now; s <= now + 2; ++s)
        std::filesystem::create_symlink(victim, dir.path() / (std::to_string(s) + "_slug.log"));
    // The hider is installed for the rest of the test and swaps the 7 characters of the word for a
    // placeholder.
    cc::tee::TeeHiderScope scope([](std::string_view t) {
        std::string s(t);
        auto p = s.find("hunter2");
        if (p != std::string::npos)
            s.replace(p, 7, "\u00abpassword-1\u00bb");
        return s;
    });
    auto path = cc::tee::write_tee_file("token hunter2", "slug", dir.path(), 1000, 100);
    ASSERT_TRUE(path);
    // The link's target is unchanged, so the text went into a regular file of its own and not
    // through the link.
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(*path));
    // The word is replaced before the text reaches the disk, not just when it is shown.
    EXPECT_EQ(read_file(*path), "token \u00abpassword-1\u00bb");
}

TEST(Tee, DisplayPath)
{
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(cc::tee::display_shell_path("/home/u/x/1_a.log"), "~/x/1_a.log");
    // A tilde inside double quotes is not expanded by the shell, so the quoted form uses $HOME
    // instead.
    EXPECT_EQ(cc::tee::display_shell_path("/home/u/my dir/1_a.log"), "\"$HOME/my dir/1_a.log\"");
    // Without the backslash the shell would expand $b inside the quotes and open another path.
    EXPECT_EQ(cc::tee::display_shell_path("/tmp/a$b/1.log"), "\"/tmp/a\\$b/1.log\"");
    // Begins with the same characters as /home/u but is another folder, so the comparison must end
    // at a slash.
    EXPECT_EQ(cc::tee::display_shell_path("/home/user2/f"), "/home/user2/f");
}

// The shared rows with the home folder as the folder: a path is shown from
// "~/" only when, by its text, it lies strictly below the home folder; the
// home folder itself and everything else stay as they are.
TEST(Tee, DisplayPathRowsOfPathsUnderAFolder)
{
    pelunox::test::PathTree tree;
    // Maps the text of a row to what is expected after "~/". The shown path is normalised:
    // "sub/../in.txt" appears as "in.txt" and a trailing slash is dropped.
    const std::map<std::string, std::string> below = {{"in.txt", "in.txt"},
                                                      {"sub/", "sub"},
                                                      {"sub/deep.txt", "sub/deep.txt"},
                                                      {"sub/../in.txt", "in.txt"},
                                                      {"out/secret.txt", "out/secret.txt"}};
    // A trailing slash in HOME must make no difference to the result.
    for (const std::string& home_text : {tree.folder().string(), tree.folder().string() + "/"}) {
        EnvVar home("HOME", home_text);
        for (const auto& row : pelunox::test::path_rows()) {
            SCOPED_TRACE(std::string(row.what) + " with HOME=" + home_text);
            const std::filesystem::path p = tree.path(row);
            const std::string shown = cc::tee::display_shell_path(p);
            if (row.lexical == pelunox::test::Lies::Inside)
                EXPECT_EQ(shown, "~/" + below.at(row.from_folder));
            else
                EXPECT_EQ(shown, p.string());
        }
    }
}

TEST(Gates, TokenEstimate)
{
    // Four bytes count as one token, rounded up: 7 and 8 bytes give 2, and 9 bytes give 3.
    EXPECT_EQ(cc::estimate_tokens(""), 0u);
    EXPECT_EQ(cc::estimate_tokens("1234567"), 2u);
    EXPECT_EQ(cc::estimate_tokens("12345678"), 2u);
    EXPECT_EQ(cc::estimate_tokens("123456789"), 3u);
}

TEST(Gates, FilterSelectionByCommand)
{
    std::string log;
    // Sixty entries, of which 50 are kept, as in the test on the real git.
    for (int i = 0; i < 60; ++i)
        log += "abcdef" + std::to_string(i) + " commit message number " + std::to_string(i) + "\n";
    for (const char* cmd : {"git log --oneline", "git log --format=%h", "git log --pretty=oneline"})
        EXPECT_TRUE(cc::filter_output(cmd, log).ends_with("\u2026 +10 more commits")) << cmd;
    // The options are recognised in particular spellings. With a blank in place of "=" after
    // --pretty, or with -C before the subcommand, the log comes back whole.
    for (const char* cmd : {"git log", "git log --pretty oneline", "git -C repo log --oneline"})
        EXPECT_EQ(cc::filter_output(cmd, log), log) << cmd;

    std::string diff = "diff --git a/f b/f\nindex 1..2\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-old line here\n+new line here\n"
                       " context after the change\n unchanged tail that is long enough to matter\n";
    EXPECT_NE(cc::filter_output("git diff", diff), diff);
    // The summary options are matched exactly, so "--stat=80" does not count as one and the text
    // is still condensed. A plain --stat or --shortstat returns it unchanged, as does a global
    // option before "diff".
    EXPECT_NE(cc::filter_output("git diff --stat=80", diff), diff);
    for (const char* cmd : {"git diff --stat", "git diff HEAD --shortstat", "git -C repo diff", "git --no-pager diff"})
        EXPECT_EQ(cc::filter_output(cmd, diff), diff) << cmd;

    // Refused commands and unknown commands: output unchanged.
    std::string pytest = condense_test::fixture("pytest_fail.txt");
    // With the output sent to a file, or with a command substitution in the line, the command is
    // refused whatever its text looks like.
    EXPECT_EQ(cc::filter_output("pytest > out.txt", pytest), pytest);
    EXPECT_EQ(cc::filter_output("pytest \"$(ls)\"", pytest), pytest);
    EXPECT_EQ(cc::filter_output("./myscript", pytest), pytest);
    // These redirections do not refuse the command: one merges the streams, the other discards to
    // the null device.
    EXPECT_NE(cc::filter_output("pytest 2>&1", pytest), pytest);
    EXPECT_NE(cc::filter_output("pytest > /dev/null", pytest), pytest);
    // The command does not name pytest, yet its output is condensed, whereas the same text from
    // ./myscript above is not.
    EXPECT_NE(cc::filter_output("make test", pytest), pytest);
}

TEST(Gates, DataCommandsAreNeverSniffed)
{
    // Both texts look like tool output, one like a list of matches with file and line, the other
    // like the summary of a cargo test run. From a command that prints data they must pass through
    // untouched.
    std::string file_text = "12:30:45 started\n12:31:02 stopped\nsrc/lib.rs:3:fn x\n";
    std::string cargo_like = "test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n";
    // The rows with "&&" show that one data command in the chain is enough to keep the whole
    // output, even after cargo test.
    for (const char* cmd : {"cat log.txt", "head log.txt", "tail -n 3 log.txt", "cd x && cat log.txt",
                            "curl -s http://127.0.0.1/x", "jq . data.json", "ssh host cat f", "ls -la",
                            "cargo test && cat log.txt", "cd repo && git show HEAD:notes.txt"}) {
        EXPECT_EQ(cc::filter_output(cmd, file_text), file_text) << cmd;
        EXPECT_EQ(cc::filter_output(cmd, cargo_like), cargo_like) << cmd;
    }
    // Searches are condensed only as match lists.
    std::string hits = "a.rs:1:test result: ok. 3 passed; x\na.rs:2:y\n";
    EXPECT_EQ(cc::filter_output("rg -n 'test result'", hits), hits);  // never read as a test run
    std::string many;
    // Thirty matches under one long path leave much to save, unlike the two short hits above,
    // which come back unchanged.
    for (int i = 1; i <= 30; ++i)
        many += "src/very/long/path/to/the/file.rs:" + std::to_string(i) + ":    let value = compute();\n";
    EXPECT_TRUE(cc::filter_output("grep -rn compute src", many).starts_with("30 matches in 1F:"));
    // The text has no match lines, and a search is not examined for a test summary, so nothing is
    // condensed.
    EXPECT_EQ(cc::filter_output("grep -rn x .", cargo_like), cargo_like);
}

TEST(Gates, ConfigFaultDoesNotStopCondensing)
{
    TempDir dir;
    // Points the configuration lookup at the temporary folder, so the settings of the user who
    // runs the tests play no part.
    EnvVar cfg("XDG_CONFIG_HOME", dir.path().string());
    write_file(dir.path() / "condense" / "config.toml", "[hooks]\nexclude_commands = [\"pytest\"]\n");
    std::string pytest = condense_test::fixture("pytest_fail.txt");
    // The exclusion holds at both gates: the output is not filtered and the command is not
    // rewritten.
    EXPECT_EQ(cc::filter_output("pytest", pytest), pytest);
    EXPECT_FALSE(cc::rewrite("pytest"));
    // The table header is not closed, so the file cannot be parsed. Its exclusions are lost,
    // pytest is rewritten again, and the fault is reported as a warning.
    write_file(dir.path() / "condense" / "config.toml", "[hooks\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cc::rewrite("pytest"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("condense: warning:"), std::string::npos);
}
