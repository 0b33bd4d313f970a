// The Word reader on any input: either a whole package (first byte odd) or
// the body, styles, numbering and footnotes given as XML fragments that are
// wrapped into a well-formed package, so the fuzzer spends its time on the
// reader rather than on ZIP checksums. It returns Markdown or an error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dedevi/convert.hpp"
#include "dedevi/ooxml_builders.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox;
    fuzz::Input in(data, size);
    if (in.byte() % 2 == 1) {
        (void)dedevi::to_markdown_bytes(in.rest(), dedevi::Format::Docx);
        return 0;
    }
    test::DocxParts parts;
    parts.body = std::string(in.until('\x01'));
    parts.styles = std::string(in.until('\x01'));
    parts.numbering = std::string(in.until('\x01'));
    parts.footnotes = std::string(in.rest());
    (void)dedevi::to_markdown_bytes(test::make_docx(parts), dedevi::Format::Docx);
    return 0;
}
