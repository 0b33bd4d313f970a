#include "dedevi/ooxml_builders.hpp"

#include <fmt/format.h>

namespace pelunox::test {

namespace {

constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rel(std::string_view id, std::string_view type, std::string_view target)
{
    return fmt::format("<Relationship Id=\"{}\" Type=\"{}{}\" Target=\"{}\"/>", id, kRel, type, target);
}

std::string rels(std::string_view inner)
{
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">{}</Relationships>",
        inner);
}

std::string word_part(std::string_view root, std::string_view inner)
{
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:{0} {1}>{2}</w:{0}>", root, kWordNs, inner);
}

}  // namespace

std::string make_docx(const DocxParts& parts)
{
    std::vector<ZipEntry> entries;
    entries.push_back({"_rels/.rels", rels(rel("rId1", "officeDocument", "word/document.xml"))});
    entries.push_back({"word/document.xml", word_part("document", "<w:body>" + parts.body + "</w:body>")});
    std::string doc_rels = parts.document_rels;
    if (!parts.styles.empty()) {
        doc_rels += rel("rIdStyles", "styles", "styles.xml");
        entries.push_back({"word/styles.xml", word_part("styles", parts.styles)});
    }
    if (!parts.numbering.empty()) {
        doc_rels += rel("rIdNumbering", "numbering", "numbering.xml");
        entries.push_back({"word/numbering.xml", word_part("numbering", parts.numbering)});
    }
    if (!parts.footnotes.empty()) {
        doc_rels += rel("rIdFootnotes", "footnotes", "footnotes.xml");
        entries.push_back({"word/footnotes.xml", word_part("footnotes", parts.footnotes)});
    }
    entries.push_back({"word/_rels/document.xml.rels", rels(doc_rels)});
    for (const auto& e : parts.extra)
        entries.push_back(e);
    return make_zip(entries);
}

std::string para(std::string_view text, std::string_view ppr, std::string_view rpr)
{
    return fmt::format("<w:p>{}<w:r>{}<w:t xml:space=\"preserve\">{}</w:t></w:r></w:p>",
                       ppr.empty() ? "" : fmt::format("<w:pPr>{}</w:pPr>", ppr),
                       rpr.empty() ? "" : fmt::format("<w:rPr>{}</w:rPr>", rpr), text);
}

}  // namespace pelunox::test
