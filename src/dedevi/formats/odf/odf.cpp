#include "dedevi/formats/odf/odf.hpp"

#include <algorithm>
#include <cstdint>

#include "core/heap.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/odf/names.hpp"
#include "dedevi/formats/odf/presentation.hpp"
#include "dedevi/formats/odf/styles.hpp"
#include "dedevi/formats/odf/table.hpp"
#include "dedevi/formats/odf/text.hpp"
#include "dedevi/package/archive.hpp"

namespace pelunox::dedevi::formats::odf {

namespace {

constexpr std::string_view kContent = "content.xml";

Expected<bool> manifest_declares_encryption(Package& package)
{
    auto manifest = TRY(package.optional_xml_part("META-INF/manifest.xml"));
    return manifest && manifest->first_descendant(kManifest, "encryption-data") != nullptr;
}

const Element* find_body(const Element& content)
{
    const Element* document = content.find(kOffice, "document-content");
    return document ? document->find(kOffice, "body") : nullptr;
}

}  // namespace

Expected<Document> parse(std::string_view bytes)
{
    Package package = TRY(Package::open(bytes));
    if (TRY(manifest_declares_encryption(package)))
        return failure(ConvertError::encrypted());

    // Style elements are referenced from both trees until the end.
    auto styles_tree = TRY(package.optional_xml_part("styles.xml"));
    // The content's tree, the document and its Markdown fill 4 to 6.5 times
    // the part's bytes of heap (an odt of 1.2 to 2.5 MB of XML), a fresh page
    // at a time in a command: mapped at once, four times as much costs less.
    map_heap_ahead(static_cast<size_t>(std::min<uint64_t>(package.declared_size(kContent), SIZE_MAX / 4)) * 4);
    Element content = TRY(package.required_xml_part(kContent));

    OdfStyles styles;
    if (styles_tree)
        styles.collect(*styles_tree);
    styles.collect(content);

    const Element* body = find_body(content);
    if (!body)
        return failure(ConvertError::malformed_part(kContent, "no office:body"));

    AssetSink sink;
    text::Ctx ctx(styles, package, sink);
    Document out;
    if (const Element* text_body = body->find(kOffice, "text")) {
        // The runs' text moves out of the tree: a manual's 15,000
        // paragraphs then hold 1 MB and 16,000 blocks less.
        ctx.take_text = true;
        out.blocks = TRY(text::parse_container(*text_body, ctx));
    } else if (const Element* spreadsheet = body->find(kOffice, "spreadsheet"))
        out.blocks = TRY(table::parse_spreadsheet(*spreadsheet, ctx));
    else if (const Element* presentation = body->find(kOffice, "presentation"))
        out.blocks = TRY(parse_presentation(*presentation, ctx));
    else
        return failure(
            ConvertError::malformed_part(kContent, "no recognized office body (text, spreadsheet, or presentation)"));
    out.notes = std::move(ctx.notes);
    out.assets = sink.take();
    // The trees (a table of a few thousand cells is hundreds of thousands
    // of blocks) and the package's parts go with the process in a command.
    conversion::leave_to_exit(content, styles_tree, styles, package);
    return out;
}

}  // namespace pelunox::dedevi::formats::odf
