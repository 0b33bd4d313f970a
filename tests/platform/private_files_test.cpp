#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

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
