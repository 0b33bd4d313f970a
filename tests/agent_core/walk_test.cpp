// The folder walk on trees large enough that folders are listed ahead of it
// by other threads: every entry seen once, with its type, folders entered
// only when the visitor asks and each told of before its entries, links
// never followed, and a folder gone between its listing and its entry passed
// over or failing the walk as asked.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "agent-core/src/beneath.hpp"
#include "fixture.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent_core::test {
namespace {

namespace fs = std::filesystem;

// 8 folders of 8 folders, each with two files, and a link to a folder.
void make_tree(const fs::path& root)
{
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            const fs::path folder = root / ("d" + std::to_string(a)) / ("e" + std::to_string(b));
            pelunox::test::write_text(folder / "one.txt", "1\n");
            pelunox::test::write_text(folder / "two.txt", "2\n");
        }
    fs::create_symlink("d0", root / "link-to-d0");
}

// What std::filesystem sees below the root: each path and whether it is a
// folder (a link is not), leaving out what lies below `skipped`.
std::map<std::string, bool> reference(const fs::path& root, const std::set<std::string>& skipped)
{
    std::map<std::string, bool> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).native();
        const bool folder = it->is_directory() && !it->is_symlink();
        out[rel] = folder;
        if (skipped.contains(rel))
            it.disable_recursion_pending();
    }
    return out;
}

TEST(FolderWalk, SeesEveryEntryOnceAndEntersOnlyWhatItIsAskedTo)
{
    for (const beneath::Stat stat : {beneath::Stat::TypeOnly, beneath::Stat::Full}) {
        SCOPED_TRACE(stat == beneath::Stat::Full ? "full stat" : "types only");
        pelunox::test::TempDir dir;
        make_tree(dir.path());
        const std::set<std::string> skipped = {"d3", "d5/e2", "d7/e7"};
        Fd root = beneath::open_root(dir.path()).value();
        std::map<std::string, bool> seen;
        std::vector<std::string> entered;
        std::vector<std::string> problems;
        auto walked = beneath::walk(
            root.get(), beneath::OnUnreadable::Fail, stat,
            [&](const beneath::WalkEntry& e) -> Result<beneath::Visit> {
                if (!seen.emplace(e.rel, S_ISDIR(e.st.st_mode)).second)
                    problems.push_back("seen twice: " + e.rel);
                // Its folder was told of before it.
                const size_t slash = e.rel.rfind('/');
                const std::string folder = slash == std::string::npos ? "" : e.rel.substr(0, slash);
                if (entered.empty() || std::find(entered.begin(), entered.end(), folder) == entered.end())
                    problems.push_back("before its folder: " + e.rel);
                // The open folder it lies in holds it.
                struct stat st {};
                if (::fstatat(e.dir, std::string(e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    (st.st_mode & S_IFMT) != (e.st.st_mode & S_IFMT))
                    problems.push_back("not in its folder: " + e.rel);
                return skipped.contains(e.rel) ? beneath::Visit::Skip : beneath::Visit::Enter;
            },
            [&](int, const std::string& rel) { entered.push_back(rel); });
        ASSERT_TRUE(walked) << walked.error().to_string();
        EXPECT_EQ(problems, std::vector<std::string>{});
        EXPECT_EQ(seen, reference(dir.path(), skipped));
        std::set<std::string> folders_entered(entered.begin(), entered.end());
        EXPECT_EQ(folders_entered.size(), entered.size());  // each once
        EXPECT_FALSE(folders_entered.contains("link-to-d0"));
        EXPECT_FALSE(folders_entered.contains("d3"));
        EXPECT_TRUE(folders_entered.contains("d4/e4"));
        // The root, the seven d folders entered and their e folders, but two.
        EXPECT_EQ(folders_entered.size(), 1u + 7 + 7 * 8 - 2);
    }
}

TEST(FolderWalk, AFolderGoneBeforeItIsEnteredIsPassedOverOrFailsTheWalk)
{
    for (const beneath::OnUnreadable on_unreadable : {beneath::OnUnreadable::PassOver, beneath::OnUnreadable::Fail}) {
        const bool pass = on_unreadable == beneath::OnUnreadable::PassOver;
        SCOPED_TRACE(pass ? "passed over" : "failing");
        pelunox::test::TempDir dir;
        make_tree(dir.path());
        Fd root = beneath::open_root(dir.path()).value();
        std::set<std::string> seen;
        bool removed = false;
        auto walked = beneath::walk(
            root.get(), on_unreadable, beneath::Stat::TypeOnly,
            [&](const beneath::WalkEntry& e) -> Result<beneath::Visit> {
                seen.insert(e.rel);
                // Late in the walk, when the last folder of d7 has long been
                // listed ahead, it goes.
                if (e.rel == "d7/e0" && !removed) {
                    fs::remove_all(dir.path() / "d7" / "e7");
                    removed = true;
                }
                return beneath::Visit::Enter;
            });
        ASSERT_TRUE(removed);
        if (pass) {
            ASSERT_TRUE(walked) << walked.error().to_string();
            EXPECT_TRUE(seen.contains("d7/e6/one.txt"));
        } else {
            ASSERT_FALSE(walked);
            EXPECT_NE(walked.error().to_string().find("failed to read dir d7/e7"), std::string::npos)
                << walked.error().to_string();
        }
        EXPECT_FALSE(seen.contains("d7/e7/one.txt"));
    }
}

}  // namespace
}  // namespace pelunox::agent_core::test
