// The PowerPoint reader on any input: either a whole package (first byte
// odd) or two slides' shapes, the master's text styles, the layout's
// shapes and a notes slide given as XML fragments wrapped into a package.
// It returns Markdown or an error.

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
        (void)dedevi::to_markdown_bytes(in.rest(), dedevi::Format::Pptx);
        return 0;
    }
    test::PptxParts parts;
    parts.slides.emplace_back(in.until('\x01'));
    parts.slides.emplace_back(in.until('\x01'));
    parts.master_styles = std::string(in.until('\x01'));
    parts.layout_shapes = std::string(in.until('\x01'));
    parts.notes.emplace_back(in.rest());
    (void)dedevi::to_markdown_bytes(test::make_pptx(parts), dedevi::Format::Pptx);
    return 0;
}
