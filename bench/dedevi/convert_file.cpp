// One file to Markdown on standard output, the way a reference converter
// is run on the command line, so whole commands can be timed side by side
// (compare_pandoc.sh).

#include <unistd.h>

#include <cstdio>
#include <string>

#include "dedevi/convert.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <document>\n", argv[0]);
        return 2;
    }
    // The process ends with the conversion: what it built is left to that.
    pelunox::dedevi::keep_documents_until_exit();
    auto markdown = pelunox::dedevi::to_markdown(std::string(argv[1]));
    if (!markdown) {
        std::fprintf(stderr, "%s\n", markdown.error().display().c_str());
        return 1;
    }
    const bool written = std::fwrite(markdown->data(), 1, markdown->size(), stdout) == markdown->size();
    // Once the output is out the command is done. Returning would run the
    // teardown of every library the process loaded (poppler and the dozen
    // libraries under it, the C++ runtime): nothing of it is needed, and
    // the code of each library's teardown lies apart from the code that
    // ran, so it kept about 400 KiB more in memory than the conversion
    // itself needed, and took time.
    // An output that could not be written all the same fails the command.
    if (std::fflush(stdout) != 0 || !written) {
        std::fprintf(stderr, "%s: the output could not be written\n", argv[0]);
        _exit(1);
    }
    _exit(0);
}
