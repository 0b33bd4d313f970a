// One document to Markdown on standard output, as a whole command that
// hyperfine can time beside the reference programs: the readers' benchmark
// runs (bench/dedevi/readers_bench.sh) use it.
//
//   dedevi_convert <file>

#include <cstdio>

#include "dedevi/convert.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dedevi_convert <file>\n");
        return 2;
    }
    auto markdown = pelunox::dedevi::to_markdown(std::string_view(argv[1]));
    if (!markdown) {
        std::fprintf(stderr, "%s\n", markdown.error().display().c_str());
        return 1;
    }
    std::fwrite(markdown->data(), 1, markdown->size(), stdout);
    return 0;
}
