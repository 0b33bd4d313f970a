// The EPUB reader on any input: either a whole book (first byte odd) or
// two chapters and a style sheet given as text, placed into a fixed book
// whose spine lists the first chapter twice. It returns Markdown or an
// error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dedevi/convert.hpp"
#include "dedevi/package_fixtures.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox;
    fuzz::Input in(data, size);
    if (in.byte() % 2 == 1) {
        (void)dedevi::to_markdown_bytes(in.rest(), dedevi::Format::Epub);
        return 0;
    }
    std::vector<test::ZipEntry> entries = {
        {"META-INF/container.xml", "<container><rootfiles><rootfile full-path=\"OEBPS/book.opf\"/></rootfiles></container>"},
        {"OEBPS/book.opf", "<package><metadata><title>Fuzz</title></metadata><manifest>"
                           "<item id=\"a\" href=\"a.xhtml\"/><item id=\"b\" href=\"sub/b.xhtml\"/></manifest>"
                           "<spine><itemref idref=\"a\"/><itemref idref=\"b\"/><itemref idref=\"a\"/></spine></package>"},
        {"OEBPS/a.xhtml", std::string(in.until('\x01'))},
        {"OEBPS/sub/b.xhtml", std::string(in.until('\x01'))},
        {"OEBPS/style.css", std::string(in.rest())},
        {"OEBPS/pic.png", "png"},
    };
    (void)dedevi::to_markdown_bytes(test::make_zip(entries), dedevi::Format::Epub);
    return 0;
}
