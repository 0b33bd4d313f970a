// Hostile CSV, workbook and PDF inputs through the entry point: each fails
// with its limit (or finishes) in bounded memory, measured in a child.

#include <atomic>
#include <tuple>

#include <gtest/gtest.h>

#include "dedevi/bomb_run.hpp"
#include "dedevi/child_run.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/reader_bombs.hpp"

namespace pelunox::dedevi {
namespace {

TEST(DedeviReaderLimits, BombsFailOrFinishInBoundedMemory)
{
    const test::ConversionBomb bombs[] = {
        {"dense range", test::dense_range_bomb(), Format::Spreadsheet, ""},  // shown in part
        {"commas", test::comma_bomb(), Format::Csv, "max_document_cells"},
        {"short records", test::short_records_bomb(), Format::Csv, "max_document_cells"},
        {"shared strings", test::shared_strings_bomb(), Format::Spreadsheet, ""},
        {"many pages", test::many_pages_pdf(100000), Format::Pdf, "max_pdf_pages"},
    };
    test::expect_bombs_bounded(bombs);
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
