// Hostile CSV, workbook and PDF inputs through the entry point: each fails
// with its limit (or finishes) in bounded memory, measured in a child.

#include <atomic>
#include <tuple>

#include <gtest/gtest.h>

#include "dedevi/child_run.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/reader_bombs.hpp"

namespace pelunox::dedevi {
namespace {

TEST(DedeviReaderLimits, BombsFailOrFinishInBoundedMemory)
{
    struct Bomb {
        std::string name;
        std::string bytes;
        Format format;
        std::string limit;  // empty: the conversion succeeds
    } bombs[] = {
        {"dense range", test::dense_range_bomb(), Format::Spreadsheet, "max_document_cells"},
        {"commas", test::comma_bomb(), Format::Csv, "max_document_cells"},
        {"short records", test::short_records_bomb(), Format::Csv, "max_document_cells"},
        {"shared strings", test::shared_strings_bomb(), Format::Spreadsheet, ""},
        {"many pages", test::many_pages_pdf(100000), Format::Pdf, "max_pdf_pages"},
    };
    // As in the core's bomb test: the time bound catches only a runaway, the
    // benchmark (bench/dedevi/readers_bench.sh) reports the figures.
    constexpr double kRunaway = 60.0;
    for (const auto& bomb : bombs) {
        test::ChildRun run = test::run_in_child([&] {
            auto result = to_markdown_bytes(bomb.bytes, bomb.format);
            if (bomb.limit.empty())
                return result ? 0 : 3;
            if (result)
                return 2;
            return result.error().limit() == bomb.limit ? 0 : 4;
        });
        EXPECT_TRUE(run.exited) << bomb.name;
        EXPECT_EQ(run.code, 0) << bomb.name;
        EXPECT_LT(run.seconds, kRunaway) << bomb.name;
        EXPECT_LT(run.peak_rss_kb, 1024 * 1024) << bomb.name;
        std::printf("%s: %.2f s, peak %ld MiB\n", bomb.name.c_str(), run.seconds, run.peak_rss_kb / 1024);
    }
}

TEST(DedeviReaderLimits, CancelIsSeenPerBatchRowBlockAndPage)
{
    std::string records;
    for (int i = 0; i < 5000; ++i)
        records += "a,b\n";
    std::string rows;
    for (int r = 1; r <= 300; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
    // The flag is set before the reader starts and seen by the reader's
    // checks (after 4096 records, at the first page) or, for the workbook,
    // by the first check of its parts and row blocks.
    std::atomic<bool> cancel{true};
    for (auto [name, bytes, format] : {std::tuple{"csv records", records, Format::Csv},
                                       std::tuple{"sheet rows", test::workbook_with(rows), Format::Spreadsheet},
                                       std::tuple{"pdf pages", test::many_pages_pdf(2), Format::Pdf}}) {
        auto result = to_markdown_bytes(bytes, format, &cancel);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().limit(), "max_conversion_time") << name;
    }
}

}  // namespace
}  // namespace pelunox::dedevi
