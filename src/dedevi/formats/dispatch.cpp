#include "dedevi/formats/dispatch.hpp"

#include "dedevi/formats/csv/reader.hpp"
#include "dedevi/formats/doc/doc.hpp"
#include "dedevi/formats/docx/docx.hpp"
#include "dedevi/formats/epub/epub.hpp"
#include "dedevi/formats/ppt/ppt.hpp"
#include "dedevi/formats/pptx/pptx.hpp"
#include "dedevi/formats/rtf/rtf.hpp"
#include "dedevi/formats/sheet/reader.hpp"

namespace pelunox::dedevi {

namespace {

Expected<Document> no_reader_yet(std::string_view)
{
    return failure(ConvertError::unsupported("no reader for this format yet"));
}

}  // namespace

namespace formats {

Expected<Document> parse(std::string_view bytes, Format format)
{
    switch (format) {
    case Format::Pdf:
        return failure(ConvertError::unsupported("PDF converts directly to Markdown; use to_markdown or to_markdown_bytes"));
    case Format::Doc:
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
        return no_reader_yet(bytes);
    case Format::Csv:
        return csv::parse(bytes);
    case Format::Spreadsheet:
        return sheet::parse(bytes);
    }
    return no_reader_yet(bytes);
}

}  // namespace formats

}  // namespace pelunox::dedevi
