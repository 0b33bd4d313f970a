// XHTML with a style sheet to blocks and on to Markdown: the first line is
// the CSS, the rest the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/html.hpp"
#include "fuzz_input.hpp"

namespace {
// Answers the link, picture and anchor questions of the HTML conversion without a package behind
// it: each method works from its argument alone and keeps no state. The entry point hands one Host
// to html::to_blocks with the parsed tree and the style sheet, and renders only when both parsing
// and conversion succeeded.
class Host : public pelunox::dedevi::HtmlCtx {
public:
    std::optional<pelunox::dedevi::LinkTarget> link_target(std::string_view href) override
    {
        if (href.empty())
            return std::nullopt;
        // The "#" is dropped, so "#n1" becomes an internal target "n1", and a lone "#" an internal
        // target with an empty name.
        if (href[0] == '#')
            return pelunox::dedevi::LinkTarget::internal(std::string(href.substr(1)));
        return pelunox::dedevi::LinkTarget::url(std::string(href));
    }
    pelunox::dedevi::Expected<std::optional<pelunox::dedevi::ImageSource>> image_source(std::string_view ref) override
    {
        // An empty reference is a success that holds no picture, not an error in the Expected.
        if (ref.empty())
            return std::optional<pelunox::dedevi::ImageSource>{};
        return std::optional<pelunox::dedevi::ImageSource>(pelunox::dedevi::ImageSource::from_url(std::string(ref)));
    }
    std::string anchor_id(std::string_view id) override { return std::string(id); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    pelunox::fuzz::Input in(data, size);
    Stylesheet sheet;
    sheet.add(in.until('\n'));
    auto doc = xml::parse_xml(in.rest());
    if (!doc)
        return 0;
    Host host;
    auto blocks = html::to_blocks(*doc, sheet, host);
    if (!blocks)
        return 0;
    Document d;
    d.blocks = std::move(*blocks);
    std::string md = markdown::document_to_markdown(d);
    pelunox::fuzz::check(md.empty() || (md.back() == '\n' && !md.ends_with("\n\n")), "output ends in one line feed");
    return 0;
}
