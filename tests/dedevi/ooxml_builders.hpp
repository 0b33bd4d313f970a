#pragma once
// Small Word packages written in memory for the reader tests: the body,
// styles, numbering and notes given as XML fragments inside their root
// elements, with the relationships that tie them together.

#include <string>
#include <vector>

#include "dedevi/package_fixtures.hpp"

namespace pelunox::test {

inline constexpr const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";

struct DocxParts {
    std::string body;                     // inside w:body
    std::string styles;                   // inside w:styles; no part when empty
    std::string numbering;                // inside w:numbering; no part when empty
    std::string footnotes;                // inside w:footnotes; no part when empty
    std::string document_rels;            // extra Relationship elements of the main part
    std::vector<ZipEntry> extra;          // further parts (media, charts)
};

std::string make_docx(const DocxParts& parts);

inline constexpr const char* kPresentationNs =
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// A presentation whose slides (ppt/slides/slideN.xml) all use one layout
// and one master; fragments go inside p:spTree, p:txStyles and
// p:defaultTextStyle.
struct PptxParts {
    std::vector<std::string> slides;       // shapes of each slide
    std::vector<std::string> slide_rels;   // extra Relationship elements per slide (may be shorter)
    std::vector<std::string> notes;        // shapes of each slide's notes; empty: none
    std::string master_shapes;
    std::string master_styles;             // inside p:txStyles
    std::string layout_shapes;
    std::string default_text_style;        // inside p:defaultTextStyle
    std::vector<ZipEntry> extra;
    size_t missing_slide = 0;              // 1-based slide whose part is left out; 0: none
};

std::string make_pptx(const PptxParts& parts);
// A shape with an optional placeholder and a text body of paragraphs.
std::string shape(std::string_view paragraphs, std::string_view ph = "", std::string_view list_style = "");
// A paragraph of one run: <w:p><w:r><w:t>text</w:t></w:r></w:p> with
// optional paragraph and run properties.
std::string para(std::string_view text, std::string_view ppr = "", std::string_view rpr = "");

}  // namespace pelunox::test
