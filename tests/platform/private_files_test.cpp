#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/private_files.hpp"
#include "support/temp_dir.hpp"

namespace pf = pelunox::platform;
namespace fs = std::filesystem;
using pelunox::test::TempDir;
using pelunox::test::write_text;

namespace {

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

}  // namespace

TEST(PrivateFiles, AFolderMadeHereIsTheOwnersAlone)
{
    TempDir t;
    // A missing folder two levels down: made 0700 whatever the umask
    // allows; an existing one is left as it is.
    fs::path data = t.path() / "home" / "data";
    ASSERT_TRUE(pf::make_private_dir(data));
    EXPECT_EQ(mode_of(data), 0700u);
    fs::path open_dir = t.path() / "shared";
    fs::create_directories(open_dir);
    fs::permissions(open_dir, fs::perms(0755));
    ASSERT_TRUE(pf::make_private_dir(open_dir));
    EXPECT_EQ(mode_of(open_dir), 0755u);
    write_text(t.path() / "plain", "x");
    EXPECT_FALSE(pf::make_private_dir(t.path() / "plain"));

}

// The mask git's sharing gives the git folder's files, from the user's.
TEST(PrivateFiles, SharedRepositoryValuesGiveGitsModes)
{
    const std::vector<std::tuple<std::string, mode_t, std::optional<mode_t>>> rows = {
        {"group", 022, 002},
        {"true", 077, 007},
        {"1", 027, 007},
        {"GROUP", 022, 002},
        {"all", 077, 002},
        {"world", 022, 002},
        {"everybody", 027, 002},
        {"2", 022, 002},
        {"umask", 022, std::nullopt},
        {"false", 022, std::nullopt},
        {"0", 022, std::nullopt},
        {"0640", 022, 027},
        {"0660", 077, 007},
        {"0600", 022, 077},
        {"0444", 022, std::nullopt},
        {"sideways", 022, std::nullopt},
    };
    for (const auto& [value, user, want] : rows)
        EXPECT_EQ(pf::shared_repository_mask(value, user), want) << value << " " << user;
}

// A scope's mask is its thread's alone: the thread's own change of it, made
// inside the scope, leaves another thread making a file meanwhile with the
// process's private mask, and the thread's is the private one again once
// the scope ends.
TEST(PrivateFiles, TheUsersMaskHoldsForTheScopesThreadAlone)
{
    TempDir t;
    const mode_t was = ::umask(077);
    std::promise<void> inside, made_beside;
    std::thread writer([&] {
        {
            const pf::UserFilesScope scope;
            ::umask(022);
            inside.set_value();
            made_beside.get_future().wait();
            write_text(t.path() / "users", "x");
        }
        write_text(t.path() / "after", "x");
    });
    inside.get_future().wait();
    write_text(t.path() / "beside", "x");
    made_beside.set_value();
    writer.join();
    EXPECT_EQ(mode_of(t.path() / "users"), 0644u);
    EXPECT_EQ(mode_of(t.path() / "beside"), 0600u);
    EXPECT_EQ(mode_of(t.path() / "after"), 0600u);
    EXPECT_EQ(::umask(was), 077u);
}
