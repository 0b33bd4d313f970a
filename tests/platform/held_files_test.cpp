// Folders had and removed from a held folder, one name at a time: whatever
// lies at the name (a link to a file or a folder outside, a FIFO, a file)
// is replaced or removed itself, never what a link leads to.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/held_files.hpp"
#include "support/temp_dir.hpp"

namespace held = pelunox::platform::held;
namespace fs = std::filesystem;
using pelunox::platform::UniqueFd;
using pelunox::test::read_text;
using pelunox::test::TempDir;
using pelunox::test::write_text;

namespace {

struct World {
    TempDir outside;
    TempDir inside;
    UniqueFd at{held::open_at(AT_FDCWD, inside.path(), O_PATH | O_DIRECTORY)};

    World()
    {
        write_text(outside.path() / "file", "outside file");
        write_text(outside.path() / "folder/keep.txt", "outside folder");
    }

    std::vector<std::string> outside_now() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(outside.path()))
            out.push_back(e.path().lexically_relative(outside.path()).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

const std::vector<std::string> kOutside = {"file", "folder", "folder/keep.txt"};

struct Planted {
    const char* what;
    std::function<void(const World&, const fs::path&)> plant;
};

const std::vector<Planted> kPlanted = {
    {"nothing", [](const World&, const fs::path&) {}},
    {"a folder", [](const World&, const fs::path& at) { write_text(at / "old.txt", "old"); }},
    {"a link to a folder outside",
     [](const World& w, const fs::path& at) { fs::create_directory_symlink(w.outside.path() / "folder", at); }},
    {"a link to a file outside",
     [](const World& w, const fs::path& at) { fs::create_symlink(w.outside.path() / "file", at); }},
    {"a dangling link", [](const World& w, const fs::path& at) { fs::create_symlink(w.outside.path() / "gone", at); }},
    {"a FIFO", [](const World&, const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"a file", [](const World&, const fs::path& at) { write_text(at, "old"); }},
    {"a folder holding links outside",
     [](const World& w, const fs::path& at) {
         fs::create_directories(at / "sub");
         fs::create_directory_symlink(w.outside.path() / "folder", at / "sub/to-folder");
         fs::create_symlink(w.outside.path() / "file", at / "to-file");
         ASSERT_EQ(::mkfifo((at / "pipe").c_str(), 0600), 0);
     }},
};

}  // namespace

TEST(HeldFolders, AFolderIsHadWhateverLayAtItsName)
{
    for (const auto& row : kPlanted) {
        SCOPED_TRACE(row.what);
        World w;
        const auto at = w.inside.path() / "skill";
        row.plant(w, at);
        UniqueFd folder = held::folder_at(w.at.get(), "skill");
        ASSERT_TRUE(folder);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
        ASSERT_TRUE(held::replace(folder.get(), "keep.txt", 0644, "mine"));
        EXPECT_EQ(read_text(at / "keep.txt"), "mine");
        EXPECT_EQ(w.outside_now(), kOutside);
        EXPECT_EQ(read_text(w.outside.path() / "file"), "outside file");
        EXPECT_EQ(read_text(w.outside.path() / "folder/keep.txt"), "outside folder");
    }
}

TEST(HeldFolders, RemovingANameRemovesOnlyWhatLiesThere)
{
    for (const auto& row : kPlanted) {
        SCOPED_TRACE(row.what);
        World w;
        row.plant(w, w.inside.path() / "env");
        EXPECT_FALSE(held::remove_at(w.at.get(), "env"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(w.inside.path() / "env")));
        EXPECT_EQ(w.outside_now(), kOutside);
    }
}

TEST(HeldFolders, OnlyOnePlainNameIsTaken)
{
    World w;
    fs::create_directories(w.inside.path() / "a/b");
    for (const char* name : {"", ".", "..", "a/b", "../x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(held::folder_at(w.at.get(), name));
        EXPECT_TRUE(held::remove_at(w.at.get(), name));
    }
    EXPECT_TRUE(fs::is_directory(w.inside.path() / "a/b"));
    EXPECT_EQ(w.outside_now(), kOutside);
}
