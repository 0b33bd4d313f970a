// Hostile CSV, workbook and PDF inputs through the entry point: each fails
// with its limit (or finishes) in bounded memory, measured in a child.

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

}  // namespace
}  // namespace pelunox::dedevi
