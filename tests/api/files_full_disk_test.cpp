// File systems that refuse: a save that runs out of space half way leaves
// the old file whole, and every write route on a read-only file system
// answers the system's refusal, a move whose source cannot be removed
// included. The test runs itself again inside a mount namespace (a user
// namespace too where the system allows one) with a small tmpfs and a
// read-only tmpfs mounted, so that the refusals are real.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/files_fixture.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSmallVariable = "PELUNOX_TEST_SMALL_TMPFS";
constexpr const char* kReadOnlyVariable = "PELUNOX_TEST_READ_ONLY_TMPFS";

// Fills the file system until it is full, then frees `leave` bytes.
void fill_leaving(const fs::path& filler, off_t leave)
{
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    off_t size = 0;
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
        size += static_cast<off_t>(block.size());
    ASSERT_GT(size, leave);
    ASSERT_EQ(::ftruncate(fd, size - leave), 0);
    ::close(fd);
}

TEST(MountedFiles, RunInsideAMountNamespace)
{
    std::string unshare = test::mount_namespace_command();
    if (unshare.empty())
        GTEST_SKIP() << "cannot mount a tmpfs here: neither a user namespace (unshare -r) nor root with "
                        "CAP_SYS_ADMIN is available, so the full-disk and read-only tests cannot run";
    test::TempDir small;
    test::TempDir read_only;
    test::TempDir output;
    std::string log = (output.path() / "inner.log").string();
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // $0 the small mount point, $1 the read-only one, $2 this program.
    std::string script =
        "set -e; mount -t tmpfs -o size=256k tmpfs \"$0\"; mount -t tmpfs -o size=1m tmpfs \"$1\"; "
        "mkdir -p \"$1/locked/tree/sub\"; printf f > \"$1/locked/f.txt\"; printf t > \"$1/locked/tree/sub/t.txt\"; "
        "printf doc > \"$1/locked/doc.txt\"; mount -o remount,ro \"$1\"; " +
        std::string(kSmallVariable) + "=\"$0\" " + kReadOnlyVariable +
        "=\"$1\" exec \"$2\" \"--gtest_filter=MountedFiles*Helper.*\"";
    std::string cmd = unshare + " sh -c '" + script + "' '" + small.path().string() + "' '" +
                      read_only.path().string() + "' '" + self + "' > '" + log + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed: " << test::read_text(log);
    // The inner tests ran, and none was skipped.
    std::string inner = test::read_text(log);
    EXPECT_NE(inner.find("[  PASSED  ] 2 tests."), std::string::npos) << inner;
    EXPECT_EQ(inner.find("[  SKIPPED ]"), std::string::npos) << inner;
}

TEST(MountedFilesHelper, FullDiskSaveKeepsTheOldFile)
{
    const char* mounted = std::getenv(kSmallVariable);
    if (!mounted)
        GTEST_SKIP() << "runs only inside MountedFiles.RunInsideAMountNamespace";
    fs::path dir = mounted;
    std::string old_content(20000, 'o');
    test::write_text(dir / "doc.txt", old_content);
    fill_leaving(dir / "filler", 16384);

    test::RoutedApi api;
    std::string big(200000, 'n');
    auto r = api.call("POST", "/api/fs/write", Json({{"path", (dir / "doc.txt").string()}, {"content", big}}).dump());
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, R"({"ok":false,"error":"cannot save file: No space left on device"})");
    EXPECT_EQ(test::read_text(dir / "doc.txt"), old_content);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";

    // A save that fits still goes through.
    auto small = api.call("POST", "/api/fs/write", Json({{"path", (dir / "doc.txt").string()}, {"content", "new"}}).dump());
    EXPECT_EQ(small.body, R"({"ok":true})");
    EXPECT_EQ(test::read_text(dir / "doc.txt"), "new");

    // A copy that runs out of space half way answers the failure and
    // takes back what it had copied.
    test::TempDir source;
    test::write_text(source.path() / "tree/big.bin", std::string(200000, 'b'));
    auto copy = api.call("POST", "/api/fs/copy",
                         Json({{"from", (source.path() / "tree").string()}, {"to", dir.string()}}).dump());
    EXPECT_EQ(copy.status, 500u);
    EXPECT_EQ(copy.body, R"({"ok":false,"error":"cannot copy: No space left on device"})");
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

using MountedFilesApiHelper = test::FilesApi;

TEST_F(MountedFilesApiHelper, ReadOnlyRefusalsAreAnswered)
{
    const char* mounted = std::getenv(kReadOnlyVariable);
    if (!mounted)
        GTEST_SKIP() << "runs only inside MountedFiles.RunInsideAMountNamespace";
    fs::path ro = mounted;
    auto in_ro = [&](const std::string& relative) { return (ro / relative).string(); };
    test::write_text(at("x.txt"), "x");
    fs::create_directories(at("out"));
    const std::string refused = "Read-only file system";
    using test::bad_body;
    test::check_route(*this, "POST", "/api/fs/write",
                      {{"save", {{"path", in_ro("locked/doc.txt")}, {"content", "new"}}, 500,
                        bad_body("cannot save file: " + refused)}});
    test::check_route(*this, "POST", "/api/fs/file",
                      {{"create", {{"path", in_ro("locked")}, {"name", "n.txt"}}, 500,
                        bad_body("cannot create file: " + refused)}});
    test::check_route(*this, "POST", "/api/directories",
                      {{"create", {{"path", in_ro("locked")}, {"name", "d"}}, 500, Json({{"error", refused}}).dump()}});
    test::check_route(*this, "POST", "/api/fs/rename",
                      {{"rename", {{"path", in_ro("locked/f.txt")}, {"name", "g.txt"}}, 500,
                        bad_body("cannot rename: " + refused)}});
    test::check_route(*this, "POST", "/api/fs/delete",
                      {{"a file", {{"path", in_ro("locked/f.txt")}}, 500, bad_body("cannot delete: " + refused)},
                       {"a tree", {{"path", in_ro("locked/tree")}}, 500, bad_body("cannot delete: " + refused)}});
    test::check_route(*this, "POST", "/api/fs/copy",
                      {{"into it", {{"from", text("x.txt")}, {"to", in_ro("locked")}}, 500,
                        bad_body("cannot copy: " + refused)}});
    // A move out of it copies, then cannot remove the source: a failure
    // that says where the copy is, never a success.
    test::check_route(*this, "POST", "/api/fs/move",
                      {{"a file", {{"from", in_ro("locked/f.txt")}, {"to", text("out")}}, 500,
                        bad_body("cannot move: " + refused + " (the copy is at " + text("out/f.txt") + ")")},
                       {"a folder", {{"from", in_ro("locked/tree")}, {"to", text("out")}}, 500,
                        bad_body("cannot move: " + refused + " (the copy is at " + text("out/tree") + ")")}});
    EXPECT_EQ(test::read_text(ro / "locked/doc.txt"), "doc");
    EXPECT_EQ(test::read_text(ro / "locked/f.txt"), "f");
    EXPECT_EQ(test::read_text(at("out/f.txt")), "f");
    EXPECT_EQ(test::read_text(ro / "locked/tree/sub/t.txt"), "t");
    EXPECT_EQ(test::read_text(at("out/tree/sub/t.txt")), "t");
}

}  // namespace
