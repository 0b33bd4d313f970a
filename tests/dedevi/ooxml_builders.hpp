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
// A paragraph of one run: <w:p><w:r><w:t>text</w:t></w:r></w:p> with
// optional paragraph and run properties.
std::string para(std::string_view text, std::string_view ppr = "", std::string_view rpr = "");

}  // namespace pelunox::test
