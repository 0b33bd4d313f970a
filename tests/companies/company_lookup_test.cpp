// Derived folders and the company of a channel, a workspace or a folder read
// from the state files.

#include <gtest/gtest.h>

#include <fstream>

#include "companies/company_lookup.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::companies;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

}  // namespace

// Both functions take the state root and derive paths beneath it; no company record is needed. The
// default company owns plain ai/memory, and another company gets the suffix "-" plus its name.
TEST(CompanyLookup, MemoryFolders)
{
    TempDir tmp;
    const fs::path& r = tmp.path();
    EXPECT_EQ(company_memory_dir(r, "default"), r / "ai" / "memory");
    // A blank name counts as the default company. In the next case the space inside "my co" is
    // dropped, which gives memory-myco.
    EXPECT_EQ(company_memory_dir(r, "  "), r / "ai" / "memory");
    EXPECT_EQ(company_memory_dir(r, "my co"), r / "ai" / "memory-myco");

    // The default folder is listed even though nothing has been created under the root yet.
    EXPECT_EQ(all_company_memory_dirs(r), std::vector<fs::path>{r / "ai" / "memory"});
    for (auto name : {"memory-b", "memory-a", "memory-", "memory", "notes"})
        fs::create_directories(r / "ai" / name);
    // A plain file with the right prefix must not be listed, and neither must the directory
    // "notes". The directory "memory-" does count although its suffix is empty. The result is
    // sorted: memory-b is created before memory-a but comes after it.
    write_text(r / "ai" / "memory-file", "");
    EXPECT_EQ(all_company_memory_dirs(r),
              (std::vector<fs::path>{r / "ai" / "memory", r / "ai" / "memory-", r / "ai" / "memory-a",
                                     r / "ai" / "memory-b"}));
}

TEST(CompanyLookup, CompanyOfWorkspacesAndChannels)
{
    TempDir tmp;
    const fs::path& r = tmp.path();
    fs::path proj = r / "projects" / "alpha";
    fs::create_directories(proj / "sub");
    fs::create_symlink(proj, r / "alpha-link");

    // Nothing on disk yet.
    EXPECT_EQ(company_for_workspace_id(r, "w1"), "default");
    EXPECT_EQ(company_for_workspace_path(r, proj.string()), "default");
    EXPECT_EQ(company_for_channel(r, "c1"), "default");

    // w0 comes first with a blank path, so a lookup that let a blank path match would show up as
    // "wrong". The empty company_id of w3 and the numeric one of w4 both have to read as
    // "default".
    write_text(r / "activity" / "workspaces.json", R"({
      "w0": {"path": "  ", "company_id": "wrong"},
      "w1": {"id": "w1", "path": ")" + proj.string() + R"(", "company_id": "acme"},
      "w2": {"id": "w2", "path": "/no/such/folder", "company_id": "beta"},
      "w3": {"id": "w3", "path": "/elsewhere", "company_id": ""},
      "w4": {"id": "w4", "path": "/other", "company_id": 5}
    })");
    struct IdCase {
        std::string id;
        std::string want;
    };
    for (const auto& c : std::vector<IdCase>{{"w1", "acme"}, {"w3", "default"}, {"w4", "default"},
                                             {"W1", "default"}, {"  ", "default"}, {"nope", "default"}})
        EXPECT_EQ(company_for_workspace_id(r, c.id), c.want) << c.id;

    struct PathCase {
        std::string path;
        std::string want;
    };
    // The first four spellings lead to the same folder, one of them through the symlink. A
    // subfolder does not inherit the company of its parent. A folder that does not exist still
    // matches once its doubled slash, "." and trailing slash are reduced, but letter case counts.
    const PathCase paths[] = {
        {proj.string(), "acme"},
        {proj.string() + "/", "acme"},
        {(proj / "sub" / "..").string(), "acme"},
        {(r / "alpha-link").string(), "acme"},
        {(proj / "sub").string(), "default"},
        {"/no/such/folder", "beta"},
        {"/no/such//./folder/", "beta"},
        {"/no/such/Folder", "default"},
    };
    for (const auto& c : paths)
        EXPECT_EQ(company_for_workspace_path(r, c.path), c.want) << c.path;

    write_text(r / "data" / "channels.json", R"({
      "by-id": {"workspace": "w1"},
      "by-path": {"workspace": ")" + proj.string() + R"("},
      "no-ws": {"name": "x"},
      "bad-ws": {"workspace": 3}
    })");
    // The workspace field of a channel may hold a workspace id or a folder path; both lead to acme
    // here.
    EXPECT_EQ(company_for_channel(r, "by-id"), "acme");
    EXPECT_EQ(company_for_channel(r, "by-path"), "acme");
    EXPECT_EQ(company_for_channel(r, "no-ws"), "default");
    EXPECT_EQ(company_for_channel(r, "bad-ws"), "default");
    EXPECT_EQ(company_for_channel(r, "missing"), "default");

    // An unreadable workspaces file: a channel's folder still resolves by path
    // only through that file, so everything falls back to "default".
    write_text(r / "activity" / "workspaces.json", "{broken");
    EXPECT_EQ(company_for_channel(r, "by-path"), "default");
    EXPECT_EQ(company_for_workspace_id(r, "w1"), "default");
    // channels.json still parses, so the fallback above comes from the workspaces file alone.
    EXPECT_FALSE(read_json_file(r / "activity" / "workspaces.json"));
    EXPECT_TRUE(read_json_file(r / "data" / "channels.json"));
}
