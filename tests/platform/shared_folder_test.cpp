// The fixture folder that a build's test processes share: made once however
// many processes ask at the same time, made again after a failed or killed
// making, and made anew when its key changes.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/shared_folder.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

using namespace std::chrono_literals;

// A name no other run of this test uses; its folders and lock are removed at
// the end.
class SharedFolderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::error_code ec;
        for (const auto& folder : made_)
            std::filesystem::remove_all(folder, ec);
        if (!made_.empty())
            std::filesystem::remove(made_.front().parent_path() / (name_ + ".lock"), ec);
    }

    // Makes the folder as a maker that counts its makings in `log` would,
    // taking `pause` to do it.
    SharedFolder ask(const std::string& key, const std::filesystem::path& log, std::chrono::milliseconds pause = 0ms,
                     bool fail = false)
    {
        auto shared = shared_folder(name_, key, [&](const std::filesystem::path& dir) -> std::string {
            write_text(log, read_text(log) + "made\n");
            std::this_thread::sleep_for(pause);
            if (fail)
                return "the maker failed";
            write_text(dir / "fixture.txt", key);
            return {};
        });
        made_.push_back(shared.path);
        return shared;
    }

    static int makings(const std::filesystem::path& log)
    {
        const auto text = read_text(log);
        return int(std::count(text.begin(), text.end(), '\n'));
    }

    const std::string name_ = "shared-folder-test-" + std::to_string(::getpid());
    std::vector<std::filesystem::path> made_;
    TempDir dir_;
};

TEST_F(SharedFolderTest, ProcessesAskingTogetherWaitForOneMaking)
{
    const auto log = dir_.path() / "log";
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto shared = ask("k1", log, 300ms);
            // Each process reads the fixture the one making wrote.
            const bool found = shared.failure.empty() && read_text(shared.path / "fixture.txt") == "k1";
            ::_exit(found ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(makings(log), 1);
    // A later process finds it made.
    auto later = ask("k1", log);
    EXPECT_TRUE(later.failure.empty());
    EXPECT_EQ(makings(log), 1);
}

TEST_F(SharedFolderTest, AFailedOrKilledMakingIsMadeAgain)
{
    const auto log = dir_.path() / "log";
    auto failed = ask("k1", log, 0ms, true);
    EXPECT_EQ(failed.failure, "the maker failed");
    EXPECT_FALSE(std::filesystem::exists(failed.path));

    // A process killed while it makes the folder leaves the lock behind it.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ask("k1", log, 10s);
        ::_exit(0);
    }
    while (makings(log) < 2)
        std::this_thread::sleep_for(10ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    auto made = ask("k1", log);
    ASSERT_TRUE(made.failure.empty()) << made.failure;
    EXPECT_EQ(read_text(made.path / "fixture.txt"), "k1");
    EXPECT_EQ(makings(log), 3);
}

TEST_F(SharedFolderTest, AnotherKeyIsMadeAnewAndTheOldFolderGoes)
{
    const auto log = dir_.path() / "log";
    auto first = ask("k1", log);
    auto second = ask("k2", log);
    ASSERT_TRUE(first.failure.empty() && second.failure.empty());
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(read_text(second.path / "fixture.txt"), "k2");
    EXPECT_FALSE(std::filesystem::exists(first.path));
    EXPECT_EQ(makings(log), 2);
}

}  // namespace
}  // namespace pelunox::test
