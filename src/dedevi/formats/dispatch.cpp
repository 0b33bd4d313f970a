/*
 * Hands the bytes to the reader of the given format and returns its result unchanged. The format
 * is taken as stated, with one exception for Doc.
 */
#include "dedevi/formats/dispatch.hpp"

#include "dedevi/formats/csv/reader.hpp"
#include "dedevi/formats/doc/doc.hpp"
#include "dedevi/formats/docx/docx.hpp"
#include "dedevi/formats/epub/epub.hpp"
#include "dedevi/formats/odf/odf.hpp"
#include "dedevi/formats/ppt/ppt.hpp"
#include "dedevi/formats/pptx/pptx.hpp"
#include "dedevi/formats/rtf/rtf.hpp"
#include "dedevi/formats/sheet/reader.hpp"

namespace pelunox::dedevi {

namespace formats {

Expected<Document> parse(std::string_view bytes, Format format)
{
    switch (format) {
    case Format::Pdf:
        return failure(ConvertError::unsupported("PDF converts directly to Markdown; use to_markdown or to_markdown_bytes"));
    case Format::Doc:
        // RTF content can arrive labelled as Doc, so the bytes decide between the two readers, by
        // the same prefix that detect::from_bytes() tests.
        if (bytes.size() >= 5 && bytes.starts_with("{\\rtf"))
            return rtf::parse(bytes);
        return doc::parse(bytes);
    case Format::Docx:
        return docx::parse(bytes);
    case Format::Pptx:
        return pptx::parse(bytes);
    case Format::Epub:
        return epub::parse(bytes);
    case Format::Ppt:
        return ppt::parse(bytes);
    case Format::Rtf:
        return rtf::parse(bytes);
    case Format::Odt:
    case Format::Ods:
    case Format::Odp:
        return odf::parse(bytes);
    case Format::Csv:
        return csv::parse(bytes);
    case Format::Spreadsheet:
        return sheet::parse(bytes);
    }
    // Serves values that match no case. The switch has no default label, which lets a compiler
    // warn when a new enumerator is not handled.
    return failure(ConvertError::unsupported("unknown document format"));
}

}  // namespace formats

}  // namespace pelunox::dedevi
