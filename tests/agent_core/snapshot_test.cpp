// Snapshots of the working folder compared with git's own `git add -A &&
// git write-tree` of the same folder, and the file list with `git ls-files`.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "agent-core/src/workspace.hpp"
#include "fixture.hpp"
#include "support/processes.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::GitRepo;

// git's tree of the whole folder (tracked files stay even when ignored).
std::string git_write_tree(const GitRepo& git)
{
    git.git({"add", "-A"});
    return git.git_line({"write-tree"});
}

std::string snapshot_hex(const GitRepo& git)
{
    auto repo = AgentRepo::discover(git.path());
    EXPECT_TRUE(repo);
    auto tree = workspace::build_worktree_tree(*repo);
    EXPECT_TRUE(tree) << tree.error().to_string();
    return tree ? tree->hex() : "";
}

TEST_F(RepoTest, SnapshotEqualsGitsTreeOfTheSameFolder)
{
    git.write("README", "top\n");
    git.write("src/main.c", "int main() {}\r\n");
    git.write("src/deep/er/file.bin", std::string("\0\1\2", 3));
    git.write("run.sh", "#!/bin/sh\n");
    ::chmod((git.path() / "run.sh").c_str(), 0755);
    std::filesystem::create_symlink("src/main.c", git.path() / "link");
    std::filesystem::create_symlink("/nowhere", git.path() / "src/dangling");
    std::filesystem::create_directories(git.path() / "empty/also-empty");
    git.write("back\\slash", "b\n");
    git.write(".gitignore", "*.log\nbuild/\n/root-only\n");
    git.write("a.log", "x");
    git.write("src/b.log", "x");
    git.write("build/out.o", "x");
    git.write("root-only", "x");
    git.write("src/root-only", "kept: a rooted rule binds to the top\n");
    git.write(".git/info/exclude", "*.tmp\n");
    git.write("src/x.tmp", "x");

    std::string ours = snapshot_hex(git);
    EXPECT_EQ(ours, git_write_tree(git));
    auto repo = open();
    auto files = workspace::list_worktree_files(repo);
    ASSERT_TRUE(files);
    std::string listed;
    for (const std::string& f : *files)
        listed += f + "\n";
    std::string git_listed = git.git({"ls-files", "-z"});
    std::replace(git_listed.begin(), git_listed.end(), '\0', '\n');
    EXPECT_EQ(listed, git_listed);

    git.git({"commit", "-qm", "all"});
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RepoTest, SnapshotKeepsTrackedFilesThatAnIgnoreRuleMatches)
{
    git.write("build/out.txt", "tracked\n");
    git.write("x.log", "tracked\n");
    git.commit("tracked");
    git.write(".gitignore", "build/\n*.log\n");
    git.write("build/new.txt", "untracked\n");
    git.write("build/sub/deeper.txt", "untracked\n");
    git.write("y.log", "untracked\n");
    std::string ours = snapshot_hex(git);
    EXPECT_EQ(ours, git_write_tree(git));
    EXPECT_EQ(git.git({"ls-tree", "-r", "--name-only", ours}), ".gitignore\nbuild/out.txt\nx.log\n");
}

TEST_F(RepoTest, SnapshotRecordsNestedRepositoriesAsGitDoes)
{
    GitRepo lib;
    std::string lib_first = lib.commit("lib", {{"lib.c", "int f;\n"}});
    git.write("top.txt", "top\n");
    git.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), "vendor/lib"});
    git.git({"commit", "-qm", "with a submodule"});
    auto gitlink = [&](const std::string& tree) {
        return git.git_line({"ls-tree", tree, "vendor/lib"});
    };

    // Checked out: its gitlink, not its files.
    std::string ours = snapshot_hex(git);
    EXPECT_EQ(ours, git_write_tree(git));
    EXPECT_EQ(gitlink(ours), "160000 commit " + lib_first + "\tvendor/lib");

    // Moved on inside: the new commit, as `git add -A` records it.
    git.git({"-C", (git.path() / "vendor/lib").string(), "commit", "-q", "--allow-empty", "-m", "moved"});
    ours = snapshot_hex(git);
    EXPECT_EQ(ours, git_write_tree(git));
    EXPECT_NE(gitlink(ours), "160000 commit " + lib_first + "\tvendor/lib");
    git.git({"commit", "-qm", "bump"});

    // Not checked out (an empty folder): the recorded gitlink stands.
    git.git({"submodule", "--quiet", "deinit", "-f", "vendor/lib"});
    ASSERT_TRUE(std::filesystem::is_empty(git.path() / "vendor/lib"));
    EXPECT_EQ(snapshot_hex(git), git.git_line({"rev-parse", "HEAD^{tree}"}));

    // A repository cloned inside, never added: a gitlink too (git's "embedded
    // repository"); one without commits is left out with all it holds.
    git.git({"clone", "-q", lib.path().string(), "embedded"});
    git.write("unborn/f.txt", "x\n");
    git.git({"init", "-q", (git.path() / "unborn").string()});
    ours = snapshot_hex(git);
    EXPECT_EQ(git.git({"ls-tree", "--name-only", ours}), ".gitmodules\nembedded\ntop.txt\nvendor\n");
    EXPECT_EQ(git.git_line({"ls-tree", ours, "embedded"}), "160000 commit " + lib_first + "\tembedded");
    auto repo = open();
    auto files = workspace::list_worktree_files(repo);
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<std::string>{".gitmodules", "embedded", "top.txt", "vendor/lib"}));
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RepoTest, SnapshotWalksAGitFolderThatIsNoRepository)
{
    git.write("nested/f.txt", "inner\n");
    git.write("nested/.git/HEAD", "ref: refs/heads/main\n");
    git.write("nested/.git/config", "[core]\n");
    git.write("top.txt", "top\n");
    std::string ours = snapshot_hex(git);
    EXPECT_EQ(ours, git_write_tree(git));
    EXPECT_EQ(git.git({"ls-tree", "-r", "--name-only", ours}), "nested/f.txt\ntop.txt\n");

    GitRepo empty;
    EXPECT_EQ(snapshot_hex(empty), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    EXPECT_EQ(empty.git_line({"cat-file", "-t", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"}), "tree");
}

TEST_F(RepoTest, SnapshotSeesChangesThatKeepSizeAndModificationTime)
{
    git.write("f.txt", "aaaa\n");
    struct stat before{};
    ASSERT_EQ(::stat((git.path() / "f.txt").c_str(), &before), 0);
    // Old enough for the snapshot to remember the file's blob.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    std::string first = snapshot_hex(git);
    git.write("f.txt", "bbbb\n");
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (git.path() / "f.txt").c_str(), times, 0), 0);
    std::string second = snapshot_hex(git);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, git_write_tree(git));
}

// Bytes this process has read so far (/proc/self/io's "rchar").
uint64_t bytes_read_so_far()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Runs a snapshot in a process of its own, as a manager started afresh
// would, and answers its tree and how many bytes it read.
std::pair<std::string, uint64_t> snapshot_in_a_new_process(const std::filesystem::path& folder)
{
    const std::string answer = pelunox::test::answer_of_a_child([&] {
        auto repo = AgentRepo::discover(folder);
        uint64_t before = bytes_read_so_far();
        auto tree = repo ? workspace::build_worktree_tree(*repo) : Result<ObjectId>(fail("no repository"));
        uint64_t read = bytes_read_so_far() - before;
        return (tree ? tree->hex() : "failed: " + tree.error().to_string()) + " " + std::to_string(read);
    });
    size_t space = answer.rfind(' ');
    if (space == std::string::npos)
        return {answer, 0};
    return {answer.substr(0, space), std::stoull(answer.substr(space + 1))};
}

TEST_F(RepoTest, SnapshotAfterARestartReadsOnlyWhatChanged)
{
    const std::string big(256 * 1024, 'x');
    for (int i = 0; i < 40; ++i)
        git.write("data/f" + std::to_string(i) + ".bin", big + std::to_string(i));
    // Old enough for the snapshot to remember the files' blobs.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    auto [first, first_read] = snapshot_in_a_new_process(git.path());
    EXPECT_GE(first_read, 40u * big.size());
    EXPECT_TRUE(std::filesystem::exists(git.path() / ".git/agent/blob-cache"));

    git.write("data/f7.bin", "changed\n");
    auto [second, second_read] = snapshot_in_a_new_process(git.path());
    EXPECT_EQ(second, git_write_tree(git));
    EXPECT_LT(second_read, 4u * big.size()) << "a new process hashed the unchanged files again";

    // A cache file another version wrote, or garbage, is an empty cache
    // (and without git's index, which vouches for the files it has seen
    // unchanged, every file is read again).
    git.write(".git/agent/blob-cache", "pelunox blob cache 0\nwhatever");
    git.write("data/f8.bin", "changed too\n");
    std::filesystem::remove(git.path() / ".git/index");
    auto [third, third_read] = snapshot_in_a_new_process(git.path());
    EXPECT_EQ(third, git_write_tree(git));
    EXPECT_GE(third_read, 38u * big.size());
}

// Each snapshot starts from the one before and edits only what changed:
// after every kind of change the tree must still be git's, wholly stored,
// both in this process and, for a second repository this process never
// snapshots itself, in new processes that start from the cache on disk.
TEST_F(RepoTest, SnapshotsInARowFollowEveryChange)
{
    namespace fs = std::filesystem;
    const std::vector<std::pair<std::string, std::function<void(const GitRepo&)>>> steps = {
        {"first files",
         [](const GitRepo& g) {
             for (int d = 0; d < 4; ++d)
                 for (int n = 0; n < 5; ++n)
                     g.write("dir" + std::to_string(d) + "/f" + std::to_string(n), std::to_string(d * 10 + n));
             g.write("top", "t\n");
         }},
        {"nothing changed", [](const GitRepo&) {}},
        {"one edit", [](const GitRepo& g) { g.write("dir1/f2", "edited\n"); }},
        {"a file removed", [](const GitRepo& g) { fs::remove(g.path() / "dir2/f0"); }},
        {"a folder removed", [](const GitRepo& g) { fs::remove_all(g.path() / "dir3"); }},
        {"a file becomes a folder",
         [](const GitRepo& g) {
             fs::remove(g.path() / "top");
             g.write("top/inside", "i\n");
         }},
        {"a folder becomes a file",
         [](const GitRepo& g) {
             fs::remove_all(g.path() / "dir0");
             g.write("dir0", "now a file\n");
         }},
        {"made executable", [](const GitRepo& g) { ::chmod((g.path() / "dir1/f1").c_str(), 0755); }},
        {"a link", [](const GitRepo& g) { fs::create_symlink("dir1/f1", g.path() / "link"); }},
        {"a nested repository",
         [](const GitRepo& g) {
             g.git({"init", "-q", "dir2/nested"});
             g.git({"-C", "dir2/nested", "commit", "-q", "--allow-empty", "-m", "n"});
         }},
        {"the nested repository gone", [](const GitRepo& g) { fs::remove_all(g.path() / "dir2/nested"); }},
        {"newly ignored",
         [](const GitRepo& g) {
             g.write(".gitignore", "dir1/\n");
             g.git({"read-tree", "--empty"});  // nothing is committed: git too keeps only what no rule ignores
         }},
        {"objects pruned",
         [](const GitRepo& g) {
             g.git({"read-tree", "--empty"});  // what git's own add wrote goes too
             g.git({"prune", "--expire=now"});
         }},
        {"emptied", [](const GitRepo& g) {
             for (const auto& e : fs::directory_iterator(g.path()))
                 if (e.path().filename() != ".git")
                     fs::remove_all(e.path());
         }},
    };
    GitRepo on_disk;
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(git);
        step(on_disk);
        std::string ours = snapshot_hex(git);
        std::string restarted = snapshot_in_a_new_process(on_disk.path()).first;
        // Every tree of them is stored before git's own add writes any.
        EXPECT_EQ(git.run({"ls-tree", "-r", "-t", ours}).status, 0);
        EXPECT_EQ(on_disk.run({"ls-tree", "-r", "-t", restarted}).status, 0);
        EXPECT_EQ(ours, git_write_tree(git));
        EXPECT_EQ(restarted, git_write_tree(on_disk));
    }
}

// A folder of thousands of files is stamped by several threads while it is
// walked: every file must still be seen once, both from this process's
// cache and from the file a new process reads.
TEST_F(RepoTest, SnapshotOfThousandsOfFilesEqualsGitsAfterEveryChange)
{
    namespace fs = std::filesystem;
    for (int d = 0; d < 40; ++d)
        for (int n = 0; n < 60; ++n)
            git.write("d" + std::to_string(d) + "/f" + std::to_string(n), std::to_string(d * 100 + n));
    git.write(".gitignore", "deps/\n");
    for (int n = 0; n < 600; ++n)
        git.write("deps/m" + std::to_string(n), "x");
    // Old enough for the snapshots to remember the files' blobs.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(snapshot_hex(git), git_write_tree(git));
    EXPECT_EQ(snapshot_in_a_new_process(git.path()).first, git_write_tree(git));

    git.write("d3/f7", "edited\n");
    fs::remove(git.path() / "d5/f0");
    fs::remove_all(git.path() / "d9");
    git.write("d9", "a folder became a file\n");
    fs::create_symlink("d1/f1", git.path() / "d2/link");
    git.write("d39/new", "new\n");
    const std::string in_process = snapshot_hex(git);
    EXPECT_EQ(in_process, git_write_tree(git));
    EXPECT_EQ(snapshot_in_a_new_process(git.path()).first, in_process);
}

// Files of one name in many folders, a folder's files before and after its
// subfolders' and folders named as each other's beginning: each file read
// is its own folder's, wherever the last one read lay.
TEST_F(RepoTest, SnapshotReadsEachFileInItsOwnFolder)
{
    const std::vector<std::string> folders = {"", "a/", "a/b/", "a/b/c/", "a/bc/", "ab/", "b/a/", "a/b/c/d/e/"};
    for (const std::string& folder : folders)
        for (const std::string name : {"x", "y", "b.z"})
            git.write(folder + name, folder + name + "\n");
    git.write("a/b/c/d/e/z/only", "deep\n");
    EXPECT_EQ(snapshot_hex(git), git_write_tree(git));
    EXPECT_EQ(snapshot_in_a_new_process(git.path()).first, git_write_tree(git));
}

TEST(Snapshot, BareRepositoryHasNoWorktree)
{
    pelunox::test::TempDir dir;
    GitRepo git(false);
    git.git({"init", "-q", "--bare", (dir.path() / "bare.git").string()});
    auto repo = AgentRepo::discover(dir.path() / "bare.git");
    ASSERT_TRUE(repo);
    auto tree = workspace::build_worktree_tree(*repo);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message(), "bare repository has no worktree");
}

}  // namespace
}  // namespace pelunox::agent_core::test
