// The six interfaces of a workspace channel on real folders, their error
// texts, and the refusal of every target outside the workspace folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "workspace_caps/caps_fixture.hpp"
#include "workspace_caps/safe_files.hpp"

namespace pelunox::workspace_caps {
namespace {

using pelunox::test::read_text;
using pelunox::test::write_text;
using test::CapsFixture;

// Each test makes its own CapsFixture, sends calls by interface name with Json arguments through
// f.call, and compares the answers with fixed text. Where a call changes something, the test then
// looks at the real files, since the answer alone does not prove the effect. Refusals come back as
// ordinary strings that start with "ERR: ". No test depends on another, so they run in any order.
TEST(WorkspaceChannel, UnknownWorkspaceAndUnknownInterface)
{
    CapsFixture f;
    // "frobnicate" is not an interface either, yet it gets the workspace error: the workspace is
    // looked up before the interface name is judged.
    for (const char* name : {"read_file", "list_folder", "write_file", "frobnicate"})
        EXPECT_EQ(f.call_in("missing", name, Json::object()), "ERR: workspace has no path") << name;
    // Interface names are compared with their case, so a wrongly capitalised name is unknown and
    // is echoed back as it was given.
    EXPECT_EQ(f.call("Read_File", Json::object()), "ERR: unknown workspace interface 'Read_File'");
}

TEST(WorkspaceChannel, ListsFoldersSortedByBytes)
{
    CapsFixture f;
    EXPECT_EQ(f.call("list_folder", Json::object()), "(empty)");
    write_text(f.ws.path() / "B.txt", "b");
    write_text(f.ws.path() / "a.txt", "a");
    std::filesystem::create_directories(f.ws.path() / "a");
    std::filesystem::create_directories(f.ws.path() / "docs" / "inner");
    std::filesystem::create_symlink(f.ws.path() / "docs", f.ws.path() / "zlink");
    // A `path` that is not a string counts as absent, so the workspace folder itself is listed.
    // The order includes the slash put after folder names: "a.txt" comes before "a/" because '.'
    // is 0x2E and '/' is 0x2F, while sorting the bare names would put "a" first. A link gets no
    // slash, even when it points to a folder.
    EXPECT_EQ(f.call("list_folder", Json{{"path", 7}}), "B.txt\na.txt\na/\ndocs/\nzlink");
    EXPECT_EQ(f.call("list_folder", Json{{"path", "docs"}}), "inner/");
    EXPECT_EQ(f.call("list_folder", Json{{"path", "B.txt"}}), "ERR: not a folder: " + f.ws_text() + "/B.txt");
}

TEST(WorkspaceChannel, SearchesNamesDepthFirstUpToFifty)
{
    CapsFixture f;
    write_text(f.ws.path() / "docs" / "readme.md", "hello");
    // The query ignores case: "READ" finds readme.md.
    EXPECT_EQ(f.call("search_folder", Json{{"query", "READ"}}), f.ws_text() + "/docs/readme.md");
    // A result is a full path that read_file accepts.
    EXPECT_EQ(f.call("read_file", Json{{"path", f.ws_text() + "/docs/readme.md"}}), "hello");
    // Searching below a folder that does not exist is an empty result, not an error.
    EXPECT_EQ(f.call("search_folder", Json{{"query", "zzz"}, {"path", "missing"}}), "no matches for 'zzz'");

    // Ten files go into each of d0 to d6. With docs/readme.md that makes 71 files, well past the
    // bound.
    for (int i = 0; i < 70; ++i)
        write_text(f.ws.path() / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), "");
    std::string all = f.call("search_folder", Json::object());
    // Fifty results are joined by 49 line feeds, with none after the last. The call has no query,
    // which matches any name.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 49) << "the walk stops at 50";
}

TEST(WorkspaceChannel, ReadsWithinTheSizeBound)
{
    CapsFixture f;
    // An empty path resolves to the workspace folder itself, so the read fails as it would for any
    // directory.
    EXPECT_EQ(f.call("read_file", Json{{"path", ""}}), "ERR: read_file " + f.ws_text() + ": Is a directory");
    EXPECT_EQ(f.call("read_file", Json{{"path", "none.txt"}}),
              "ERR: read_file " + f.ws_text() + "/none.txt: No such file or directory");
    // One byte past the bound: 16 * 1024 * 1024 + 1 = 16777217, the number the message must show.
    write_text(f.ws.path() / "big.txt", std::string(kMaxReadBytes + 1, 'x'));
    EXPECT_EQ(f.call("read_file", Json{{"path", "big.txt"}}),
              "ERR: read_file " + f.ws_text() + "/big.txt: the file holds 16777217 bytes, more than the 16 MiB "
              "that can be read at once");
}

TEST(WorkspaceChannel, WritesWholeFilesAtomicallyAndKeepsPermissions)
{
    CapsFixture f;
    // A path of blanks counts as empty and is refused before anything is written.
    EXPECT_EQ(f.call("write_file", Json{{"path", "   "}}), "ERR: write_file needs a non-empty `path`");
    // A missing `content` is written as an empty file.
    EXPECT_EQ(f.call("write_file", Json{{"path", "empty.txt"}}), "wrote 0 bytes to empty.txt");
    EXPECT_EQ(read_text(f.ws.path() / "empty.txt"), "");
    // The count is in bytes, not characters: this one letter takes two bytes in UTF-8. The folders
    // notes and new do not exist yet and are made by the write.
    EXPECT_EQ(f.call("write_file", Json{{"path", "notes/new/a.txt"}, {"content", "\u067e"}}),
              "wrote 2 bytes to notes/new/a.txt");
    EXPECT_EQ(read_text(f.ws.path() / "notes/new/a.txt"), "\u067e");
    EXPECT_EQ(f.call("write_file", Json{{"path", "notes"}, {"content", "x"}}),
              "ERR: write_file " + f.ws_text() +
                  "/notes is a directory, not a file \u2014 remove it or target a file inside it");

    auto script = f.ws.path() / "run.sh";
    write_text(script, "old");
    ::chmod(script.c_str(), 0750);
    // Replacing a file by a new one would normally give it fresh permissions, so the mode set by
    // chmod has to be carried over to the new content.
    EXPECT_EQ(f.call("write_file", Json{{"path", "run.sh"}, {"content", "new"}}), "wrote 3 bytes to run.sh");
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(read_text(script), "new");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(f.ws.path()))
        ++entries;
    // The three entries are empty.txt, notes and run.sh. The iterator also returns dot files, so a
    // hidden temporary file would raise the count.
    EXPECT_EQ(entries, 3u) << "no temporary file is left behind";
}

TEST(WorkspaceChannel, UpdatesTheFirstOccurrenceAndRefusesAnEmptyOldString)
{
    CapsFixture f;
    write_text(f.ws.path() / "t.txt", "one two one");
    EXPECT_EQ(f.call("update_file", Json{{"path", "t.txt"}, {"old_string", "one"}, {"new_string", "1"}}),
              "updated t.txt");
    EXPECT_EQ(read_text(f.ws.path() / "t.txt"), "1 two one");
    // An empty string is found at position 0 of any text, so accepting it would put "prefix " in
    // front of the file. The read below shows that the refusal left the text alone.
    EXPECT_EQ(f.call("update_file", Json{{"path", "t.txt"}, {"new_string", "prefix "}}),
              "ERR: update_file needs a non-empty `old_string`");
    EXPECT_EQ(read_text(f.ws.path() / "t.txt"), "1 two one");
    EXPECT_EQ(f.call("update_file", Json{{"path", "t.txt"}, {"old_string", "three"}}),
              "ERR: old_string not found in t.txt");
    // Failures of the file system name the full path, while a missing old_string names the path as
    // the caller gave it.
    EXPECT_EQ(f.call("update_file", Json{{"path", "gone.txt"}, {"old_string", "x"}}),
              "ERR: update_file " + f.ws_text() + "/gone.txt: No such file or directory");
}

TEST(WorkspaceChannel, DeletesFilesButNotFolders)
{
    CapsFixture f;
    write_text(f.ws.path() / "d" / "x.txt", "x");
    EXPECT_EQ(f.call("delete_file", Json{{"path", "d"}}), "ERR: delete_file " + f.ws_text() + "/d: Is a directory");
    EXPECT_EQ(f.call("delete_file", Json{{"path", "d/x.txt"}}), "deleted d/x.txt");
    EXPECT_FALSE(std::filesystem::exists(f.ws.path() / "d" / "x.txt"));
}

// ../x, an absolute path outside, a folder link and a file link pointing out
// are refused by every interface, and nothing outside is read, written or
// removed.
TEST(WorkspaceChannel, RefusesEveryTargetOutsideTheWorkspace)
{
    CapsFixture f;
    write_text(f.outside.path() / "secret.txt", "secret");
    std::filesystem::create_symlink(f.outside.path(), f.ws.path() / "out");
    std::filesystem::create_symlink(f.outside.path() / "secret.txt", f.ws.path() / "secret-link");
    const std::string rel_up = std::filesystem::relative(f.outside.path(), f.ws.path()).string() + "/secret.txt";
    // "out/new.txt" does not exist, so it can be recognised as outside only by resolving the link
    // in its parent folder. "out" is the link itself.
    const std::vector<std::string> paths = {rel_up, f.outside.path().string() + "/secret.txt", "out/secret.txt",
                                            "secret-link", "out/new.txt", "out"};
    const std::vector<Json> calls = {
        Json{{"interface", "read_file"}},
        Json{{"interface", "list_folder"}},
        Json{{"interface", "search_folder"}},
        Json{{"interface", "write_file"}, {"content", "pwned"}},
        Json{{"interface", "update_file"}, {"old_string", "secret"}, {"new_string", "pwned"}},
        Json{{"interface", "delete_file"}},
    };
    for (const auto& path : paths) {
        // The loop takes a copy, because each round puts its own `path` into the arguments.
        for (Json args : calls) {
            std::string name = args["interface"];
            args["path"] = path;
            std::string answer = f.call(name, args);
            // The answer is the same for all 36 pairs of path and interface. Even read_file on the
            // folder "out" gets it instead of "Is a directory", so the boundary is checked before
            // the kind of target.
            EXPECT_EQ(answer, "ERR: " + path + " lies outside the workspace folder " + f.ws_text() +
                                  " and was not touched")
                << name << " " << path;
        }
    }
    EXPECT_EQ(read_text(f.outside.path() / "secret.txt"), "secret");
    EXPECT_FALSE(std::filesystem::exists(f.outside.path() / "new.txt"));
    // delete_file must not remove the link either, although the link itself lies inside the
    // workspace.
    EXPECT_TRUE(std::filesystem::is_symlink(f.ws.path() / "secret-link"));
}

}  // namespace
}  // namespace pelunox::workspace_caps
