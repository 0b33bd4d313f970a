// The OpenDocument reader on any input: either a whole package (first byte
// odd) or a body, automatic styles and common styles given as XML
// fragments that are wrapped into a well-formed package, so the fuzzer
// spends its time on the reader rather than on ZIP checksums. The body is
// put inside office:text, office:spreadsheet or office:presentation by the
// second byte. It returns Markdown or an error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dedevi/convert.hpp"
#include "dedevi/odf_builders.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox;
    fuzz::Input in(data, size);
    if (in.byte() % 2 == 1) {
        (void)dedevi::to_markdown_bytes(in.rest(), dedevi::Format::Odt);
        return 0;
    }
    static constexpr const char* kBodies[] = {"text", "spreadsheet", "presentation"};
    const std::string kind = kBodies[in.byte() % 3];
    test::OdfParts parts;
    parts.body = "<office:" + kind + ">" + std::string(in.until('\x01')) + "</office:" + kind + ">";
    parts.automatic_styles = std::string(in.until('\x01'));
    parts.styles = std::string(in.rest());
    (void)dedevi::to_markdown_bytes(test::make_odf(parts), dedevi::Format::Odt);
    return 0;
}
