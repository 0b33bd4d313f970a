// The file tools judge what they opened by what it is: a hard link in the
// workspace to the manager's key is the key, a process's entries under
// /proc are refused by any name that reaches them, and the rest of /proc,
// the skills' own files and the model's files stay open. A write is made
// in its folder and renamed there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace sfs = std::filesystem;

struct HeldWorld {
    test::TempDataDir data;
    test::TempDir config_home;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.path().string()};
    test::TempDir ws;
    sfs::path key = config_home.path() / "pelunox" / "protect.key";
    Tools tools = Tools::make({ws.path(), std::nullopt}, nullptr, "s", "m");

    HeldWorld()
    {
        test::write_text(key, "key-bytes-3a9f01c2");
        test::write_text(data.path / "guard.json", "{\"rule\":\"guard-rules-77b1\"}");
        test::write_text(data.path / "config" / "ai" / "skills" / "demo" / "SKILL.md", "skill-text-5d2e\n");
        test::write_text(ws.path() / "own.txt", "own-text\n");
    }
};

TEST(HeldFiles, WhatIsOpenedIsJudgedByWhatItIs)
{
    HeldWorld w;
    const sfs::path ws = w.ws.path();
    sfs::create_hard_link(w.key, ws / "key-hard");
    sfs::create_hard_link(w.data.path / "guard.json", ws / "guard-hard");
    sfs::create_symlink("/proc/self", ws / "self-link");
    sfs::create_symlink(w.data.path / "config" / "ai" / "skills" / "demo", ws / "skill-link");
    const std::string pid = std::to_string(::getpid());
    struct Row {
        std::string path;
        std::string refused;  // in the refusal; empty: read as usual
        std::string shown;    // what a read shows then
    } rows[] = {
        {"key-hard", "the manager's protection key and API credential", ""},
        {"guard-hard", "the manager's guard rules", ""},
        {"/proc/" + pid + "/status", "the manager's own process", ""},
        {"/proc/thread-self/status", "the manager's own process", ""},
        {"self-link/environ", "the manager's own process", ""},
        {"/proc/1/status", "a running process's own entries", ""},
        {"/proc/cpuinfo", "", "processor"},
        {"skill-link/SKILL.md", "", "skill-text-5d2e"},
        {"own.txt", "", "own-text"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string read = w.tools.read_file(row.path, 0, 0, false);
        const std::string copied = w.tools.fs_copy(row.path, "copy.out");
        if (row.refused.empty()) {
            EXPECT_NE(read.find(row.shown), std::string::npos) << read;
            EXPECT_TRUE(copied.starts_with("Copied")) << copied;
        } else {
            for (const std::string& out : {read, copied}) {
                EXPECT_TRUE(out.starts_with("\u26d4 the guard refused")) << out;
                EXPECT_NE(out.find(row.refused), std::string::npos) << out;
            }
            EXPECT_FALSE(sfs::exists(ws / "copy.out"));
            EXPECT_EQ(read.find("key-bytes"), std::string::npos);
            EXPECT_EQ(read.find("guard-rules"), std::string::npos);
        }
        std::error_code ec;
        sfs::remove(ws / "copy.out", ec);
    }
    // Written through a hard link, the key would change: refused, and
    // nothing is left in the key's folder.
    EXPECT_TRUE(w.tools.write_file("key-hard", "planted").starts_with("\u26d4 the guard refused"));
    EXPECT_TRUE(w.tools.fs_append("guard-hard", "planted").starts_with("\u26d4 the guard refused"));
    EXPECT_EQ(test::read_text(w.key), "key-bytes-3a9f01c2");
    EXPECT_EQ(test::read_text(w.data.path / "guard.json"), "{\"rule\":\"guard-rules-77b1\"}");
}

TEST(HeldFiles, AWriteIsMadeInItsFolderAndKeepsTheFilesMode)
{
    HeldWorld w;
    const sfs::path ws = w.ws.path();
    test::write_text(ws / "script.sh", "echo old\n");
    sfs::permissions(ws / "script.sh", sfs::perms(0750));
    EXPECT_EQ(w.tools.write_file("script.sh", "echo new\n"), "Written 9 bytes to script.sh");
    EXPECT_EQ(test::read_text(ws / "script.sh"), "echo new\n");
    EXPECT_EQ(sfs::status(ws / "script.sh").permissions(), sfs::perms(0750));
    // A new file's folders are made one by one; through a link the target
    // is written, the link kept.
    EXPECT_EQ(w.tools.write_file("a/b/c.txt", "deep"), "Written 4 bytes to a/b/c.txt");
    sfs::create_symlink(ws / "a" / "b" / "c.txt", ws / "c-link");
    EXPECT_EQ(w.tools.edit_file("c-link", "deep", "deeper"), "Edited c-link successfully");
    EXPECT_TRUE(sfs::is_symlink(ws / "c-link"));
    EXPECT_EQ(test::read_text(ws / "a" / "b" / "c.txt"), "deeper");
    // A copy is made from the source's descriptor, whole, whatever its size.
    std::string big(3u << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4093)
        big[i] = static_cast<char>('a' + i % 26);
    test::write_text(ws / "big.bin", big);
    EXPECT_EQ(w.tools.fs_copy("big.bin", "big-copy.bin"),
              "Copied 3145728 bytes " + (ws / "big.bin").string() + " -> " + (ws / "big-copy.bin").string());
    EXPECT_EQ(test::read_text(ws / "big-copy.bin"), big);
    // Nothing of the writes is left behind.
    for (const auto& e : sfs::recursive_directory_iterator(ws))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    // A FIFO is no file to read: the tool answers at once.
    ASSERT_EQ(::mkfifo((ws / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(w.tools.read_file("pipe", 0, 0, false), "Error reading file: it is not a regular file");
}

}  // namespace
}  // namespace pelunox::tools
