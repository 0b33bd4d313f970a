// The one path-under-a-folder rule: by components, the folder itself
// counted by the caller's choice of function, trailing separators of no
// weight, ".." folded by the text, case exact.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/path_within.hpp"
#include "support/path_under_table.hpp"

namespace fs = std::filesystem;
using pelunox::path_is_strictly_under;
using pelunox::path_is_under;
using pelunox::path_part_under;
using pelunox::path_text_is_under;
using pelunox::path_text_part_under;
using pelunox::test::Lies;

TEST(PathUnder, TheTableJudgedByText)
{
    pelunox::test::PathTree tree;
    // The same rows run against the folder with and without a trailing slash, so both spellings
    // must give the same answers.
    for (const fs::path& folder : {tree.folder(), fs::path(tree.folder().string() + "/")}) {
        for (const auto& row : pelunox::test::path_rows()) {
            SCOPED_TRACE(std::string(row.what) + " against " + folder.string());
            const fs::path p = tree.path(row);
            // The three outcomes part here: Outside fails both functions, Inside passes both, and
            // the folder itself passes only the first.
            EXPECT_EQ(path_is_under(folder, p), row.lexical != Lies::Outside);
            EXPECT_EQ(path_is_strictly_under(folder, p), row.lexical == Lies::Inside);
            // For the folder itself the part is an empty path, which is different from the nullopt
            // that means outside.
            if (row.lexical == Lies::Folder)
                EXPECT_EQ(path_part_under(folder, p), fs::path());
        }
    }
}

TEST(PathUnder, ThePartBelowTheFolder)
{
    struct Case {
        const char* outer;
        const char* inner;
        // nullopt means not under the folder, and an empty path means the folder itself.
        std::optional<fs::path> part;
    };
    // Both sides are folded before they are compared: "/a/b/c/../../b/e" becomes "/a/b/e", which
    // leaves "e", while "/a/b/.." becomes "/a" and is outside. An absolute path and a relative one
    // never match in these rows. An empty outer path holds nothing, not even an empty inner one,
    // although "." does hold "x".
    const Case cases[] = {
        {"/a/b", "/a/b/c/d", fs::path("c/d")},
        {"/a/b/", "/a/b/c/", fs::path("c")},
        {"/a/b", "/a/b//c/./d", fs::path("c/d")},
        {"/a/b", "/a/b/c/../d", fs::path("d")},
        {"/a/b", "/a/b/./", fs::path()},
        {"/a/b", "/a/b/c/../../b/e", fs::path("e")},
        {"/a/b/../b", "/a/b/x", fs::path("x")},
        {"/a/b", "/a/b/..", std::nullopt},
        {"/a/b", "/a/bc", std::nullopt},
        {"/a/b", "/a/B/c", std::nullopt},
        {"/", "/etc/passwd", fs::path("etc/passwd")},
        {"/", "/", fs::path()},
        {"/a", "a/x", std::nullopt},
        {"a", "/a/x", std::nullopt},
        {"a", "a/x", fs::path("x")},
        {"a", "a/../../a/x", std::nullopt},
        {".", "x", fs::path("x")},
        {".", "../x", std::nullopt},
        {"", "/a", std::nullopt},
        {"", "", std::nullopt},
        {"/a", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_part_under(c.outer, c.inner), c.part) << c.outer << " / " << c.inner;
        EXPECT_EQ(path_is_under(c.outer, c.inner), c.part.has_value()) << c.outer << " / " << c.inner;
        // One column settles all three functions: under when there is a part, strictly under when
        // that part is not empty. The test for a value comes first so that nullopt is not
        // dereferenced.
        EXPECT_EQ(path_is_strictly_under(c.outer, c.inner), c.part && !c.part->empty()) << c.outer << " / " << c.inner;
    }
}

// The text form takes names as they stand: a ".." is never inside, as it
// could climb back out.
TEST(PathUnder, TheTextForm)
{
    struct Case {
        const char* outer;
        const char* inner;
        std::optional<std::string_view> part;
    };
    // Single dots and doubled slashes are skipped, so "/r/w//a/b" leaves "a/b", but ".." is not
    // folded on either side: "/r/../r/w" does not hold "/r/w/a", where the path form above finds
    // "x" of "/a/b/x" under "/a/b/../b". As there, an empty part is the folder itself and nullopt
    // is outside.
    const Case cases[] = {
        {"/r/w", "/r/w", ""},
        {"/r/w/", "/r/w", ""},
        {"/r/w", "/r/w/", ""},
        {"/r/w", "/r/w/a.txt", "a.txt"},
        {"/r/w", "/r/w/./.", ""},
        {"/r/w", "/r/w/./a.txt", "a.txt"},
        {"/r/w", "/r/w//a/b", "a/b"},
        {"/r/w", "/r/wx/a.txt", std::nullopt},
        {"/r/w", "/r/W/a.txt", std::nullopt},
        {"/r/w", "/r/w/../x", std::nullopt},
        {"/r/w", "/r/w/a/../../x", std::nullopt},
        {"/r/../r/w", "/r/w/a", std::nullopt},
        {"/", "/r", "r"},
        {"//", "/r", "r"},
        {"src", "src/a.cpp", "a.cpp"},
        {"src", "srcs/a.cpp", std::nullopt},
        {"src", "/src/a.cpp", std::nullopt},
        {"", "src", std::nullopt},
        {"src", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_text_part_under(c.outer, c.inner), c.part) << c.outer << " / " << c.inner;
        EXPECT_EQ(path_text_is_under(c.outer, c.inner), c.part.has_value());
    }
}
