// Writes the readers' bombs (tests/dedevi/reader_bombs.hpp) as files for
// readers_bench.sh to time as whole commands.
//
//   dedevi_bombs <folder>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dedevi/reader_bombs.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dedevi_bombs <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    };
    using namespace pelunox::test;
    write("dense.xlsx", dense_range_bomb());
    write("commas.csv", comma_bomb());
    write("records.csv", short_records_bomb());
    write("strings.xlsx", shared_strings_bomb());
    write("pages.pdf", many_pages_pdf(100000));
    return 0;
}
