// A save that runs out of space half way leaves the old file whole. The
// test runs itself again inside a user and mount namespace (unshare) with
// a small tmpfs mounted, so that the disk really fills up.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/api_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMountVariable = "PELUNOX_TEST_SMALL_TMPFS";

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

TEST(FullDisk, FailedSaveKeepsTheOldFile)
{
    test::TempDir mount_point;
    test::TempDir output;
    std::string log = (output.path() / "inner.log").string();
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string cmd = "unshare -rm sh -c 'mount -t tmpfs -o size=256k tmpfs \"$0\" && " + std::string(kMountVariable) +
                      "=\"$0\" exec \"$1\" --gtest_filter=FullDisk.InsideSmallTmpfs' '" + mount_point.path().string() +
                      "' '" + self + "' > '" + log + "' 2>&1";
    if (std::system("unshare -rm true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "user namespaces are not available";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed: " << cmd;
    // The inner test ran (and was not skipped).
    std::string inner = test::read_text(log);
    EXPECT_NE(inner.find("[  PASSED  ] 1 test."), std::string::npos) << inner;
    EXPECT_EQ(inner.find("[  SKIPPED ]"), std::string::npos) << inner;
}

TEST(FullDisk, InsideSmallTmpfs)
{
    const char* mounted = std::getenv(kMountVariable);
    if (!mounted)
        GTEST_SKIP() << "runs only inside FullDisk.FailedSaveKeepsTheOldFile";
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
}

}  // namespace
