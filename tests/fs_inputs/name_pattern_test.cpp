// The ignore patterns of a watcher, matched against whole file names.
#include <gtest/gtest.h>

#include <string>

#include "fs_inputs/fs_input_store.hpp"
#include "fs_inputs/name_pattern.hpp"

namespace pelunox::fs_inputs {
namespace {

TEST(NamePattern, Table)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        // A star and a suffix: every name ending so, the bare suffix too.
        {"*.tmp", "a.tmp", true},
        {"*.tmp", ".tmp", true},
        {"*.tmp", "a.b.tmp", true},
        {"*.tmp", "a.TMP", false},
        {"*.tmp", "a.tmp.bak", false},
        {"*.tmp", "a.tmpx", false},
        // Question marks stand for exactly one character each.
        {"a?c", "abc", true},
        {"a??c", "abc", false},
        {"a?c", "ac", false},
        {"??", "\xc3\xa9\xc3\xa9", true},  // characters, not bytes
        {"?", "\xd8\xa7", true},
        // A lone star matches every name; stars may stand for nothing.
        {"*", "anything at all", true},
        {"*", "", true},
        {"**a*", "a", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        // Without wildcards only the identical name.
        {"notes.txt", "notes.txt", true},
        {"notes.txt", "Notes.txt", false},
        {"notes.txt", "notes.txt~", false},
        // A star of the name is met as a literal.
        {"*", "*", true},
        {"a*", "a*", true},
        {"\\*", "*", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_matches(c.pattern, c.name), c.match) << "'" << c.pattern << "' vs '" << c.name << "'";
}

TEST(NamePattern, IsIgnoredTriesEveryPatternOfTheWatcher)
{
    FsInputEntry e;
    e.id = "w";
    EXPECT_FALSE(e.is_ignored("a.tmp"));
    e.ignore = {IgnoredFile{"*.log", ""}, IgnoredFile{"~*", ""}};
    EXPECT_TRUE(e.is_ignored("run.log"));
    EXPECT_TRUE(e.is_ignored("~lock"));
    EXPECT_FALSE(e.is_ignored("a.tmp"));
}

}  // namespace
}  // namespace pelunox::fs_inputs
