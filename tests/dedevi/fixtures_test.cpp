// Documents made by real producers (pandoc, LibreOffice): detection by
// content over every fixture, every package part and compound-file stream
// readable, and the fixture script itself re-run when its producers exist.

#include <cstdlib>

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/fixtures_dir.hpp"
#include "dedevi/formats/detect.hpp"
#include "dedevi/package/archive.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

// An empty `format` is an expectation too: detection must recognise nothing in that file.
struct Expectation {
    std::string_view file;
    std::optional<Format> format;
};

// The table also says which files a folder must hold. Both Excel files share one format, while
// sample.ods has its own.
constexpr Expectation kExpected[] = {
    {"sample.docx", Format::Docx}, {"sample.odt", Format::Odt},         {"sample.epub", Format::Epub},
    {"sample.pptx", Format::Pptx}, {"sample.rtf", Format::Rtf},         {"sample.doc", Format::Doc},
    {"sample.pdf", Format::Pdf},   {"sample.ppt", Format::Ppt},         {"sample.odp", Format::Odp},
    {"sample.xlsx", Format::Spreadsheet}, {"sample.ods", Format::Ods}, {"sample.xls", Format::Spreadsheet},
    {"sample.csv", std::nullopt},  {"sample.md", std::nullopt},
};

// Used for the stored fixtures and for freshly made ones. The ASSERT below needs a void function
// and ends only this check, not the test that called it.
void check_folder(const std::filesystem::path& folder)
{
    for (const auto& e : kExpected) {
        const std::string bytes = test::read_text(folder / e.file);
        // Without this an unreadable sample.csv or sample.md could pass, since no bytes and no
        // known format look alike to the comparison below.
        ASSERT_FALSE(bytes.empty()) << e.file;
        EXPECT_EQ(detect::from_bytes(bytes), e.format) << e.file;
    }
}

TEST(DedeviFixtures, DetectionOverEveryFixture) { check_folder(kFixtures); }

TEST(DedeviFixtures, EveryPartAndStreamReads)
{
    for (const auto& e : kExpected) {
        const std::string bytes = test::read_text(kFixtures / e.file);
        // ZIP packages and compound files are opened here. The RTF, PDF, CSV and Markdown samples
        // match neither branch and pass through unread.
        if (bytes.starts_with("PK")) {
            auto package = Package::open(bytes);
            ASSERT_TRUE(package) << e.file;
            for (const auto& name : package->entry_names()) {
                // Names that end in a slash are folder entries and carry no data.
                if (name.ends_with('/'))
                    continue;
                auto part = package->part(name);
                // Two layers are checked: the read did not fail, and the part was found.
                ASSERT_TRUE(part && *part) << e.file << ": " << name;
                if (name.ends_with(".xml") || name.ends_with(".rels")) {
                    EXPECT_TRUE(xml::parse_xml(***part)) << e.file << ": " << name;
                }
            }
        } else if (ole::has_signature(bytes)) {
            auto file = ole::CompoundFile::open(bytes);
            ASSERT_TRUE(file) << e.file;
            // Only direct children of the root are visited; a child that is no stream, such as a
            // storage, is passed over and not entered.
            for (const auto& name : file->root_children()) {
                if (file->is_stream(name)) {
                    EXPECT_TRUE(binary::read_ole_stream(*file, name)) << e.file << ": " << name;
                }
            }
        }
    }
}

TEST(DedeviFixtures, ConversionReachesTheReaders)
{
    // Content decides before the extension: a legacy Word file renamed
    // .xlsx is still legacy Word.
    test::TempDir dir;
    // The copy goes to a temporary folder, so the fixture keeps its name.
    std::filesystem::copy_file(kFixtures / "sample.doc", dir.path() / "renamed.xlsx");
    for (const auto& path : {dir.path() / "renamed.xlsx"}) {
        auto result = to_markdown(path);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_NE(result->find("# Quarterly notes"), std::string::npos) << *result;
    }
}

TEST(DedeviFixtures, ScriptRegeneratesThem)
{
    // The shell returns 0 only when both programs are found; otherwise the test is skipped, not
    // failed.
    if (std::system("command -v pandoc >/dev/null && command -v soffice >/dev/null") != 0)
        GTEST_SKIP() << "pandoc or LibreOffice is not installed (scripts/install-deps.sh installs them)";
    test::TempDir dir;
    // The quotes keep a path with spaces together as one argument.
    const std::string command = "'" + (kFixtures / "make_fixtures.sh").string() + "' '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // check_folder wants every file of the table, so these two are added from the stored fixtures
    // before it runs.
    std::filesystem::copy_file(kFixtures / "sample.csv", dir.path() / "sample.csv");
    std::filesystem::copy_file(kFixtures / "sample.md", dir.path() / "sample.md");
    check_folder(dir.path());
}

}  // namespace
}  // namespace pelunox::dedevi
