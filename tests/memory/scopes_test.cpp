// Memory scopes on real folders: folder ids, git roots and the folder lists.

#include <gtest/gtest.h>

#include "memory/memory_service.hpp"
#include "memory/scopes.hpp"
#include "memory/siphash.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox::memory;
using pelunox::test::TempDir;
using pelunox::test::write_text;
namespace fs = std::filesystem;

TEST(MemoryScopes, FolderIds)
{
    // The hash covers the exact path text; these two are Windows paths, so
    // only their hash part is the same here (a backslash is no separator).
    auto hash_of = [](const std::string& id) { return id.substr(id.size() - 16); };
    EXPECT_EQ(hash_of(derive_id("C:\\Users\\me\\projects\\my-app")), "fca10b0de1a28d1d");
    EXPECT_EQ(hash_of(derive_id("D:\\work\\Persian Notes 2024")), "7e7a2ef2c17a7577");

    const std::pair<const char*, const char*> slugs[] = {
        {"/home/me/projects/my-app", "my-app"},
        {"/work/Persian Notes 2024", "Persian-Notes-2024"},
        {"/work/Persian Notes 2024/", "Persian-Notes-2024"},
        {"/work/###", "root"},
        {"/", "root"},
        {"/work/abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
        {"/work/یادداشت ها", "root"},
        {"/work/-x-", "x"},
    };
    for (auto [path, slug] : slugs) {
        std::string id = derive_id(path);
        EXPECT_EQ(id.substr(0, id.size() - 17), slug) << path;
        EXPECT_EQ(id.substr(id.size() - 16), fmt::format("{:016x}", siphash13(std::string(path) + "\xFF"))) << path;
    }
    // With and without a trailing separator: the same slug, two ids.
    EXPECT_NE(derive_id("/work/app"), derive_id("/work/app/"));
}

TEST(MemoryScopes, ServicesAndRootLists)
{
    TempDir tmp;
    const fs::path data = tmp.path() / "data";
    const fs::path repo = tmp.path() / "repo";
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "a" / "b");
    fs::create_directories(tmp.path() / "plain");
    EXPECT_EQ(resolve_root(repo / "a" / "b"), repo);
    EXPECT_EQ(resolve_root(tmp.path() / "plain"), tmp.path() / "plain");

    write_text(data / "activity" / "workspaces.json",
               R"({"w1":{"company_id":"acme","path":")" + repo.string() + R"("},
                   "w2":{"company_id":" ","path":")" + (tmp.path() / "plain").string() + R"("}})");
    write_text(data / "data" / "channels.json", R"({"tg:1":{"workspace":"w1"},"tg:2":{}})");

    // Two sub-folders of one repository share one workspace memory; the
    // company is that of the workspace whose own folder was given.
    auto a = MemoryService::for_workspace(data, repo);
    auto b = MemoryService::for_workspace(data, repo / "a" / "b");
    EXPECT_EQ(a.dir, b.dir);
    EXPECT_EQ(b.roots.back(), data / "ai" / "memory");
    EXPECT_EQ(a.roots, (std::vector<fs::path>{workspace_memory_dir(data, repo), data / "ai" / "memory-acme"}));
    EXPECT_EQ(MemoryService::for_workspace(data, std::nullopt).roots, std::vector<fs::path>{data / "ai" / "memory"});
    auto ch = MemoryService::for_channel(data, "tg:1");
    EXPECT_EQ(ch.dir, data / "ai" / "channels" / "tg-1" / "memory");
    EXPECT_EQ(ch.roots.back(), data / "ai" / "memory-acme");
    EXPECT_EQ(MemoryService::for_channel(data, "tg:2").roots.back(), data / "ai" / "memory");

    // Folders that do not exist yet are not listed, the company folder always.
    EXPECT_EQ(memory_roots_for(data, " acme "), std::vector<fs::path>{data / "ai" / "memory-acme"});
    ASSERT_TRUE(a.add("fact", {}, "The release train leaves on Fridays"));
    ASSERT_TRUE(ch.add("fact", {}, "Channel customers ask about invoices"));
    ASSERT_TRUE(MemoryService::open_for(data, "").add("fact", {}, "Default company note"));
    EXPECT_EQ(memory_roots_for(data, "acme"),
              (std::vector<fs::path>{data / "ai" / "memory-acme", workspace_memory_dir(data, repo), ch.dir}));
    EXPECT_EQ(memory_roots(data), (std::vector<fs::path>{data / "ai" / "memory", workspace_memory_dir(data, repo),
                                                         ch.dir}));

    // A conversation without a workspace writes to the default company's
    // folder, whatever folder it happens to run in; the folder once given
    // to such conversations is still read while it exists.
    const std::vector<fs::path> company_only{data / "ai" / "memory"};
    EXPECT_EQ(MemoryService::without_workspace(data, std::nullopt).roots, company_only);
    EXPECT_EQ(MemoryService::without_workspace(data, tmp.path() / "plain").roots, company_only);
    auto loose = MemoryService::without_workspace(data, repo);
    EXPECT_EQ(loose.dir, data / "ai" / "memory");
    EXPECT_EQ(loose.roots, (std::vector<fs::path>{data / "ai" / "memory", workspace_memory_dir(data, repo)}));
}
