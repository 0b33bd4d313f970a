/*
 * Checks the glob matcher and the file tools against folders made on disk. The glob cases call the
 * matcher directly with strings, while the rest go through a fixture that gives a test its own
 * temporary folder and a tool set rooted there. Tests write files first, then compare the tools'
 * text answers, often to the last character, so wording, order and path form are all part of what
 * is fixed here. Within a test the steps share that folder, so later expectations depend on files
 * that earlier steps left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tools/fs.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace sfs = std::filesystem;

TEST(GlobMatch, Table)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*.rs", "a.rs", true},          {"*.rs", "src/a.rs", false},   {"**/*.rs", "a.rs", true},
        {"**/*.rs", "src/a.rs", true},   {"**/x.rs", "x.rs", true},     {"**/x.rs", "a/b/x.rs", true},
        {"**/x.rs", "ax.rs", true},      {"a?c", "abc", true},          {"a?c", "a/c", false},
        {"", "a", false},                {"[ab]", "a", false},          {"[ab]", "[ab]", true},
        {"src/**", "src/a/b/c", true},   {"*", "", true},               {"*.RS", "a.rs", false},
        {"a*b*c", "axxbyyc", true},      {"a*b*c", "axxbyy/c", false},  {"./a.rs", "a.rs", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fs::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(GlobMatch, PathologicalPatternStaysFast)
{
    // Neither text holds the pattern's last letter, so both matches must fail. A matcher that
    // retries every split between the stars would face a combinatorial number of them, and the
    // shared two-second limit catches that.
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    pattern += "b";
    std::string text(2000, 'a');
    std::string path_pattern;
    for (int i = 0; i < 20; ++i)
        path_pattern += "**/a";
    path_pattern += "x";
    std::string path;
    for (int i = 0; i < 200; ++i)
        path += "a/";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fs::glob_match(pattern, text));
    EXPECT_FALSE(fs::glob_match(path_pattern, path + "a"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

class FsTools : public ::testing::Test {
protected:
    // Must stay declared before `t`: members are initialised in declaration order, and `t` is
    // built from `dir.path()`.
    test::TempDir dir;
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    sfs::path root() const { return dir.path(); }
};

TEST_F(FsTools, GlobWalk)
{
    test::write_text(root() / "a.rs", "");
    test::write_text(root() / "src/b.rs", "");
    test::write_text(root() / "src/deep/c.rs", "");
    test::write_text(root() / ".hidden/d.rs", "");
    test::write_text(root() / "src/.e.rs", "");
    // Were the walk to follow this link, `b.rs` and `c.rs` would be listed a second time below
    // `link`. The link itself can still be matched by name.
    sfs::create_directory_symlink(root() / "src", root() / "link");
    // With no folder given the base is the root joined with `.`, hence the `./` inside the
    // expected paths. Names starting with a dot are left out, both folders and files.
    EXPECT_EQ(t.fs_glob("**/*.rs", std::nullopt),
              (root() / "./a.rs").string() + "\n" + (root() / "./src/b.rs").string() + "\n" +
                  (root() / "./src/deep/c.rs").string());
    EXPECT_EQ(t.fs_glob("*", std::string("src")), (root() / "src/b.rs").string());
    EXPECT_EQ(t.fs_glob("link", std::nullopt), (root() / "./link").string());
    EXPECT_EQ(t.fs_glob("", std::nullopt), "No files match `` under " + (root() / ".").string());
    EXPECT_EQ(t.fs_glob("*", std::string("missing")), "No files match `*` under " + (root() / "missing").string());
}

TEST_F(FsTools, GlobDepthAndCap)
{
    sfs::path p = root();
    for (int i = 0; i < 26; ++i) {
        p /= "d";
        test::write_text(p / "f.txt", "");
    }
    std::vector<std::string> found;
    fs::glob_walk(root(), root(), "**/f.txt", found, 0);
    EXPECT_EQ(found.size(), 24u);  // folders at levels 1..24 are read
    // All 4100 matches must come back, so the walk may not cut its result at a smaller number.
    for (int i = 0; i < 4100; ++i)
        std::ofstream(root() / ("m" + std::to_string(i)));
    found.clear();
    fs::glob_walk(root(), root(), "m*", found, 0);
    EXPECT_EQ(found.size(), 4100u);
}

TEST_F(FsTools, Search)
{
    test::write_text(root() / "b.txt", "one\r\nneedle two\r\n  needle three  \n");
    test::write_text(root() / "a.txt", "needle\n");
    test::write_text(root() / "node_modules/x.txt", "needle\n");
    test::write_text(root() / ".git/x.txt", "needle\n");
    // The explicit length of 8 counts six letters, the 0xff byte and the newline. That byte cannot
    // occur in UTF-8, and the file is expected to be missing from the results.
    test::write_text(root() / "bin.dat", std::string("needle\xff\n", 8));
    test::write_text(root() / "big.txt", std::string(1'000'001, 'x') + "needle");
    // 999,993 + 7 bytes is exactly 1,000,000, which is still searched; `big.txt`, at 1,000,007, is
    // not. The match lies beyond the 200 characters shown, so the expected line holds only `x`.
    test::write_text(root() / "edge.txt", std::string(999'993, 'x') + "needle\n");
    sfs::create_directory_symlink(root(), root() / "loop");
    EXPECT_EQ(t.fs_search("needle", false, std::nullopt),
              "4 matches for `needle`\n- `a.txt:1`  needle\n- `b.txt:2`  needle two\n- `b.txt:3`  needle three\n"
              "- `edge.txt:1`  " +
                  std::string(200, 'x'));
    // `a.txt` drops out because its line ends right after `needle`, with no space and `t` to
    // follow.
    EXPECT_EQ(t.fs_search("ne+dle t", true, std::nullopt),
              "2 matches for `ne+dle t`\n- `b.txt:2`  needle two\n- `b.txt:3`  needle three");
    // The query keeps its leading space and is compared with the untrimmed line; only the printed
    // line is trimmed.
    EXPECT_EQ(t.fs_search(" needle", false, std::string(".")),
              "1 match for ` needle`\n- `b.txt:3`  needle three");
    EXPECT_EQ(t.fs_search("  ", false, std::nullopt), "fs search: empty query");
    EXPECT_EQ(t.fs_search("(?=x)", true, std::nullopt).rfind("fs search: bad regex: ", 0), 0u);
    EXPECT_EQ(t.fs_search("absent", false, std::nullopt), "No matches for `absent` under " + (root() / ".").string());

    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "hit\n";
    test::write_text(root() / "many/m.txt", many);
    // 100 lines match, but the answer stops at 80 and says so in its header.
    auto out = t.fs_search("hit", false, std::string("many"));
    EXPECT_EQ(out.rfind("80 matches for `hit` (truncated)\n", 0), 0u);
}

TEST_F(FsTools, StatMeasureAndChanges)
{
    test::write_text(root() / "Notes.TXT", "hello");
    auto st = t.fs_stat("Notes.TXT");
    EXPECT_NE(st.find("\nkind: file\nsize: 5\n"), std::string::npos) << st;
    EXPECT_NE(st.find("\next: txt"), std::string::npos);
    EXPECT_NE(t.fs_stat(".").find("kind: dir\nsize: 0\n"), std::string::npos);
    EXPECT_EQ(t.fs_stat("nope").rfind("Error: ", 0), 0u);
    EXPECT_EQ(fs::path_ext(".bashrc"), "");
    EXPECT_EQ(fs::path_ext("a."), "");
    EXPECT_EQ(fs::path_ext("x/y.Tar.GZ"), "gz");

    // A missing path measures as zeros rather than as an error, unlike `fs_stat`.
    EXPECT_EQ(t.fs_measure("missing"), "path: " + (root() / "missing").string() +
                                           "\nbytes: 0\nfiles: 0\ndirs: 0\npartial: false");
    test::write_text(root() / "m/a/b.txt", "12345");
    // `dirs` counts `a` but not the measured folder `m` itself.
    EXPECT_EQ(t.fs_measure("m"), "path: " + (root() / "m").string() + "\nbytes: 5\nfiles: 1\ndirs: 1\npartial: false");
    EXPECT_TRUE(fs::measure_walk(root() / "m", 2).partial);

    EXPECT_EQ(t.fs_append("new/dir/log.txt", "line\n"), "Appended 5 bytes to " + (root() / "new/dir/log.txt").string());
    t.fs_append("new/dir/log.txt", "line\n");
    EXPECT_EQ(test::read_text(root() / "new/dir/log.txt"), "line\nline\n");
    EXPECT_EQ(t.fs_mkdir("x/y"), "Created directory " + (root() / "x/y").string());
    EXPECT_EQ(t.fs_mkdir("x/y"), "Created directory " + (root() / "x/y").string());
    // `x` still holds `y`, so the delete must answer with an error; the copy of `x` below relies
    // on the folder being there.
    EXPECT_EQ(t.fs_delete("x").rfind("Error: ", 0), 0u);
    test::write_text(root() / "dst.txt", "old");
    EXPECT_EQ(t.fs_copy("Notes.TXT", "dst.txt"),
              "Copied 5 bytes " + (root() / "Notes.TXT").string() + " -> " + (root() / "dst.txt").string());
    EXPECT_EQ(test::read_text(root() / "dst.txt"), "hello");
    EXPECT_EQ(t.fs_copy("x", "z").rfind("Error: ", 0), 0u);
    // `sub` does not exist yet, so the move has to create the parent folder.
    EXPECT_EQ(t.fs_move("dst.txt", "sub/moved.txt"),
              "Moved " + (root() / "dst.txt").string() + " -> " + (root() / "sub/moved.txt").string());
    EXPECT_FALSE(sfs::exists(root() / "dst.txt"));
    EXPECT_EQ(t.fs_delete("sub/moved.txt"), "Deleted " + (root() / "sub/moved.txt").string());
}

}  // namespace
}  // namespace pelunox::tools
