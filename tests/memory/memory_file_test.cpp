// Memory files on disk: the lenient reader, the exact written form, the
// derived texts and the store operations of one folder.

#include <gtest/gtest.h>

#include "memory/memory_entry.hpp"
#include "memory/memory_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox::memory;
using pelunox::test::read_text;
using pelunox::test::TempDir;
using pelunox::test::write_text;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Checks memory files through real temporary folders and through text held in memory: entries go
// out by save, save_new or to_markdown, come back by load_dir or parse, and the derived strings
// are compared literally. load_one serves the table of reader cases. It writes one text, loads the
// folder and deletes the file, so the next case starts with an empty folder and the count of one
// stays meaningful. When nothing loads, it reports that and returns a default entry, so front() is
// not called on an empty vector.
MemoryEntry load_one(const fs::path& dir, const std::string& name, const std::string& text)
{
    write_text(dir / name, text);
    auto all = MemoryStore::load_dir(dir);
    fs::remove(dir / name);
    EXPECT_EQ(all.size(), 1u) << name;
    return all.empty() ? MemoryEntry{} : all.front();
}

}  // namespace

TEST(MemoryFile, ReadsAnyTextByItsRules)
{
    TempDir tmp;
    struct Case {
        std::string file;
        std::string kind;
        Strings tags;
        float salience;
        uint64_t created;
        uint32_t recalls;
        std::string body;
    };
    // Numbers that do not fit are wrapped, not refused: 4294967297 is 2^32 + 1 and reads as 1
    // recall, and created = -1 becomes UINT64_MAX. A kind outside the known set reads as fact, and
    // a salience that is no number falls back to 1.
    const std::vector<Case> cases = {
        {"Buy milk", "fact", {}, 1.0f, 0, 0, "Buy milk"},
        // No closing marker: the whole text is the body.
        {"---\nkind = \"task\"\nBody", "fact", {}, 1.0f, 0, 0, "---\nkind = \"task\"\nBody"},
        // Three dashes inside a value end the front matter there.
        {"---\nkind = task\ntags = [a---b]\n---\nrest", "task", {}, 1.0f, 0, 0, "b]\n---\nrest"},
        {"---\nkind = \"Decision\"\nsalience = 0.75\n---\nx", "decision", {}, 0.75f, 0, 0, "x"},
        {"---\nkind = decision\nsalience = 2\n---\nx", "decision", {}, 2.0f, 0, 0, "x"},
        {"---\nkind = 'decision'\nsalience = high\n---\nx", "decision", {}, 1.0f, 0, 0, "x"},
        {"---\nkind = note\nsalience = true\n---\nx", "fact", {}, 1.0f, 0, 0, "x"},
        {"---\ntags = [a, \"b\", , 'c']\n---\nx", "fact", {"a", "b", "c"}, 1.0f, 0, 0, "x"},
        {"---\r\n# comment\r\nno equals sign\r\nrecalls = 4294967297\r\ncreated = -1\r\n---\r\n  x  \r\n", "fact",
         {}, 1.0f, UINT64_MAX, 1, "x"},
        // A later key wins; a text holding a number reads as that number.
        {"---\nrecalls = 1\nrecalls = \" 7 \"\ncreated = \"12\"\n---\nx", "fact", {}, 1.0f, 12, 7, "x"},
    };
    for (const auto& c : cases) {
        // Each case uses the same file name, so the trace of the text is what tells a failing row
        // apart.
        SCOPED_TRACE(c.file);
        MemoryEntry e = load_one(tmp.path(), "m.md", c.file);
        EXPECT_EQ(e.id, "m");
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.tags, c.tags);
        EXPECT_EQ(e.salience, c.salience);
        EXPECT_EQ(e.created, c.created);
        // No row sets this key, so it has to stay at its default.
        EXPECT_EQ(e.updated, 0u);
        EXPECT_EQ(e.recalls, c.recalls);
        EXPECT_EQ(e.body, c.body);
    }
}

TEST(MemoryFile, WritesTheExactFormAndReadsItBack)
{
    TempDir tmp;
    MemoryEntry e;
    // The slash and the space each turn into a dash in the file name, which keeps the entry inside
    // the given folder.
    e.id = "a/b c";
    e.kind = "preference";
    e.tags = {"auto", "language", "say \"hi\""};
    e.salience = 1.3f;
    e.created = 100;
    e.updated = 160;
    e.recalls = 2;
    e.body = "\n\n  The user prefers answers in Persian.  \n";
    // Neither folder level exists yet, so save has to create both.
    ASSERT_TRUE(MemoryStore::save(tmp.path() / "new" / "dir", e));
    // Double quotes inside a tag become single ones, because the tag itself is written between
    // double quotes. The body is trimmed and ends with one newline, and an empty links list is
    // still written.
    EXPECT_EQ(read_text(tmp.path() / "new" / "dir" / "a-b-c.md"),
              "---\nkind = \"preference\"\ntags = [\"auto\", \"language\", \"say 'hi'\"]\nsalience = 1.3\n"
              "created = 100\nupdated = 160\nrecalls = 2\nlinks = []\n---\nThe user prefers answers in Persian.\n");

    auto back = MemoryStore::load_dir(tmp.path() / "new" / "dir");
    ASSERT_EQ(back.size(), 1u);
    // The id is taken from the file name, so the original "a/b c" does not come back.
    EXPECT_EQ(back[0].id, "a-b-c");
    EXPECT_EQ(back[0].tags, (Strings{"auto", "language", "say 'hi"}));  // the end quotes are stripped
    EXPECT_EQ(back[0].salience, 1.3f);
    EXPECT_EQ(back[0].body, "The user prefers answers in Persian.");

    // Whole numbers lose their decimal point and small ones keep plain decimal digits, without an
    // exponent.
    EXPECT_EQ(shortest_float(1.0f), "1");
    EXPECT_EQ(shortest_float(0.5f), "0.5");
    EXPECT_EQ(shortest_float(1e-7f), "0.0000001");
    EXPECT_EQ(shortest_float(5.0f), "5");

    // Only lower-case ".md" files are entries; sub-folders are not read.
    write_text(tmp.path() / "Note.MD", "x");
    write_text(tmp.path() / "note.txt", "x");
    write_text(tmp.path() / "sub" / "inner.md", "x");
    // These two bytes are not valid UTF-8. Such a file is left out of the result and does not stop
    // the load.
    write_text(tmp.path() / "bad.md", "\xFF\xFE");
    EXPECT_TRUE(MemoryStore::load_dir(tmp.path()).empty());
    EXPECT_TRUE(MemoryStore::load_dir(tmp.path() / "missing").empty());

    // remove maps the id to a file name as save does, so the unconverted id finds a-b-c.md. The
    // second call finds no file and returns false.
    EXPECT_TRUE(MemoryStore::remove(tmp.path() / "new" / "dir", "a/b c"));
    EXPECT_FALSE(MemoryStore::remove(tmp.path() / "new" / "dir", "a/b c"));
}

TEST(MemoryFile, WhatIsWrittenReadsBack)
{
    // "[[a [[b]]" links to "a---b"; a tag may hold dashes too. Written as
    // they are, they would end the front matter and spill into the body.
    MemoryEntry e = MemoryEntry::parse("x", "---\nsalience = 2\n---\nsee [[a [[b]] and [[c]]");
    // A single pass that turns three dashes into two would leave "x---y" here, which still holds
    // the marker. The expected "x--y" needs the shortening to go on until no run of three is left.
    e.tags = {"x----y"};
    MemoryEntry back = MemoryEntry::parse("x", e.to_markdown());
    EXPECT_EQ(back.body, "see [[a [[b]] and [[c]]");
    // Links listed in the front matter come before those found in the body. "c" leads because
    // "a---b" cannot stand in the front matter as it is and is found again in the body.
    EXPECT_EQ(back.links, (Strings{"c", "a---b"}));
    EXPECT_EQ(back.tags, Strings{"x--y"});
    EXPECT_EQ(back.salience, 2.0f);

    // A negative time reads as its unsigned complement, which is written
    // past the signed range and must read back unchanged.
    MemoryEntry negative = MemoryEntry::parse("n", "---\ncreated = -1\nupdated = \"-2\"\n---\nx");
    MemoryEntry again = MemoryEntry::parse("n", negative.to_markdown());
    EXPECT_EQ(again.created, UINT64_MAX);
    EXPECT_EQ(again.updated, UINT64_MAX - 1);
}

TEST(MemoryFile, NewEntriesNeverReplaceAnother)
{
    TempDir tmp;
    MemoryEntry first;
    first.id = "1700000000000-deploy";
    first.body = "first";
    // The copy carries the same id, which forces the name clash.
    MemoryEntry second = first;
    second.body = "second";
    ASSERT_TRUE(MemoryStore::save_new(tmp.path(), first));
    ASSERT_TRUE(MemoryStore::save_new(tmp.path(), second));
    EXPECT_EQ(first.id, "1700000000000-deploy");
    // save_new changes the id of the entry passed in, so the caller learns the name that was
    // really used.
    EXPECT_EQ(second.id, "1700000000000-deploy-2");
    EXPECT_NE(read_text(tmp.path() / "1700000000000-deploy.md").find("first"), std::string::npos);
    EXPECT_NE(read_text(tmp.path() / "1700000000000-deploy-2.md").find("second"), std::string::npos);
    // Nothing but the two entries is left in the folder.
    size_t files = 0;
    for (const auto& f : fs::directory_iterator(tmp.path()))
        files += f.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST(MemoryFile, DerivedTexts)
{
    // A link runs from its first opening brackets to the next closing ones. The name "a [[b" has a
    // space and two brackets between its letters, each turned into a dash. Blank names and repeats
    // are dropped.
    EXPECT_EQ(body_links("See [[Project Plan]], [[ ]], [[Project Plan]] and [[a [[b]]"),
              (Strings{"Project-Plan", "a---b"}));
    EXPECT_EQ(MemoryEntry::parse("x", "---\nlinks = [z]\n---\n[[y]] [[z]]").links, (Strings{"z", "y"}));
    for (auto [word, kind] : std::vector<std::pair<std::string, std::string>>{
             {" Task ", "task"}, {"REFERENCE", "reference"}, {"user_profile", "fact"}, {"", "fact"}})
        EXPECT_EQ(normalize_kind(word), kind) << word;

    MemoryEntry e;
    e.id = "m1";
    e.tags = {"a", "b"};
    e.body = "\n  \n" + std::string(81, 'x') + "\nsecond";
    // The preview is the first line that is not blank, cut to 80 characters: 79 of the text and
    // the ellipsis.
    EXPECT_EQ(e.preview(), std::string(79, 'x') + "\u2026");
    // The first letter takes two bytes, so this line is 81 bytes but 80 characters. The limit
    // counts characters.
    e.body = "  ش" + std::string(79, 'y') + "  \nmore";
    EXPECT_EQ(e.preview(), "ش" + std::string(79, 'y'));  // 80 characters stay whole
    e.body = " \n \n";
    EXPECT_EQ(e.preview(), "");
    e.body = "Short body";
    e.updated = 9;
    EXPECT_EQ(e.to_row(), "[m1] kind=fact tags=[a,b] salience=1.0 recalls=0 updated=9\nShort body");
    // The score appears only when one is passed and is rounded to two digits. Salience keeps one
    // decimal here, unlike in the file form.
    EXPECT_EQ(e.to_row(0.4249f), "[m1] kind=fact tags=[a,b] salience=1.0 recalls=0 updated=9 score=0.42\nShort body");
    EXPECT_EQ(e.searchable(), "Short body a b fact");
    // The comparison is on the dumped text, so the order of the keys is part of what is checked.
    EXPECT_EQ(e.to_json().dump(),
              R"({"id":"m1","kind":"fact","tags":["a","b"],"salience":1.0,"created":0,"updated":9,"recalls":0,)"
              R"("links":[],"body":"Short body"})");
}
