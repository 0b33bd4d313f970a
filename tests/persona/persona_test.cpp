// The user profile file: names per company, the prompt block, the write with
// its backups, and a write that fails.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "persona/persona.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::persona;
using pelunox::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    // A missing file reads as an empty string, so a lost backup shows up as a text mismatch.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names of the folder's files, sorted.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Persona, FileAndKeyPerCompany)
{
    struct Case {
        const char* company;
        const char* file;
        const char* key;
    };
    // The name is trimmed first, and both "" and "default" mean the plain persona.md. The last
    // row, a name with no ASCII characters, gets persona-default.md and a key to match, which
    // keeps it apart from the default company's profile.
    const Case cases[] = {
        {"", "persona.md", "__persona__"},
        {"default", "persona.md", "__persona__"},
        {" default ", "persona.md", "__persona__"},
        {"acme", "persona-acme.md", "__persona__acme"},
        {"  acme ", "persona-acme.md", "__persona__acme"},
        {"\xD8\xA2\xD8\xB1\xD9\x85\xD8\xA7\xD9\x86", "persona-default.md", "__persona__default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(persona_path_for("/d", c.company), fs::path("/d/ai") / c.file) << c.company;
        EXPECT_EQ(persona_watermark_key(c.company), c.key) << c.company;
    }
}

TEST(Persona, PromptBlock)
{
    TempDir tmp;
    EXPECT_EQ(persona_hint_for(tmp.path(), "acme"), "");
    // Writing only whitespace succeeds, yet reads back as no profile at all, so the prompt gets no
    // empty block.
    ASSERT_TRUE(write_persona_for(tmp.path(), "acme", " \n\t "));
    EXPECT_EQ(current_for(tmp.path(), "acme"), std::nullopt);
    EXPECT_EQ(persona_hint_for(tmp.path(), "acme"), "");
    ASSERT_TRUE(write_persona_for(tmp.path(), "acme", "\n  ## Who\nSara, a translator.  \n"));
    EXPECT_EQ(persona_hint_for(tmp.path(), "acme"),
              "\n\n=== USER PROFILE (long-term \xE2\x80\x94 always consider this) ===\n## Who\nSara, a translator.\n===");
    EXPECT_EQ(persona_hint_for(tmp.path(), "default"), "");
}

TEST(Persona, FiveWritesKeepTheLastFourAndNoTemporaryFile)
{
    TempDir tmp;
    // Each write moves the older texts down one place: "text 1" reaches .3 with the fourth write
    // and falls off with the fifth.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(write_persona_for(tmp.path(), "acme", "text " + std::to_string(i)));
    fs::path p = persona_path_for(tmp.path(), "acme");
    EXPECT_EQ(slurp(p), "text 5");
    EXPECT_EQ(slurp(p.string() + ".1"), "text 4");
    EXPECT_EQ(slurp(p.string() + ".2"), "text 3");
    EXPECT_EQ(slurp(p.string() + ".3"), "text 2");
    EXPECT_EQ(names_in(p.parent_path()),
              (std::vector<std::string>{"persona-acme.md", "persona-acme.md.1", "persona-acme.md.2",
                                        "persona-acme.md.3"}));
}

// Tests run as root, so the write is made to fail by a file size limit in a
// child process rather than by permissions.
TEST(Persona, AFailedWriteKeepsTheProfileAndItsBackups)
{
    TempDir tmp;
    ASSERT_TRUE(write_persona_for(tmp.path(), "", "first"));
    ASSERT_TRUE(write_persona_for(tmp.path(), "", "second"));
    fs::path p = persona_path_for(tmp.path(), "");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write return an error, so the child can report it by its exit code.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto r = write_persona_for(tmp.path(), "", std::string(4096, 'x'));
        // _exit() skips the exit handlers and unflushed stdio buffers inherited from the test
        // process, which would otherwise run or print twice.
        _exit(r ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the write should have failed";

    // Had the backups been shifted before the new text was fully written, .1 would now hold
    // "second" and "first" would sit in .2.
    EXPECT_EQ(slurp(p), "second");
    EXPECT_EQ(slurp(p.string() + ".1"), "first");
    EXPECT_EQ(names_in(p.parent_path()), (std::vector<std::string>{"persona.md", "persona.md.1"}));
}

// Two writers of one company at once never share a temporary file: every
// write lands whole.
TEST(Persona, ConcurrentWritesOfOneCompany)
{
    TempDir tmp;
    std::vector<std::thread> writers;
    // Each thread writes 2000 copies of its own letter, so a text mixed from two threads shows a
    // second letter. t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(write_persona_for(tmp.path(), "acme", std::string(2000, static_cast<char>('a' + t))));
        });
    for (auto& w : writers)
        w.join();
    // Any of the four letters may win the last write, so the text is compared with its own first
    // character. The size is asserted first, so that text[0] is there to read.
    std::string text = slurp(persona_path_for(tmp.path(), "acme"));
    ASSERT_EQ(text.size(), 2000u);
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
    for (const auto& name : names_in(persona_path_for(tmp.path(), "acme").parent_path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}
