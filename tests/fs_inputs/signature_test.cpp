// Signatures of files and folders on real files, and where a watcher looks.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fs_inputs/fs_input_store.hpp"
#include "fs_inputs/resolve.hpp"
#include "fs_inputs/signature.hpp"
#include "fs_inputs/fs_fixture.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::fs_inputs {
namespace {

namespace fs = std::filesystem;
using test::put_file;

// The folder gets one entry of each sort, and the expected list shows which count: plain files
// directly inside. The file in "sub" and both links are left out, even the link whose target is a
// regular file.
TEST(Signature, AFolderListsItsRegularFilesOneLevelDeep)
{
    pelunox::test::TempDir dir;
    const auto w = dir.path() / "w";
    // The 900000000 given beside the seconds leaves no trace: b.txt is expected at 1700000000, cut
    // to whole seconds and not rounded up.
    put_file(w / "b.txt", 1700000000, 900000000);
    put_file(w / "A.txt", 1700000100);
    put_file(w / "sub" / "deep.txt", 1700000200);
    put_file(dir.path() / "outside.txt", 1700000300);
    fs::create_symlink(dir.path() / "outside.txt", w / "link.txt");
    fs::create_symlink(dir.path() / "missing", w / "dangling");
    put_file(w / "old.txt", -5);  // before 1970
    put_file(w / std::string("bad\xff.txt"), 1700000400);

    // Two values differ from what was put on disk. The time -5 becomes 0, and the byte 0xff, which
    // is not valid UTF-8, becomes the three bytes of U+FFFD, so a key can be written out as text.
    Signature want = {{"A.txt", 1700000100}, {"b.txt", 1700000000}, {"bad\xef\xbf\xbd.txt", 1700000400}, {"old.txt", 0}};
    EXPECT_EQ(dir_signature(w), want);
    // Keys in byte order: capitals first.
    EXPECT_EQ(dir_signature(w).begin()->first, "A.txt");

    // A missing folder and a path that is a file both give an empty signature, the same answer as
    // for a folder with no files.
    EXPECT_TRUE(dir_signature(dir.path() / "missing").empty());
    EXPECT_TRUE(dir_signature(w / "b.txt").empty());
}

TEST(Signature, AFileFollowsLinksAndIsEmptyForAnythingElse)
{
    pelunox::test::TempDir dir;
    put_file(dir.path() / "a.txt", 1700000000);
    fs::create_symlink(dir.path() / "a.txt", dir.path() / "link");
    fs::create_directories(dir.path() / "folder");

    EXPECT_EQ(file_signature(dir.path() / "a.txt"), (Signature{{"a.txt", 1700000000}}));
    // The key is the link's own name while the time is the target's. A folder's signature treats
    // links differently and omits them.
    EXPECT_EQ(file_signature(dir.path() / "link"), (Signature{{"link", 1700000000}}));
    EXPECT_TRUE(file_signature(dir.path() / "folder").empty());
    EXPECT_TRUE(file_signature(dir.path() / "missing").empty());
}

TEST(ResolveEntry, RelativePathsNeedAWorkspaceFolder)
{
    pelunox::test::TempDir dir;
    Locked<stores::WorkspaceStore> workspaces(std::in_place, dir.path() / "data");
    // The guard from lock() is gone at the end of this statement, so the store is not held when it
    // is handed to resolve_entry below.
    auto ws = workspaces.lock()->create_workspace("Site", (dir.path() / "site").string());
    ASSERT_TRUE(ws);
    auto bare = workspaces.lock()->create_workspace("Bare", "");
    ASSERT_TRUE(bare);

    // An absolute path comes back unchanged whatever the workspace is, even an unknown one. A
    // relative path needs a workspace that exists and has a folder, so "inbox" fails for "", for
    // "nope" and for the workspace made with an empty folder.
    struct Case {
        std::string workspace, path, want;  // want "" for a failure
    } cases[] = {
        {ws->id, "inbox", (dir.path() / "site" / "inbox").string()},
        {ws->id, "/abs/inbox", "/abs/inbox"},
        {"", "/abs/inbox", "/abs/inbox"},
        {"nope", "/abs/inbox", "/abs/inbox"},
        {"", "inbox", ""},
        {"nope", "inbox", ""},
        {bare->id, "inbox", ""},
    };
    for (const auto& c : cases) {
        auto e = test::watcher("w", c.path);
        e.workspace = c.workspace;
        auto got = resolve_entry(workspaces, e);
        if (c.want.empty()) {
            // ASSERT rather than EXPECT, because the next line reads the error, which exists only
            // on a failure.
            ASSERT_FALSE(got) << c.workspace << " " << c.path;
            EXPECT_NE(got.error().to_string().find("relative path 'inbox' cannot be resolved"), std::string::npos);
        } else {
            ASSERT_TRUE(got) << got.error().to_string();
            EXPECT_EQ(*got, c.want);
        }
    }
}

}  // namespace
}  // namespace pelunox::fs_inputs
