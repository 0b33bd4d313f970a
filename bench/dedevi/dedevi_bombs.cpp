// Writes the readers' bombs (tests/dedevi/reader_bombs.hpp) as files for
// readers_bench.sh to time as whole commands, and with --expanding the small
// and legal files that expand (tests/dedevi/large_inputs.hpp) for
// manager_bounds.py.
//
//   dedevi_bombs [--expanding] <folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "dedevi/large_inputs.hpp"
#include "dedevi/reader_bombs.hpp"

int main(int argc, char** argv)
{
    const bool expanding = argc == 3 && std::string_view(argv[1]) == "--expanding";
    if (argc != 2 && !expanding) {
        std::fprintf(stderr, "usage: dedevi_bombs [--expanding] <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[argc - 1];
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    };
    using namespace pelunox::test;
    if (expanding) {
        write("repeated.ods", repeated_cell_ods());
        write("shared.xlsx", shared_sheet_xlsx());
        write("paragraph.rtf", one_paragraph_rtf());
        return 0;
    }
    write("dense.xlsx", dense_range_bomb());
    write("commas.csv", comma_bomb());
    write("records.csv", short_records_bomb());
    write("strings.xlsx", shared_strings_bomb());
    write("pages.pdf", many_pages_pdf(100000));
    return 0;
}
