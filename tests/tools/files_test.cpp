/*
 * Pins the exact text of the pager, the table of contents and the unified diff, first as plain
 * functions on strings, then through the file tools in a temporary workspace. In the second half a
 * fixture ties a Tools object to a box of diff records: successful writes and edits add a record,
 * and draining the box returns the records and empties it. Recorded patches are also applied with
 * patch(1), so they must be usable and not just look right.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tools/diff.hpp"
#include "tools/files.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace sfs = std::filesystem;

// For example, numbered(3) is "line1\nline2\nline3\n"; the number in the text equals the line
// number, which makes hunk positions easy to check.
std::string numbered(int n, const char* end = "\n")
{
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "line" + std::to_string(i) + end;
    return s;
}

TEST(Pager, Table)
{
    using files::file_read_lines;
    // A newline at the end closes the last line and does not open another, so both this text and
    // "a\nb" have two lines.
    EXPECT_EQ(file_read_lines("a\r\nb\r\n", 1, 2000), "1: a\n2: b\n\n(End of file - total 2 lines)");
    EXPECT_EQ(file_read_lines("a\nb", 1, 2000), "1: a\n2: b\n\n(End of file - total 2 lines)");
    EXPECT_EQ(file_read_lines("", 1, 2000), "(End of file - total 0 lines)");
    // Offset 1 is accepted even for an empty file, as the case above shows; anything later is out
    // of range.
    EXPECT_EQ(file_read_lines("", 2, 2000), "Error: offset 2 is out of range for this file (0 lines)");
    EXPECT_EQ(file_read_lines(numbered(3), 1, 3), "1: line1\n2: line2\n3: line3\n\n(End of file - total 3 lines)");
    EXPECT_EQ(file_read_lines(numbered(5), 2, 2),
              "2: line2\n3: line3\n\n(Showing lines 2-3 of 5. Use offset=4 to continue.)");
    // One character more than a line may show.
    std::string long_line(2001, 'x');
    EXPECT_EQ(file_read_lines(long_line, 1, 2000),
              "1: " + std::string(2000, 'x') + "... (line truncated to 2000 chars)\n\n(End of file - total 1 lines)");
    // Each line takes 2000 bytes with its newline and is short enough not to be cut. 25 lines make
    // 50,000 bytes and a 26th would make 52,000, so the size cap stops the output, well before the
    // limit of 2000 lines.
    std::string many;
    for (int i = 0; i < 40; ++i)
    {
        many.append(1999, 'y');
        many += '\n';
    }
    auto capped = file_read_lines(many, 1, 2000);
    EXPECT_NE(capped.find("(Output capped at 50 KB. Showing lines 1-25. Use offset=26 to continue.)"),
              std::string::npos);
}

TEST(Toc, HeadingsAndDeclarations)
{
    std::string text =
        "## Title\n//comment\n#word\n###\npub fn a() {}\n    fn inner()\n    if (x) {\nif (y) {\nprivate class K\n";
    EXPECT_EQ(files::file_toc(text),
              "Table of contents (9 lines, 5 entries).\nUse read_file with offset=<line> to jump to an entry; or "
              "workspace_search('<keyword>') to find a line when a symbol is not listed.\n"
              "     1  ## Title\n     5  pub fn a() {}\n     6  fn inner()\n     8  if (y) {\n     9  private class K");
    std::string decls;
    for (int i = 0; i < 300; ++i)
        decls += "fn f" + std::to_string(i) + "()\n";
    decls += "# Late heading\n";
    auto toc = files::file_toc(decls);
    // Of the 300 declarations 200 are listed, and the heading after them makes 201: the cap on
    // declarations does not hide later headings.
    EXPECT_NE(toc.find("(301 lines, 201 entries)"), std::string::npos);
    EXPECT_NE(toc.find("   301  # Late heading"), std::string::npos);
}

TEST(Diff, HunkTable)
{
    using files::unified_diff;
    EXPECT_EQ(unified_diff("a\nb\nc\n", "a\nB\nc\n", "f"), "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n");
    EXPECT_EQ(unified_diff("", "x\ny\n", "f"), "--- a/f\n+++ b/f\n@@ -0,0 +1,2 @@\n+x\n+y\n");
    EXPECT_EQ(unified_diff(numbered(10), numbered(10) + "z\n", "f"),
              "--- a/f\n+++ b/f\n@@ -8,3 +8,4 @@\n line8\n line9\n line10\n+z\n");
    std::string changed = "n1\nn2\n" + numbered(9) + "LAST\n";
    auto two = unified_diff(numbered(10), changed, "f");
    EXPECT_NE(two.find("@@ -1,3 +1,5 @@\n+n1\n+n2\n line1\n line2\n line3\n"), std::string::npos) << two;
    EXPECT_NE(two.find("@@ -7,4 +9,4 @@\n line7\n line8\n line9\n-line10\n+LAST\n"), std::string::npos) << two;
    EXPECT_EQ(unified_diff("same\n", "same\n", "f"), "--- a/f\n+++ b/f\n");
    EXPECT_EQ(unified_diff("a\nb", "a\n", "f"), "--- a/f\n+++ b/f\n@@ -1,2 +1,1 @@\n a\n-b\n");

    // Removing "-- comment" gives the patch line "--- comment" and adding "++y" gives "+++y". Both
    // look like file headers but must be counted as changes.
    auto [add, del] = files::diff_stats(unified_diff("-- comment\nx\n", "x\n++y\n", "f"));
    EXPECT_EQ(add, 1u);
    EXPECT_EQ(del, 1u);
}

class FileTools : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<DiffBox> box = DiffBox::make();
    // Must stay below dir and box: members are initialised in the order they are declared, and
    // this initialiser reads both. The box is shared with the tools, so the tests see what these
    // record.
    Tools t = [&] {
        Tools x = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
        x.diffs = box;
        return x;
    }();

    // The recorded patch turns the old file into the new one with patch(1).
    void expect_patch_applies(const std::string& before, const std::string& after, const std::string& patch)
    {
        test::TempDir work;
        test::write_text(work.path() / "f", before);
        test::write_text(work.path() / "p.diff", patch);
        // The file to patch is named outright, so the a/ and b/ names in the patch header need not
        // exist in this folder.
        std::string cmd = "cd '" + work.path().string() + "' && patch -s -p0 f < p.diff >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << patch;
        EXPECT_EQ(test::read_text(work.path() / "f"), after);
    }
};

TEST_F(FileTools, ReadFile)
{
    test::write_text(dir.path() / "a.txt", "x\r\ny\n");
    EXPECT_EQ(t.read_file("a.txt", 0, 0, false), "1: x\n2: y\n\n(End of file - total 2 lines)");
    EXPECT_EQ(t.read_file(" ", 0, 0, false).rfind("Error: read_file was called with an empty `path`", 0), 0u);
    EXPECT_EQ(t.read_file(".", 0, 0, false),
              "Error reading file: \".\" is a directory, not a file. Use list_directory(\".\") to see its contents.");
    EXPECT_EQ(t.read_file("nope.txt", 0, 0, false).rfind("Error reading file: ", 0), 0u);
    // These two bytes are not valid UTF-8, so the file is refused as text.
    test::write_text(dir.path() / "bin", std::string("\xff\xfe", 2));
    EXPECT_EQ(t.read_file("bin", 0, 0, false).rfind("Error reading file: ", 0), 0u);
}

TEST_F(FileTools, ReadDocumentCachesTextAndReportsConversionErrors)
{
    test::write_text(dir.path() / "n.txt", "one\n");
    EXPECT_EQ(t.read_document("n.txt", 0, 0, false), "1: one\n\n(End of file - total 1 lines)");
    // Rewriting the file between two reads shows that cached text is not served once the document
    // has changed.
    test::write_text(dir.path() / "n.txt", "one\ntwo\n");
    EXPECT_EQ(t.read_document("n.txt", 0, 0, false), "1: one\n2: two\n\n(End of file - total 2 lines)");
    // Two letters are far too short for the zip archive a .docx is, so the conversion has to fail.
    test::write_text(dir.path() / "r.docx", "PK");
    const std::string broken = t.read_document("r.docx", 0, 0, false);
    EXPECT_EQ(broken.rfind("Error converting document " + (dir.path() / "r.docx").string() + ": ", 0), 0u) << broken;
    EXPECT_TRUE(broken.ends_with(" (fall back to read_file / run_bash if it is plain text)")) << broken;
    EXPECT_EQ(t.read_document("gone.pdf", 0, 0, false), "Error reading document: file not found: gone.pdf");
}

TEST_F(FileTools, ListDirectory)
{
    sfs::create_directories(dir.path() / "empty");
    EXPECT_EQ(t.list_directory("empty"), "(empty directory)");
    test::write_text(dir.path() / "d/b.txt", "");
    sfs::create_directories(dir.path() / "d/a");
    EXPECT_EQ(t.list_directory("d"), "a/\nb.txt");
    EXPECT_EQ(t.list_directory("d/b.txt"), "File: " + (dir.path() / "d/b.txt").string());
    EXPECT_EQ(t.list_directory("zz"), "Path not found: zz");
}

TEST_F(FileTools, WriteRecordsDiffsAndKeepsMode)
{
    EXPECT_EQ(t.write_file("new/dir/f.txt", "hello"), "Written 5 bytes to new/dir/f.txt");
    EXPECT_EQ(test::read_text(dir.path() / "new/dir/f.txt"), "hello");
    // Draining here also keeps this record out of the counts checked further down.
    auto recs = box->drain();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["status"], "added");
    EXPECT_EQ(recs[0]["before"], "");
    EXPECT_EQ(recs[0]["file"], "new/dir/f.txt");

    std::string before = numbered(12);
    test::write_text(dir.path() / "g.txt", before);
    ::chmod((dir.path() / "g.txt").c_str(), 0750);
    std::string after = "top\n" + numbered(12);
    after.replace(after.find("line9"), 5, "LINE9");
    t.write_file("g.txt", after);
    // A second write to the same file gets its own record and id and is not merged with the first.
    // The first counts two additions, "top" and "LINE9", and one deletion, "line9".
    t.write_file("g.txt", after + "tail\n");
    recs = box->drain();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_NE(recs[0]["id"], recs[1]["id"]);
    EXPECT_EQ(recs[0]["status"], "modified");
    EXPECT_EQ(recs[0]["additions"], 2);
    EXPECT_EQ(recs[0]["deletions"], 1);
    expect_patch_applies(before, after, recs[0]["patch"].get<std::string>());
    struct stat st{};
    ::stat((dir.path() / "g.txt").c_str(), &st);
    // The mode set before the two writes must outlast both of them.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_TRUE(box->drain().empty());

    sfs::create_directories(dir.path() / "adir");
    EXPECT_EQ(t.write_file("adir", "x").rfind("Error writing file: \"adir\" resolves to ", 0), 0u);
    // Content is written exactly as given.
    t.write_file("ws.txt", "  indented\n\n");
    EXPECT_EQ(test::read_text(dir.path() / "ws.txt"), "  indented\n\n");
    // No temporary files are left behind.
    for (const auto& e : sfs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST_F(FileTools, Edit)
{
    test::write_text(dir.path() / "e.txt", "a x b x\nend\n");
    // The text occurs twice in the file, and only the first occurrence is replaced.
    EXPECT_EQ(t.edit_file("e.txt", "x", "Y"), "Edited e.txt successfully");
    EXPECT_EQ(test::read_text(dir.path() / "e.txt"), "a Y b x\nend\n");
    // The search text has two blanks where the file has one; matching is exact, so nothing is
    // found.
    EXPECT_EQ(t.edit_file("e.txt", "a  Y", "z"), "Could not find the specified text to replace in e.txt");
    EXPECT_EQ(t.edit_file("missing.txt", "a", "b"), "File not found: missing.txt");
    EXPECT_EQ(t.edit_file("", "a", "b").rfind("Error: edit_file was called with an empty `path`", 0), 0u);
    auto recs = box->drain();
    // One record after four calls: the three edits that failed left none.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["status"], "modified");
    expect_patch_applies("a x b x\nend\n", "a Y b x\nend\n", recs[0]["patch"].get<std::string>());
}

}  // namespace
}  // namespace pelunox::tools
