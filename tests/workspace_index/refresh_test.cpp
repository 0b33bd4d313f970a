// Refreshing an index from a real folder: what is left out, the limits that
// disable it, reuse of unchanged files, documents through the converter.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "workspace_index/index_files.hpp"
#include "workspace_index/refresh_rules.hpp"
#include "workspace_index/index_fixture.hpp"

namespace pelunox::workspace_index {
namespace {

using test::IndexFixture;

// Each test fills the workspace folder with put, makes an index with f.index() and calls
// refresh_from_disk itself, so the manager's waiting rule plays no part and each call looks at the
// disk at once. The results are read from file_metas, the chunks and disabled_reason, and from the
// files in the index folder. A file counts as indexed when file_metas has its path relative to the
// root.
bool indexed(const WorkspaceIndex& index, const std::string& rel) { return index.file_metas.contains(rel); }

TEST(Refresh, LeavesOutIgnoredFoldersNamesAndExtensions)
{
    IndexFixture f;
    // Ignored folder names are compared with their case, so Build is walked and build is not. The
    // two are separate folders only on a case-sensitive file system.
    f.put("Build/kept.txt", "kept build words");
    f.put("build/skipped.txt", "skipped build words");
    f.put("node_modules/x/y.js", "module code");
    // Extensions ignore case: .PNG is left out just as .png would be.
    f.put("photo.PNG", "not really a picture");
    // The .min.js ending is compared with its case, unlike the plain extension, so this file is
    // kept and app.min.js is not.
    f.put("app.MIN.JS", "minified but named in capitals");
    f.put("app.min.js", "minified");
    f.put("Cargo.lock", "lock");
    f.put(".bashrc", "export A=1");
    f.put("dir\\name.txt", "a backslash is a file-name character here");
    // Only blanks gives no chunk, and a file without chunks gets no entry.
    f.put("blank.txt", " \n\t\n");
    // The length of 4 keeps the zero bytes, which a plain literal would lose.
    f.put("utf16.txt", std::string("h\0i\0", 4));
    // 0xE9 at the end starts a UTF-8 sequence that is never completed, so the file is not valid
    // text.
    f.put("latin1.txt", "caf\xe9");
    // Following the link would index kept.txt a second time, as link/kept.txt.
    std::filesystem::create_symlink(f.ws.path() / "Build", f.ws.path() / "link");

    auto index = f.index();
    index.refresh_from_disk();
    ASSERT_FALSE(index.disabled_reason);
    for (const char* yes : {"Build/kept.txt", "app.MIN.JS", ".bashrc", "dir\\name.txt"})
        EXPECT_TRUE(indexed(index, yes)) << yes;
    for (const char* no : {"build/skipped.txt", "node_modules/x/y.js", "photo.PNG", "app.min.js", "Cargo.lock",
                           "blank.txt", "utf16.txt", "latin1.txt", "link/kept.txt"})
        EXPECT_FALSE(indexed(index, no)) << no;
    // The exact count also catches files that neither list names.
    EXPECT_EQ(index.file_metas.size(), 4u);
    EXPECT_TRUE(index.last_refresh);
}

TEST(Refresh, SizeLimitsDependOnTheFormat)
{
    IndexFixture f;
    // A file of 5 MiB is too large for plain text and is passed over alone; the rest of the folder
    // is still indexed.
    f.put("big.txt", std::string(5 * 1024 * 1024, 'a'));
    f.put("small.txt", "small text");
    auto index = f.index();
    index.refresh_from_disk();
    EXPECT_FALSE(indexed(index, "big.txt"));
    EXPECT_TRUE(indexed(index, "small.txt"));
}

TEST(Refresh, ReusesUnchangedFilesAndForgetsDeletedOnes)
{
    IndexFixture f;
    auto a = f.put("a.txt", "original alpha text");
    f.put("b.txt", "bravo text");
    auto index = f.index();
    index.refresh_from_disk();
    // Returns a copy of the file's first chunk, or an empty Chunk when it has none. The copy
    // points to the same text as the index.
    auto chunk_of = [&](const std::string& rel) {
        for (const auto& c : index.index_data.chunks)
            if (c.rel_path == rel)
                return c;
        return Chunk{};
    };
    // Holding this pointer keeps the old text alive, so a newly made string cannot land at the
    // same address and pass the comparison below by chance.
    auto shared_before = chunk_of("a.txt").chunk_text;

    // Same size, same modification time: the old chunks stay.
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // Both texts have 19 bytes, so the size does not give the change away.
    pelunox::test::write_text(a, "CHANGED alpha text!");
    // Writing moved the modification time. Putting back the saved one, to the nanosecond, makes
    // the file look untouched.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    std::filesystem::remove(f.ws.path() / "b.txt");
    index.refresh_from_disk();
    // The entry and the chunks of the deleted b.txt both go.
    ASSERT_EQ(index.file_metas.size(), 1u);
    ASSERT_EQ(index.index_data.chunks.size(), 1u);
    EXPECT_EQ(index.index_data.chunks[0].text(), "original alpha text");
    EXPECT_EQ(index.index_data.chunks[0].chunk_text.get(), shared_before.get()) << "the text is shared, not copied";

    // Another modification time: read again.
    times[1].tv_sec += 10;
    // The size is still 19 bytes, so the time alone causes the new read.
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    index.refresh_from_disk();
    EXPECT_EQ(index.index_data.chunks[0].text(), "CHANGED alpha text!");

    // Both files were written, and say the same.
    auto metas = read_manifest(index.index_folder / "manifest.json");
    ASSERT_TRUE(metas);
    EXPECT_EQ(*metas, index.file_metas);
}

TEST(Refresh, MoreThan8000FilesDisablesTheIndex)
{
    IndexFixture f;
    // 8,000 files, 200 in each of 40 folders, are still accepted: the limit is passed only by the
    // next one.
    for (int i = 0; i < 8000; ++i)
        f.put("d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt", "word " + std::to_string(i));
    auto index = f.index();
    index.refresh_from_disk();
    ASSERT_FALSE(index.disabled_reason);
    EXPECT_EQ(index.file_metas.size(), 8000u);
    // Kept to compare with after the index is disabled.
    auto written = std::filesystem::last_write_time(index.index_folder / "chunks.dat");

    // One more regular file of any kind, even one that is passed over.
    f.put("one-more.png", "x");
    index.refresh_from_disk();
    ASSERT_TRUE(index.disabled_reason);
    EXPECT_EQ(*index.disabled_reason, "more than 8000 files");
    // Disabling also empties what was loaded, so no old results stay behind.
    EXPECT_TRUE(index.file_metas.empty());
    EXPECT_TRUE(index.index_data.chunks.empty());
    EXPECT_EQ(std::filesystem::last_write_time(index.index_folder / "chunks.dat"), written)
        << "a disabled index writes nothing";
}

TEST(Refresh, MoreThan8MBOfChunkTextDisablesTheIndex)
{
    IndexFixture f;
    // Sixteen files of 500,000 characters (the most one file gives) hold
    // exactly 8 MB; the overlaps of their chunks push the total past it.
    std::string text;
    // Whole lines of 29 characters run past the mark, to 500,018, and the resize then cuts the
    // text to exactly 500,000.
    while (text.size() < 500'000)
        text += "some words on a line of text\n";
    text.resize(500'000);
    for (int i = 0; i < 16; ++i)
        f.put("part" + std::to_string(i) + ".txt", text);
    auto index = f.index();
    index.refresh_from_disk();
    // Here the limit holds for the index as a whole: no single file is too large, but together
    // they disable it.
    ASSERT_TRUE(index.disabled_reason);
    EXPECT_EQ(*index.disabled_reason, "total indexed content exceeds the size cap");
}

TEST(Refresh, ReadsDocumentsThroughTheConverter)
{
    IndexFixture f;
    // DEDEVI_FIXTURES_DIR has to be defined by the build.
    const std::filesystem::path fixtures = DEDEVI_FIXTURES_DIR;
    for (const char* name : {"features.docx", "features.odt", "report.pdf"})
        std::filesystem::copy_file(fixtures / name, f.ws.path() / name);
    auto index = f.index();
    index.refresh_from_disk();
    for (const char* name : {"features.docx", "features.odt", "report.pdf"}) {
        ASSERT_TRUE(indexed(index, name)) << name;
        bool has_text = false;
        // One chunk of more than 20 bytes is enough. This asks for real extracted text without
        // fixing the converter's exact output.
        for (const auto& c : index.index_data.chunks)
            has_text |= c.rel_path == name && c.text().size() > 20;
        EXPECT_TRUE(has_text) << name;
    }
    // A search for words of the document shows that its text reaches the report, with a position
    // after the file name.
    std::string report = index.search("field guide", 5, std::nullopt);
    EXPECT_NE(report.find("features.docx:"), std::string::npos) << report;
}

TEST(Refresh, AnUnreadableRootGivesAnEmptyIndexFolder)
{
    IndexFixture f;
    auto index = f.index();
    // A root that cannot be read is treated as a folder without files. The index stays enabled,
    // and both files are written in their empty form.
    index.root_dir = f.ws.path() / "missing";
    index.refresh_from_disk();
    EXPECT_FALSE(index.disabled_reason);
    EXPECT_EQ(pelunox::test::read_text(index.index_folder / "chunks.dat"), std::string("PCNM\0\0\0\0", 8));
    EXPECT_EQ(pelunox::test::read_text(index.index_folder / "manifest.json"), "{}");
}

}  // namespace
}  // namespace pelunox::workspace_index
