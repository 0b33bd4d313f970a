/*
 * Builds Word and PowerPoint packages in memory by wrapping the caller's XML fragments in root
 * elements and collecting them as ZIP entries, which make_zip turns into the bytes of an archive.
 * Small helpers write one relationship, a relationships part and the root element of a main part.
 * The two package builders gather relationship text while they add parts, and write a
 * relationships part once its text is complete. Fragments go in verbatim, so the caller supplies
 * escaped XML that uses the prefixes declared on the root.
 */
#include "dedevi/ooxml_builders.hpp"

#include <fmt/format.h>

namespace pelunox::test {

namespace {

constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The type is only the last segment of the relationship URI, so "styles" becomes kRel followed by
// styles. The target is relative to the folder of the part that owns the relationship.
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
    // Positional arguments let one root name open and close the element, so the two tags cannot
    // differ.
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:{0} {1}>{2}</w:{0}>", root, kWordNs, inner);
}

std::string presentation_part(std::string_view root, std::string_view inner)
{
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:{0} {1}>{2}</p:{0}>", root, kPresentationNs, inner);
}

std::string shape_tree(std::string_view shapes) { return "<p:cSld><p:spTree>" + std::string(shapes) + "</p:spTree></p:cSld>"; }

}  // namespace

std::string make_docx(const DocxParts& parts)
{
    std::vector<ZipEntry> entries;
    entries.push_back({"_rels/.rels", rels(rel("rId1", "officeDocument", "word/document.xml"))});
    entries.push_back({"word/document.xml", word_part("document", "<w:body>" + parts.body + "</w:body>")});
    // Starts from the caller's relationships, so their ids must differ from rIdStyles,
    // rIdNumbering and rIdFootnotes, which may be appended below.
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
    // Has to follow the optional parts, since each of them first adds its relationship to
    // doc_rels.
    entries.push_back({"word/_rels/document.xml.rels", rels(doc_rels)});
    for (const auto& e : parts.extra)
        entries.push_back(e);
    return make_zip(entries);
}

std::string para(std::string_view text, std::string_view ppr, std::string_view rpr)
{
    // An empty property fragment leaves its element out altogether; xml:space keeps blanks at
    // either end of the text.
    return fmt::format("<w:p>{}<w:r>{}<w:t xml:space=\"preserve\">{}</w:t></w:r></w:p>",
                       ppr.empty() ? "" : fmt::format("<w:pPr>{}</w:pPr>", ppr),
                       rpr.empty() ? "" : fmt::format("<w:rPr>{}</w:rPr>", rpr), text);
}

std::string make_pptx(const PptxParts& parts)
{
    std::vector<ZipEntry> entries;
    entries.push_back({"_rels/.rels", rels(rel("rId1", "officeDocument", "ppt/presentation.xml"))});
    std::string ids, presentation_rels;
    for (size_t i = 0; i < parts.slides.size(); ++i) {
        // Names and ids count slides from 1: the first is slide1.xml, with relationship rIdS1 and
        // slide id 256.
        const size_t n = i + 1;
        ids += fmt::format("<p:sldId id=\"{}\" r:id=\"rIdS{}\"/>", 255 + n, n);
        presentation_rels += rel(fmt::format("rIdS{}", n), "slide", fmt::format("slides/slide{}.xml", n));
        std::string slide_rels = rel("rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml");
        if (i < parts.slide_rels.size())
            slide_rels += parts.slide_rels[i];
        // A notes list shorter than the slides, or an empty item in it, gives the slide neither a
        // notes part nor a relationship to one.
        if (i < parts.notes.size() && !parts.notes[i].empty()) {
            slide_rels += rel("rIdN", "notesSlide", fmt::format("../notesSlides/notesSlide{}.xml", n));
            entries.push_back({fmt::format("ppt/notesSlides/notesSlide{}.xml", n),
                               presentation_part("notes", shape_tree(parts.notes[i]))});
        }
        // Only the slide part is dropped. With missing_slide = 2 the slide list and the
        // presentation's relationships still name slide 2, so the reference leads nowhere. The
        // default 0 never equals n.
        if (n != parts.missing_slide)
            entries.push_back({fmt::format("ppt/slides/slide{}.xml", n), presentation_part("sld", shape_tree(parts.slides[i]))});
        entries.push_back({fmt::format("ppt/slides/_rels/slide{}.xml.rels", n), rels(slide_rels)});
    }
    entries.push_back({"ppt/presentation.xml",
                       presentation_part("presentation", "<p:sldIdLst>" + ids + "</p:sldIdLst><p:defaultTextStyle>" +
                                                             parts.default_text_style + "</p:defaultTextStyle>")});
    entries.push_back({"ppt/_rels/presentation.xml.rels", rels(presentation_rels)});
    entries.push_back({"ppt/slideLayouts/slideLayout1.xml", presentation_part("sldLayout", shape_tree(parts.layout_shapes))});
    entries.push_back({"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                       rels(rel("rIdM", "slideMaster", "../slideMasters/slideMaster1.xml"))});
    entries.push_back({"ppt/slideMasters/slideMaster1.xml",
                       presentation_part("sldMaster", shape_tree(parts.master_shapes) + "<p:txStyles>" +
                                                          parts.master_styles + "</p:txStyles>")});
    for (const auto& e : parts.extra)
        entries.push_back(e);
    return make_zip(entries);
}

std::string shape(std::string_view paragraphs, std::string_view ph, std::string_view list_style)
{
    // An empty list_style leaves out a:lstStyle, while an empty ph keeps p:nvPr with nothing
    // inside. The shape id is fixed at 2, so shapes on one slide share it.
    return fmt::format("<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>{}</p:nvPr></p:nvSpPr>"
                       "<p:txBody><a:bodyPr/>{}{}</p:txBody></p:sp>",
                       ph, list_style.empty() ? "" : fmt::format("<a:lstStyle>{}</a:lstStyle>", list_style), paragraphs);
}

}  // namespace pelunox::test
